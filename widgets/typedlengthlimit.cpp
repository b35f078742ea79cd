#include "typedlengthlimit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

namespace {

// Room when there is no limit: more than any text, and safe to add to.
constexpr int unlimited = 1 << 30;

// The keys QLineEdit turns into text rather than treating as commands.
bool insertsText(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

// QLineEdit's menu names its Paste action from Qt 6.5 on; before that only
// the (translated) text tells it.
QAction* pasteAction(const QMenu* menu)
{
    const QString text = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")
            || action->text().section(QLatin1Char('\t'), 0, 0) == text)
            return action;
    }
    return nullptr;
}

} // namespace

TypedLengthLimit::TypedLengthLimit(QLineEdit* edit)
    : QObject(edit)
    , edit_(edit)
{
    edit->installEventFilter(this);
}

void TypedLengthLimit::watch(QWidget* forwarder)
{
    forwarder->installEventFilter(this);
}

bool TypedLengthLimit::takeInsertion()
{
    const bool inserting = inserting_;
    inserting_ = false;
    return inserting;
}

bool TypedLengthLimit::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::MouseButtonRelease:
    case QEvent::ContextMenu:
        break;
    default:
        return false; // focus and other events also come while the edit is being destroyed
    }
    if (edit_->isReadOnly())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        inserting_ = false;
        return filterKey(static_cast<QKeyEvent*>(event));
    case QEvent::InputMethod:
        inserting_ = false;
        return filterInputMethod(static_cast<QInputMethodEvent*>(event));
    case QEvent::Drop:
        if (watched != edit_)
            return false;
        inserting_ = false;
        return filterDrop(static_cast<QDropEvent*>(event));
    case QEvent::MouseButtonRelease:
        if (watched != edit_)
            return false;
        inserting_ = false;
        return filterMiddleClick(static_cast<QMouseEvent*>(event));
    case QEvent::ContextMenu:
        inserting_ = false;
        return showContextMenu(static_cast<QContextMenuEvent*>(event));
    default:
        return false;
    }
}

// What the user may still add, counting the selection as gone (an insertion
// replaces it). An over-long text set by the program leaves no room.
int TypedLengthLimit::room() const
{
    if (maximum_ == 0)
        return unlimited;
    const int kept = int(edit_->text().size() - edit_->selectedText().size());
    return qMax(0, maximum_ - kept);
}

QString TypedLengthLimit::fitted(const QString& text, int room) const
{
    if (text.size() <= room)
        return text;
    int n = room;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n; // never half a character
    return text.left(n);
}

bool TypedLengthLimit::filterKey(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        paste(QClipboard::Clipboard);
        event->accept();
        return true;
    }
    if (!insertsText(event))
        return false;
    const QString text = event->text();
    const int room = this->room();
    if (text.size() <= room) {
        inserting_ = true;
        return false; // QLineEdit inserts it as usual
    }
    insert(fitted(text, room));
    event->accept();
    return true;
}

bool TypedLengthLimit::filterInputMethod(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (commit.isEmpty())
        return false; // composing only: nothing enters the text yet
    const int room = this->room() + event->replacementLength();
    if (commit.size() > room)
        event->setCommitString(fitted(commit, room), event->replacementStart(),
                               event->replacementLength());
    inserting_ = !event->commitString().isEmpty();
    return false;
}

bool TypedLengthLimit::filterDrop(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasText())
        return false;
    // Moving text within the edit leaves its length as it was.
    if (event->source() == edit_ && event->dropAction() == Qt::MoveAction)
        return false;
    const QString text = data->text();
    // A drop lands at the mouse and replaces nothing.
    const int room = maximum_ == 0 ? unlimited : qMax(0, maximum_ - int(edit_->text().size()));
    if (text.size() <= room) {
        inserting_ = true;
        return false;
    }
    const QString cut = fitted(text, room);
    if (cut.isEmpty()) {
        event->ignore();
        return true;
    }
    edit_->deselect();
    edit_->setCursorPosition(edit_->cursorPositionAt(event->position().toPoint()));
    event->acceptProposedAction();
    insert(cut);
    return true;
}

bool TypedLengthLimit::filterMiddleClick(QMouseEvent* event)
{
    if (event->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection())
        return false;
    edit_->deselect();
    paste(QClipboard::Selection);
    return true;
}

// QLineEdit's own menu, with its Paste going through the limit.
bool TypedLengthLimit::showContextMenu(QContextMenuEvent* event)
{
    QMenu* menu = edit_->createStandardContextMenu();
    if (!menu)
        return false;
    if (QAction* action = pasteAction(menu)) {
        disconnect(action, nullptr, edit_, nullptr);
        connect(action, &QAction::triggered, this, [this] { paste(QClipboard::Clipboard); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
    return true;
}

void TypedLengthLimit::paste(QClipboard::Mode mode)
{
    insert(fitted(QGuiApplication::clipboard()->text(mode), room()));
}

void TypedLengthLimit::insert(const QString& text)
{
    if (text.isEmpty())
        return; // refused: the text, and any selection in it, stay as they are
    inserting_ = true;
    edit_->insert(text);
}
