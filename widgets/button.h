#pragma once

#include "events.h"
#include <QPixmap>
#include <QPushButton>

// A button with a 16 x 16 glyph left of its caption, 4 pixels between, the two
// centred together; the glyph's second image is its disabled look.
class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget* parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    // Two 16 x 16 images side by side; the lower-left pixel's colour is transparent.
    void SetGlyph(const QPixmap& glyphs);
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    bool Enabled() const { return isEnabled(); }
    void SetFontColor(const QColor& color);

    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap normal_;
    QPixmap disabled_;
};
