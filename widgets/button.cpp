/*
 * Draws a push button whose glyph and caption are centred as one group, and passes Qt's clicks on
 * to OnClick. SetGlyph cuts the strip into an enabled and a disabled pixmap ahead of time, so
 * painting only picks one by the button's state. The pixmaps keep their source size and are
 * stretched to the scaled glyph size at each paint.
 */
#include "button.h"

#include "form.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {

const int glyphSize = 16;
const int glyphSpacing = 4;

// One image of the pair, with the key colour made transparent.
QPixmap keyedImage(const QImage& pair, int index, QRgb key)
{
    // Whole-number halves: a strip 33 wide gives two images of 16 and its last column is dropped.
    const int width = pair.width() / 2;
    QImage image = pair.copy(index * width, 0, width, pair.height())
                       .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The key is compared without its alpha byte; pixels already fully transparent are
            // left alone.
            if (qAlpha(line[x]) != 0 && (line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

TBitBtn::TBitBtn(QWidget* parent)
    : QPushButton(parent)
{
    // OnClick is read at the click, so a handler wired after construction is still called.
    connect(this, &QPushButton::clicked, this, [this] { fireEvent(OnClick); });
}

void TBitBtn::SetGlyph(const QPixmap& glyphs)
{
    // A strip narrower than 2 would halve to width 0; it clears the glyph instead.
    if (glyphs.isNull() || glyphs.width() < 2) {
        normal_ = disabled_ = QPixmap();
    } else {
        const QImage pair = glyphs.toImage().convertToFormat(QImage::Format_ARGB32);
        // Read once from the whole strip, so the disabled image is keyed by the first image's
        // corner, not its own.
        const QRgb key = pair.pixel(0, pair.height() - 1);
        normal_ = keyedImage(pair, 0, key);
        disabled_ = keyedImage(pair, 1, key);
    }
    update();
}

void TBitBtn::SetFontColor(const QColor& color)
{
    QPalette p = palette();
    // The Disabled group is left as it was, so a disabled button keeps its grey caption.
    p.setColor(QPalette::Active, QPalette::ButtonText, color);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    setPalette(p);
}

// The style draws the bevel and the focus frame; the glyph and the caption,
// centred together, are drawn here.
void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QPixmap& glyph = isEnabled() ? normal_ : disabled_;
    const int size = glyph.isNull() ? 0 : TForm::scaled(glyphSize);
    const QString caption = text();
    const int textWidth = fontMetrics().horizontalAdvance(caption);
    const int spacing = size > 0 && !caption.isEmpty() ? TForm::scaled(glyphSpacing) : 0;

    QRect area = rect();
    if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    // With width 100, glyph 16, spacing 4 and text 40, the group starts at 20 and the caption at
    // 40. A group wider than the button gives a negative offset and overhangs both sides equally.
    int x = area.left() + (area.width() - (size + spacing + textWidth)) / 2;
    if (size > 0) {
        painter.drawPixmap(QRect(x, area.top() + (area.height() - size) / 2, size, size), glyph);
        x += size + spacing;
    }
    if (!caption.isEmpty()) {
        painter.setPen(option.palette.color(QPalette::ButtonText)); // greyed when disabled
        painter.drawText(QRect(x, area.top(), textWidth, area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    }

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the base part, such as state and palette; the rectangle is replaced next.
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
