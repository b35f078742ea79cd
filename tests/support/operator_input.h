// Input as an operator gives it: clicks and typed keys through QTest.
#pragma once

#include <QTest>
#include <QWidget>

namespace kt904r::test {

inline void click(QWidget* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces a field's whole text by typing.
inline void retype(QWidget* field, const QString& text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

}
