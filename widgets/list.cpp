#include "list.h"

#include "exception.h"
#include "form.h"
#include "typedlengthlimit.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPointer>

namespace {

// Gives the drop-down list's items one height and leaves their look to the
// delegate the style chose.
class ItemHeightDelegate : public QAbstractItemDelegate {
public:
    ItemHeightDelegate(QAbstractItemDelegate* look, QObject* parent)
        : QAbstractItemDelegate(parent)
        , look_(look)
    {
    }

    void setHeight(int height) { height_ = height; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        if (look_)
            look_->paint(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = look_ ? look_->sizeHint(option, index) : QSize(0, 0);
        size.setHeight(height_);
        return size;
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        return look_ && look_->editorEvent(event, model, option, index);
    }

private:
    QPointer<QAbstractItemDelegate> look_;
    int height_ = 0;
};

// Keeps the text, cursor and selection the user sees across a change made
// to the list behind it (QComboBox rewrites its edit text when its current
// item changes).
class ShownTextKeeper {
public:
    explicit ShownTextKeeper(QLineEdit* edit)
        : edit_(edit)
        , text_(edit->text())
        , cursor_(edit->cursorPosition())
        , selectionStart_(edit->selectionStart())
        , selectionLength_(int(edit->selectedText().size()))
    {
    }

    ~ShownTextKeeper()
    {
        if (edit_->text() == text_)
            return;
        edit_->setText(text_);
        if (selectionLength_ == 0)
            edit_->setCursorPosition(cursor_);
        else if (cursor_ == selectionStart_)
            edit_->setSelection(selectionStart_ + selectionLength_, -selectionLength_);
        else
            edit_->setSelection(selectionStart_, selectionLength_);
    }

    ShownTextKeeper(const ShownTextKeeper&) = delete;
    ShownTextKeeper& operator=(const ShownTextKeeper&) = delete;

private:
    QLineEdit* edit_;
    QString text_;
    int cursor_;
    int selectionStart_;
    int selectionLength_;
};

} // namespace

TComboBox::TComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    QLineEdit* edit = lineEdit();
    // On Return or focus-out QComboBox would pick the item matching the text
    // on its own; the index here follows the typing alone.
    disconnect(edit, &QLineEdit::editingFinished, this, nullptr);
    fontColor_ = edit->palette().color(QPalette::Text);

    limit_ = new TypedLengthLimit(edit);
    limit_->watch(this);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        userEdited(text, limit_->takeInsertion());
    });
    connect(this, &QComboBox::activated, this, [this](int index) {
        itemIndex_ = index;
        if (lineEdit()->text() != itemText(index))
            lineEdit()->setText(itemText(index));
        fireEvent(OnSelect);
    });
}

QString TComboBox::Text() const
{
    return lineEdit()->text();
}

void TComboBox::SetItemIndex(int index)
{
    if (index < 0 || index >= count())
        index = -1;
    itemIndex_ = index;
    setCurrentIndex(index);
    const QString text = index < 0 ? QString() : itemText(index);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

void TComboBox::SetItems(const QStringList& items)
{
    clear();
    addItems(items);
    SetItemIndex(-1);
}

QString TComboBox::Item(int index) const
{
    if (index < 0 || index >= count())
        throw EListError(index);
    return itemText(index);
}

void TComboBox::ReplaceItem(int index, const QString& text)
{
    if (index < 0 || index >= count())
        throw EListError(index);
    const ShownTextKeeper keeper(lineEdit());
    setItemText(index, text);
}

void TComboBox::SetMaxLength(int length)
{
    limit_->setMaximum(length);
}

void TComboBox::SetFontColor(const QColor& color)
{
    fontColor_ = color;
    QLineEdit* edit = lineEdit();
    QPalette p = edit->palette();
    p.setColor(QPalette::Active, QPalette::Text, color);
    p.setColor(QPalette::Inactive, QPalette::Text, color);
    edit->setPalette(p);
}

QColor TComboBox::FontColor() const
{
    return fontColor_;
}

void TComboBox::SetItemHeight(int designPixels)
{
    auto* delegate = dynamic_cast<ItemHeightDelegate*>(itemDelegate());
    if (!delegate) {
        delegate = new ItemHeightDelegate(itemDelegate(), this);
        setItemDelegate(delegate);
    }
    delegate->setHeight(TForm::scaled(designPixels));
}

int TComboBox::firstBeginningWith(const QString& text) const
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

int TComboBox::firstEqualTo(const QString& text) const
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Moves QComboBox's own current item (the one the drop-down list and the
// arrow keys start from) along with ours, keeping the text as the user left it.
void TComboBox::followIndex(int index)
{
    if (currentIndex() == index)
        return;
    const ShownTextKeeper keeper(lineEdit());
    setCurrentIndex(index);
}

void TComboBox::userEdited(const QString& text, bool typedCharacter)
{
    QLineEdit* edit = lineEdit();
    int index = -1;
    if (typedCharacter) {
        // The completed tail was selected, so the typed character replaced
        // it: what lies before the cursor is what the user has typed.
        const QString typed = text.left(edit->cursorPosition());
        index = typed.isEmpty() ? -1 : firstBeginningWith(typed);
        if (index >= 0) {
            const QString whole = itemText(index);
            setCurrentIndex(index);
            if (edit->text() != whole)
                edit->setText(whole);
            edit->setSelection(int(whole.size()), int(typed.size() - whole.size()));
        } else {
            followIndex(-1);
        }
    } else {
        index = text.isEmpty() ? -1 : firstEqualTo(text);
        followIndex(index);
    }
    const bool changed = index != itemIndex_;
    itemIndex_ = index;
    if (typedCharacter && changed && index >= 0)
        fireEvent(OnSelect);
}
