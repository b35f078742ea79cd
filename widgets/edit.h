#pragma once

#include "events.h"
#include <QLineEdit>

class TypedLengthLimit;

// An edit field whose length limit binds typing only: text set by the program
// is kept whole, and deleting from an over-long text still works.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent);

    QString Text() const { return text(); }
    void SetText(const QString& text);
    void SetMaxLength(int length); // 0: no limit
    int MaxLength() const;
    void SetFontColor(const QColor& color);

    // Fired by typing and by every change the program makes.
    TNotifyEvent OnChange;

private:
    TypedLengthLimit* limit_;
    QString shown_;
};
