#pragma once

#include "events.h"
#include <QColor>
#include <QComboBox>
#include <QStringList>

class TypedLengthLimit;

// An editable drop-down list with automatic completion: each typed character
// selects the first item that begins with the typed text and completes it; a
// text that begins no item, or an empty one, selects nothing (index -1).
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent);

    QString Text() const;
    int ItemIndex() const { return itemIndex_; }
    // Selects and shows the item, firing nothing; -1, or an index the list
    // does not hold, selects none and empties the text.
    void SetItemIndex(int index);
    // Replaces the items; none is selected and the text is emptied.
    void SetItems(const QStringList& items);
    int Count() const { return count(); }
    QString Item(int index) const; // throws EListError for a bad index
    // Changes the item's text only: the selection and the shown text stay.
    void ReplaceItem(int index, const QString& text); // throws EListError
    void SetMaxLength(int length); // typed characters; 0: no limit
    void SetFontColor(const QColor& color);
    QColor FontColor() const;
    void SetItemHeight(int designPixels);

    // Fired when the operator picks an item, or typing selects another one.
    TNotifyEvent OnSelect;

private:
    void userEdited(const QString& text, bool typedCharacter);
    void followIndex(int index);
    int firstBeginningWith(const QString& text) const;
    int firstEqualTo(const QString& text) const;
    int itemIndex_ = -1;
    TypedLengthLimit* limit_;
    QColor fontColor_;
};
