/*
 * Turns text changes into OnChange and leaves the length limit to a separate object, so that
 * setText is not cut by it.
 */
#include "edit.h"

#include "typedlengthlimit.h"

#include <QPalette>

TEdit::TEdit(QWidget* parent)
    : QLineEdit(parent)
    , limit_(new TypedLengthLimit(this))
{
    // QLineEdit also reports a selection replaced by the same text; only a
    // real change counts.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text == shown_)
            return;
        // Stored before firing, so a handler that sets the text again is compared with the current
        // text.
        shown_ = text;
        fireEvent(OnChange);
    });
}

void TEdit::SetText(const QString& text)
{
    setText(text);
}

void TEdit::SetMaxLength(int length)
{
    limit_->setMaximum(length);
}

int TEdit::MaxLength() const
{
    return limit_->maximum();
}

void TEdit::SetFontColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Active, QPalette::Text, color);
    p.setColor(QPalette::Inactive, QPalette::Text, color);
    setPalette(p);
}
