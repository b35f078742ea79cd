// Draws every glyph enlarged, with its disabled look, and the application
// icon at the sizes it comes in, into one PNG to look at:
//   glyphsheet [out.png]
#include "button.h"
#include "glyphs.h"

#include <QApplication>
#include <QPainter>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("glyphs.png");
    const Glyph glyphs[] = {Glyph::Film, Glyph::Dots, Glyph::FolderOpen, Glyph::FolderClosed,
                            Glyph::PageToTray, Glyph::PagePencil, Glyph::Calendar, Glyph::Disc,
                            Glyph::Key, Glyph::Pages, Glyph::PageRays};
    const int zoom = 8;
    const int cell = 16 * zoom + 16;
    const int rows = 11;
    QImage sheet(2 * cell + 200, rows * cell + 300, QImage::Format_ARGB32);
    sheet.fill(QColor(240, 240, 240));
    QPainter p(&sheet);
    for (int i = 0; i < rows; ++i) {
        const QPixmap pair = glyphPixmap(glyphs[i]);
        p.drawPixmap(QRect(8, 8 + i * cell, 32 * zoom, 16 * zoom), pair);
        // As a button shows it, at its real size.
        for (const bool enabled : {true, false}) {
            TBitBtn button(nullptr);
            button.resize(90, 26);
            button.SetCaption(QStringLiteral("Button"));
            button.SetGlyph(pair);
            button.SetEnabled(enabled);
            p.drawPixmap(2 * cell + 60, 8 + i * cell + (enabled ? 20 : 60), button.grab());
        }
    }
    const QIcon icon = applicationIcon();
    int x = 8;
    for (const int size : {16, 24, 32, 48, 128}) {
        p.drawPixmap(x, rows * cell + 20, icon.pixmap(size, size));
        x += size + 16;
    }
    p.end();
    return sheet.save(out) ? 0 : 1;
}
