#include "glyphs.h"

#include "glyphs_xpm.h"

#include <QPainter>
#include <QPainterPath>

QPixmap glyphPixmap(Glyph glyph)
{
    switch (glyph) {
    case Glyph::Film: return QPixmap(film_xpm);
    case Glyph::Dots: return QPixmap(dots_xpm);
    case Glyph::FolderOpen: return QPixmap(folder_open_xpm);
    case Glyph::FolderClosed: return QPixmap(folder_closed_xpm);
    case Glyph::PageToTray: return QPixmap(page_to_tray_xpm);
    case Glyph::PagePencil: return QPixmap(page_pencil_xpm);
    case Glyph::Calendar: return QPixmap(calendar_xpm);
    case Glyph::Disc: return QPixmap(disc_xpm);
    case Glyph::Key: return QPixmap(key_xpm);
    case Glyph::Pages: return QPixmap(pages_xpm);
    case Glyph::PageRays: return QPixmap(page_rays_xpm);
    }
    return QPixmap();
}

namespace {

// The reader: a dark handset with a lit window and a pad, a tag held over
// it and the radio waves between them. Drawn on a 128-unit grid at any size.
QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);

    // Body.
    QLinearGradient body(0, 40, 0, 124);
    body.setColorAt(0, QColor(70, 84, 104));
    body.setColorAt(1, QColor(30, 38, 52));
    p.setPen(QPen(QColor(16, 20, 28), 3));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(14, 52, 64, 72), 10, 10);
    // Window.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 230, 140));
    p.drawRoundedRect(QRectF(24, 62, 44, 20), 3, 3);
    p.setBrush(QColor(30, 90, 40));
    p.drawRect(QRectF(29, 70, 22, 4));
    // Pad: the spot where a tag is read.
    p.setPen(QPen(QColor(255, 200, 40), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(46, 104), 11, 11);
    p.drawEllipse(QPointF(46, 104), 3, 3);

    // Tag, tilted over the reader.
    p.save();
    p.translate(92, 34);
    p.rotate(-18);
    p.setPen(QPen(QColor(20, 40, 90), 3));
    p.setBrush(QColor(70, 140, 230));
    p.drawRoundedRect(QRectF(-26, -17, 52, 34), 5, 5);
    p.setPen(QPen(QColor(230, 240, 255), 3));
    p.drawRoundedRect(QRectF(-17, -9, 34, 18), 3, 3);
    p.setBrush(QColor(255, 210, 60));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(-6, -5, 12, 10));
    p.restore();

    // Waves from the reader to the tag.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const qreal r = 14 + i * 11;
        p.setPen(QPen(QColor(235, 60, 50), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(60 - r, 56 - r, 2 * r, 2 * r), 10 * 16, 70 * 16);
    }
    return pixmap;
}

} // namespace

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(drawIcon(size));
    return icon;
}
