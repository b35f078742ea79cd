#pragma once

#include <QClipboard>
#include <QObject>

class QContextMenuEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;
class QMouseEvent;

// Keeps what the user types, pastes, drops or composes into a line edit within
// a length, while text set by the program stays whole. QLineEdit's own
// maxLength cuts the program's text too, and a validator gives up once the
// text is over-long, so the limit is kept here, on the way in.
class TypedLengthLimit : public QObject {
    Q_OBJECT
public:
    explicit TypedLengthLimit(QLineEdit* edit);

    // Also watch a widget that hands its input on to the edit (a combo box
    // passes its key and input method events straight to its line edit).
    void watch(QWidget* forwarder);

    void setMaximum(int length) { maximum_ = length > 0 ? length : 0; }
    int maximum() const { return maximum_; }

    // Whether the edit just reported came from an insertion (typing, paste,
    // drop, input method) rather than a deletion; reading it clears it.
    bool takeInsertion();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int room() const;
    QString fitted(const QString& text, int room) const;
    bool filterKey(QKeyEvent* event);
    bool filterInputMethod(QInputMethodEvent* event);
    bool filterDrop(QDropEvent* event);
    bool filterMiddleClick(QMouseEvent* event);
    bool showContextMenu(QContextMenuEvent* event);
    void paste(QClipboard::Mode mode);
    void insert(const QString& text);

    QLineEdit* edit_; // our parent
    int maximum_ = 0;
    bool inserting_ = false;
};
