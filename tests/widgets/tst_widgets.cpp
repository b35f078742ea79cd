// What the widget layer adds to Qt, met as a person meets it: keys typed,
// text pasted and dropped, items picked, handlers that throw.
#include "button.h"
#include "edit.h"
#include "exception.h"
#include "fonts.h"
#include "form.h"
#include "glyphs.h"
#include "label.h"
#include "list.h"
#include "panel.h"
#include "timer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

// Drives the widget classes through real Qt events and compares what they show, hold and report.
// Qt Test runs the private slots in turn, calling init and cleanup around every test and every
// data row, so host_ and shown_ start fresh each time. The table-driven field tests hand their
// steps to perform(), which sends keys, pastes and drops, and then check text and handler counts.
// The drawing tests grab a widget with shown() and look for exact colours of testGlyph() or of a
// bevel. Declaring Glyph as a metatype lets it travel through a test table column.
Q_DECLARE_METATYPE(Glyph)

namespace {

// Carries out one step of a table's script on a field: "type:abc",
// "key:abc" (one key giving several characters), "commit:abc" (input method),
// "paste:abc", "menupaste:abc", "drop:abc", "back", "del", "home", "end",
// "ret", "selectall", "shiftleft".
void perform(QWidget* target, QLineEdit* edit, const QString& step)
{
    // Only the first colon splits a step, so "type:a:b" gives the name "type" and the text "a:b".
    // A step without a colon, such as "back", gets an empty text.
    const QString name = step.section(QLatin1Char(':'), 0, 0);
    const QString text = step.section(QLatin1Char(':'), 1);
    if (name == QLatin1String("type")) {
        // One press and release per character, so the field handles them one by one: "abcd" makes
        // four separate edits, where a paste of the same text makes one.
        QTest::keyClicks(target, text);
    } else if (name == QLatin1String("key")) {
        // A single key event whose text is the whole string, which a field that checks the limit
        // one character at a time would let through. Key_unknown keeps it from matching a
        // shortcut.
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, text, Qt::NoModifier);
    } else if (name == QLatin1String("commit")) {
        // The event carries no preedit text, so the commit string goes in directly, without any
        // key event.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(target, &event);
    } else if (name == QLatin1String("paste")) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    } else if (name == QLatin1String("menupaste")) {
        QApplication::clipboard()->setText(text);
        // Takes the position twice, in the widget's own coordinates and in those of the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), edit->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(target, &event);
        // The line edit pops its menu up without waiting for a choice, so sendEvent returns with
        // the menu still open and it can be found as the active popup.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A failing check in this helper leaves only perform(). The calling test has to ask
        // QTest::currentTestFailed() after each step, or it would carry on with the rest of the
        // script.
        QVERIFY(menu);
        QAction* paste = nullptr;
        for (QAction* action : menu->actions()) {
            // The action's text holds a mnemonic ampersand and may end in the shortcut, as in
            // "&Paste\tCtrl+V", hence the ampersand is removed and only the beginning compared.
            if (action->text().remove(QLatin1Char('&')).startsWith(QLatin1String("Paste")))
                paste = action;
        }
        QVERIFY(paste);
        paste->trigger();
        // An open popup would go on taking the input meant for the field in later steps.
        menu->close();
    } else if (name == QLatin1String("drop")) {
        // May live on the stack: sendEvent delivers both events before it returns, so the data
        // outlives their use.
        QMimeData data;
        data.setText(text);
        // At the end of the text: the field is wider than what it holds.
        const QPoint end(edit->width() - 3, edit->height() / 2);
        // Qt delivers a drop only to the widget that accepted the drag's entry.
        QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        // Holds for a full field too: the drag is let in, and cutting the text to the limit
        // happens at the drop.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &drop);
    } else if (name == QLatin1String("back")) {
        QTest::keyClick(target, Qt::Key_Backspace);
    } else if (name == QLatin1String("del")) {
        QTest::keyClick(target, Qt::Key_Delete);
    } else if (name == QLatin1String("home")) {
        QTest::keyClick(target, Qt::Key_Home);
    } else if (name == QLatin1String("end")) {
        QTest::keyClick(target, Qt::Key_End);
    } else if (name == QLatin1String("ret")) {
        QTest::keyClick(target, Qt::Key_Return);
    } else if (name == QLatin1String("selectall")) {
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    } else if (name == QLatin1String("shiftleft")) {
        QTest::keyClick(target, Qt::Key_Left, Qt::ShiftModifier);
    } else {
        // Makes a misspelt step fail the test instead of passing as a step that did nothing.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Builds a combo's items from a short name. "00..3F" gives 64 two-digit hexadecimal items, where
// the index equals the value: "0A" is item 10. "01..20" gives twenty decimal items, where the
// index is one less: "20" is item 19. Anything else is a comma-separated list, so "ABCDEF" is one
// item.
QStringList itemsFor(const QString& spec)
{
    QStringList items;
    if (spec == QLatin1String("00..3F")) {
        for (int i = 0; i < 64; ++i)
            items << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    } else if (spec == QLatin1String("01..20")) {
        for (int i = 1; i <= 20; ++i)
            items << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    } else {
        items = spec.split(QLatin1Char(','));
    }
    return items;
}

// A pair of glyph images with known colours: red with a blue key pixel at the
// lower left, then green; a blue pixel in each image must come out transparent.
QPixmap testGlyph()
{
    // The format has no alpha channel, so whatever comes out transparent on a button does so
    // because of the key colour.
    QImage pair(32, 16, QImage::Format_RGB32);
    pair.fill(Qt::red);
    for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 32; ++x)
            pair.setPixel(x, y, qRgb(0, 255, 0));
    }
    // The key pixel is in the left image only. The right image's own lower left is green, and
    // buttonGlyph expects that green to be visible, so one key has to serve both images.
    pair.setPixel(0, 15, qRgb(0, 0, 255));
    pair.setPixel(5, 5, qRgb(0, 0, 255));
    // The same spot as (5, 5), but in the right image, which starts at column 16.
    pair.setPixel(16 + 5, 5, qRgb(0, 0, 255));
    return QPixmap::fromImage(pair);
}

// What the widget shows, one pixel per device-independent pixel whatever the
// screen's pixel ratio.
QImage shown(QWidget* widget)
{
    // On a screen with pixel ratio 2 the grab of a 40 by 30 button is 80 by 60 pixels, and is
    // brought back to 40 by 30. The fast transformation picks existing pixels and blends none,
    // which the exact colour comparisons depend on.
    return widget->grab().toImage().scaled(widget->size(), Qt::IgnoreAspectRatio,
                                           Qt::FastTransformation);
}

// The leftmost column holding the colour, or -1.
int leftmostColumn(const QImage& image, QRgb colour)
{
    // Columns are the outer loop, so the first hit is the leftmost one, whatever its row.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // The mask leaves alpha out: qRgb() sets it to 255, and the image's alpha should not
            // decide the match.
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return x;
        }
    }
    return -1;
}

bool holdsColour(const QImage& image, QRgb colour)
{
    return leftmostColumn(image, colour) >= 0;
}

} // namespace

// Qt Test pairs a slot with the slot of the same name plus "_data", which fills its table.
// Renaming one without the other cuts the test off from its rows.
class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exceptionMessages();
    void defaultPresenterShowsACriticalBox();
    void handlerExceptionsReachThePresenter_data();
    void handlerExceptionsReachThePresenter();
    void timerGoesOnAfterAThrowingTick();

    void editTypedLimit_data();
    void editTypedLimit();
    void editSetTextFiresOnRealChangesOnly();

    void comboCompletion_data();
    void comboCompletion();
    void comboPickingFiresOnSelect();
    void comboSetItemIndexFiresNothing();
    void comboItemHeight();
    void comboBadIndex_data();
    void comboBadIndex();
    void comboReplaceItemKeepsSelectionAndText();

    void buttonGlyph();
    void buttonCentresGlyphAndCaption_data();
    void buttonCentresGlyphAndCaption();

    void panelBevel();
    void alignChildrenOnResize();

    void labelAutoSize();

    void formCentresItsFrame_data();
    void formCentresItsFrame();
    void formFocusesFirstInChainOnShow();
    void formClosesWhenOnCloseThrows();

    void fontSubstitutes_data();
    void fontSubstitutes();

    void glyphs_data();
    void glyphs();

private:
    // Messages the presenter was given during the current test, in order. An empty string is still
    // an entry, so the size counts the calls.
    QStringList shown_;
    // Parent for the widgets under test. It starts hidden; tests that need real input show it and
    // wait until it is exposed.
    QWidget* host_ = nullptr;
};

// Replaces the presenter with one that records. Otherwise a throwing handler would bring up a
// message box, and the test would wait for someone to close it.
void TestWidgets::init()
{
    shown_.clear();
    ExceptionDisplay::setPresenter([this](const QString& message) { shown_ << message; });
    host_ = new QWidget;
    host_->resize(300, 200);
}

// Widgets that tests put on the stack with host_ as parent are destroyed when the test function
// returns and leave host_'s child list then, so this delete does not touch them again. The
// presenter is reset because the recording one captures this object.
void TestWidgets::cleanup()
{
    delete host_;
    host_ = nullptr;
    ExceptionDisplay::resetPresenter();
}

// ---------------------------------------------------------------- exceptions

void TestWidgets::exceptionMessages()
{
    QCOMPARE(EListError(-1).Message(), QStringLiteral("List index out of bounds (-1)"));
    QCOMPARE(EListError(64).Message(), QStringLiteral("List index out of bounds (64)"));
    // A character outside ASCII tells the encodings apart: it takes two bytes in UTF-8 and one in
    // Latin-1, so what() has to hand out UTF-8 to match.
    const QString message = QStringLiteral("Port gesperrt: \u00FC");
    QCOMPARE(QByteArray(Exception(message).what()), message.toUtf8());
}

void TestWidgets::defaultPresenterShowsACriticalBox()
{
    // Undoes the recording presenter from init, so that the real message box comes up.
    ExceptionDisplay::resetPresenter();
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer closer;
    // Runs while the box is open. It copies what the box shows before clicking OK, since the box
    // may be gone once show() returns.
    connect(&closer, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    // Has to start before show(), which holds this function up until the box is closed. The timer
    // repeats, so a tick that comes before the box is visible does no harm.
    closer.start(10);
    ExceptionDisplay::show(Exception(QStringLiteral("Port busy")));
    QCOMPARE(text, QStringLiteral("Port busy"));
    QCOMPARE(title, QApplication::applicationName());
    QCOMPARE(icon, QMessageBox::Critical);
}

void TestWidgets::handlerExceptionsReachThePresenter_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("Exception") << 0 << QStringLiteral("Write failed");
    QTest::newRow("EListError") << 1 << QStringLiteral("List index out of bounds (7)");
    // An exception from outside the Exception family is presented with an empty message; its own
    // what() text is not shown. The same goes for a thrown int.
    QTest::newRow("std::runtime_error") << 2 << QString();
    QTest::newRow("int") << 3 << QString();
}

void TestWidgets::handlerExceptionsReachThePresenter()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    TBitBtn button(host_);
    button.setGeometry(10, 10, 80, 25);
    host_->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_));
    int clicks = 0;
    // Throws something different for each kind in the table. The exception must be caught between
    // the handler and Qt's event delivery, or the mouse click below would not return normally.
    button.OnClick = [&] {
        ++clicks;
        switch (kind) {
        case 0: throw Exception(QStringLiteral("Write failed"));
        case 1: throw EListError(7);
        case 2: throw std::runtime_error("not ours");
        default: throw 42;
        }
    };
    QTest::mouseClick(&button, Qt::LeftButton);
    // A list of exactly one entry, so a message presented twice fails as well as one that is
    // missing.
    QCOMPARE(shown_, QStringList{message});
    // The run goes on: the next click reaches the handler again.
    QTest::mouseClick(&button, Qt::LeftButton);
    // Two clicks, two handler calls and two messages: the first throw neither disconnected the
    // handler nor silenced the presenter.
    QCOMPARE(clicks, 2);
    QCOMPARE(shown_.size(), 2);
}

void TestWidgets::timerGoesOnAfterAThrowingTick()
{
    TTimer timer(nullptr);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        throw Exception(QStringLiteral("Poll failed"));
    };
    timer.SetInterval(5);
    timer.SetEnabled(true);
    // Reaching a third tick means that two throwing ticks before it did not stop the timer.
    QTRY_VERIFY(ticks >= 3);
    QVERIFY(timer.Enabled());
    // Only the first message is compared, because the number of ticks that have passed by now is
    // not fixed.
    QCOMPARE(shown_.first(), QStringLiteral("Poll failed"));
    timer.SetEnabled(false);
    const int stoppedAt = ticks;
    // Six times the interval of 5 ms, long enough for a timer still running to tick again.
    QTest::qWait(30);
    QCOMPARE(ticks, stoppedAt);
}

// ---------------------------------------------------------------- TEdit

void TestWidgets::editTypedLimit_data()
{
    // programText is set by the program before the steps run, and a maxLength of 0 means no limit.
    // The column changes counts the OnChange calls caused by the steps alone.
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("programText");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("changes");

    // The keys a to d each change the text, which makes four calls. The keys e and f are refused
    // and fire nothing.
    QTest::newRow("typing stops at the limit") << 4 << "" << QStringList{"type:abcdef"} << "abcd" << 4;
    QTest::newRow("a full field takes no key") << 3 << "abc" << QStringList{"type:x"} << "abc" << 0;
    QTest::newRow("over-long program text is kept whole") << 3 << "abcdef" << QStringList{} << "abcdef" << 0;
    QTest::newRow("over-long text takes no key") << 3 << "abcdef" << QStringList{"end", "type:xy"} << "abcdef" << 0;
    // Shift+Left selects the "f". Replacing it would leave six characters, still over the limit of
    // three, so the key is refused and the selected character stays.
    QTest::newRow("over-long text: typing over a selection is refused")
        << 3 << "abcdef" << QStringList{"shiftleft", "type:x"} << "abcdef" << 0;
    // Two backspaces leave "abcd", which is still over three, so x is refused and only the
    // deletions count.
    QTest::newRow("over-long text: backspace works")
        << 3 << "abcdef" << QStringList{"back", "back", "type:x"} << "abcd" << 2;
    // Four backspaces leave "ab". There is room for x but not for y and z: four deletions and one
    // insertion make five changes.
    QTest::newRow("deleting below the limit lets keys in again")
        << 3 << "abcdef" << QStringList{"back", "back", "back", "back", "type:xyz"} << "abx" << 5;
    // The x replaces the whole selection in one change, leaving "x", and the y is the second.
    QTest::newRow("typing over a selection") << 3 << "abc" << QStringList{"selectall", "type:xy"} << "xy" << 2;
    QTest::newRow("no limit") << 0 << "" << QStringList{"type:abcdefghij"} << "abcdefghij" << 10;
    QTest::newRow("same character over its selection is no change")
        << 0 << "abc" << QStringList{"shiftleft", "type:c"} << "abc" << 0;
    // Room for 5 - 2 = 3 characters, so "123" goes in, as one change however many characters it
    // has.
    QTest::newRow("paste is cut to fit") << 5 << "ab" << QStringList{"paste:123456"} << "ab123" << 1;
    QTest::newRow("paste into a full field") << 2 << "ab" << QStringList{"paste:1"} << "ab" << 0;
    // The selected text counts as free room: all four characters are replaced by the first four
    // pasted.
    QTest::newRow("paste over a selection") << 4 << "abcd" << QStringList{"selectall", "paste:123456"} << "1234" << 1;
    QTest::newRow("menu paste is cut to fit") << 4 << "ab" << QStringList{"menupaste:123"} << "ab12" << 1;
    QTest::newRow("a many-character key is cut") << 3 << "a" << QStringList{"key:xyz"} << "axy" << 1;
    QTest::newRow("an input method commit is cut") << 3 << "a" << QStringList{"commit:xyz"} << "axy" << 1;
    QTest::newRow("a drop is cut") << 4 << "ab" << QStringList{"drop:123"} << "ab12" << 1;
    QTest::newRow("a drop into a full field") << 2 << "ab" << QStringList{"drop:1"} << "ab" << 0;
}

void TestWidgets::editTypedLimit()
{
    QFETCH(int, maxLength);
    QFETCH(QString, programText);
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QFETCH(int, changes);

    TEdit edit(host_);
    edit.setGeometry(10, 10, 200, 24);
    host_->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_));
    // The limit is set before the text, so the over-long rows show that SetText goes past a limit
    // already in force.
    edit.SetMaxLength(maxLength);
    edit.SetText(programText);
    QCOMPARE(edit.Text(), programText);
    int changed = 0;
    QStringList seen;
    // Hooked up after SetText, which fires OnChange too and would otherwise add to the count.
    edit.OnChange = [&] {
        ++changed;
        seen << edit.Text();
    };
    for (const QString& step : steps) {
        perform(&edit, &edit, step);
        // The checks inside perform() leave only that function, so the test has to stop here
        // itself.
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(edit.Text(), text);
    QCOMPARE(changed, changes);
    if (changes > 0)
        QCOMPARE(seen.last(), text); // each call sees the text already changed
}

void TestWidgets::editSetTextFiresOnRealChangesOnly()
{
    TEdit edit(host_);
    int changed = 0;
    edit.OnChange = [&] { ++changed; };
    edit.SetText(QStringLiteral("A1"));
    edit.SetText(QStringLiteral("A1"));
    // The second SetText with the same value fired nothing. Emptying the field below is a real
    // change again.
    QCOMPARE(changed, 1);
    edit.SetText(QString());
    QCOMPARE(changed, 2);
}

// ---------------------------------------------------------------- TComboBox

void TestWidgets::comboCompletion_data()
{
    // start is the item selected before the steps, or -1 for none. selected is the text left
    // highlighted, which after a completion is the part the user did not type. selects counts the
    // OnSelect calls.
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("selects");

    // "00" is the first item beginning with 0. The added second 0 stays highlighted, so that the
    // next key replaces it.
    QTest::newRow("0 completes to 00") << "00..3F" << 0 << -1 << QStringList{"type:0"} << "00" << "0" << 0 << 1;
    // The 0 completes to "00" and selects item 0. The 5 then overwrites the highlighted 0, giving
    // "05" and item 5, which makes two OnSelect calls.
    QTest::newRow("0 5 selects 05") << "00..3F" << 0 << -1 << QStringList{"type:05"} << "05" << "" << 5 << 2;
    QTest::newRow("2 completes to 20") << "01..20" << 0 << -1 << QStringList{"type:2"} << "20" << "0" << 19 << 1;
    QTest::newRow("the same item again fires nothing") << "00..3F" << 0 << -1 << QStringList{"type:00"} << "00" << "" << 0 << 1;
    // The text takes on the item's own spelling: the typed "0a" becomes "0A".
    QTest::newRow("case-insensitive") << "00..3F" << 0 << -1 << QStringList{"type:0a"} << "0A" << "" << 10 << 2;
    QTest::newRow("a text beginning no item") << "00..3F" << 0 << -1 << QStringList{"type:G"} << "G" << "" << -1 << 0;
    // The 0 selects "00" and fires once. The G overwrites the highlighted part, "0G" begins no
    // item, and the index falls back to -1 without a call.
    QTest::newRow("typing past a completion") << "00..3F" << 0 << -1 << QStringList{"type:0G"} << "0G" << "" << -1 << 1;
    QTest::newRow("typing from a selected item") << "00..3F" << 0 << 5 << QStringList{"selectall", "type:1"} << "10" << "0" << 16 << 1;
    // Backspace removes the highlighted 0. Completing what is left would put it straight back, and
    // the user could never delete it.
    QTest::newRow("backspace after a completion does not complete")
        << "00..3F" << 0 << -1 << QStringList{"type:0", "back"} << "0" << "" << -1 << 1;
    QTest::newRow("emptied") << "00..3F" << 0 << 3 << QStringList{"selectall", "back"} << "" << "" << -1 << 0;
    // Deleting moves the index to the item that the remaining text equals, but does not fire
    // OnSelect.
    QTest::newRow("deleting onto an item selects it") << "AB,ABC" << 0 << 1 << QStringList{"back"} << "AB" << "" << 0 << 0;
    QTest::newRow("deleting onto an item, any case") << "ab,ABC" << 0 << 1 << QStringList{"back"} << "AB" << "" << 0 << 0;
    // "AB" matches "ab" at index 0 first, as case is ignored. Return must then leave the index at
    // 0, although item 1 has the exact spelling.
    QTest::newRow("Return picks no other item")
        << "ab,AB,ABC" << 0 << 2 << QStringList{"back", "ret"} << "AB" << "" << 0 << 0;
    QTest::newRow("deleting off every item") << "AB,ABC" << 0 << 1 << QStringList{"home", "del"} << "BC" << "" << -1 << 0;
    QTest::newRow("Return adds no item and picks none") << "00..3F" << 0 << -1 << QStringList{"type:0G", "ret"} << "0G" << "" << -1 << 1;
    // The items count in hexadecimal, so "30" has the index 48.
    QTest::newRow("a paste completes") << "00..3F" << 0 << -1 << QStringList{"paste:3"} << "30" << "0" << 48 << 1;
    // The completed text is six characters long under a limit of three, as the highlighted tail is
    // not counted. After A, B and C the typed part is full, so D is refused and "DEF" stays
    // highlighted. The item stays the same throughout, hence one OnSelect.
    QTest::newRow("the limit binds the typed part only")
        << "ABCDEF" << 3 << -1 << QStringList{"type:ABCD"} << "ABCDEF" << "DEF" << 0 << 1;
    QTest::newRow("the limit without a match") << "00" << 2 << -1 << QStringList{"type:xyz"} << "xy" << "" << -1 << 0;
}

void TestWidgets::comboCompletion()
{
    QFETCH(QString, items);
    QFETCH(int, maxLength);
    QFETCH(int, start);
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, index);
    QFETCH(int, selects);

    TComboBox box(host_);
    box.setGeometry(10, 10, 120, 24);
    host_->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_));
    const QStringList list = itemsFor(items);
    box.SetItems(list);
    box.SetMaxLength(maxLength);
    // Comes before OnSelect is hooked up, so the count holds what the steps caused and nothing
    // else.
    box.SetItemIndex(start);
    int selected_ = 0;
    QStringList seen;
    box.OnSelect = [&] {
        ++selected_;
        seen << box.Text();
    };
    for (const QString& step : steps) {
        // Keys go to the box, as they do when it has the focus, while a drop goes to the line edit
        // inside it.
        perform(&box, box.lineEdit(), step);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(box.Text(), text);
    QCOMPARE(box.lineEdit()->selectedText(), selected);
    QCOMPARE(box.ItemIndex(), index);
    QCOMPARE(selected_, selects);
    // An editable QComboBox by default adds the typed text to its list on Return; this one must
    // not.
    QCOMPARE(box.Count(), int(list.size()));
    // Each OnSelect saw the text of the item it selected.
    for (const QString& s : seen)
        QVERIFY2(list.contains(s), qPrintable(s));
}

void TestWidgets::comboPickingFiresOnSelect()
{
    TComboBox box(host_);
    box.setGeometry(10, 10, 120, 24);
    host_->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_));
    box.SetItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")});
    box.SetItemIndex(0);
    int selects = 0;
    QString seenText;
    // Neither an index nor the -1 for no selection, so a handler that never ran cannot look like a
    // result.
    int seenIndex = -2;
    box.OnSelect = [&] {
        ++selects;
        seenText = box.Text();
        seenIndex = box.ItemIndex();
    };

    box.showPopup();
    QAbstractItemView* view = box.view();
    QTRY_VERIFY(view->isVisible());
    // This only moves the highlight in the list. The Return that follows does the picking.
    view->setCurrentIndex(view->model()->index(2, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(selects, 1);
    QCOMPARE(seenIndex, 2);
    QCOMPARE(seenText, QStringLiteral("COM3"));

    // The arrow keys go from the item typing selected.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&box, QStringLiteral("com1"));
    QCOMPARE(box.ItemIndex(), 0);
    // How often typing "com1" fires is not the matter here, so the Down key is measured against
    // the count reached so far.
    const int typedSelects = selects;
    // Goes from item 0 to item 1. Starting from the earlier pick, the last item, Down would have
    // had nowhere to go.
    QTest::keyClick(&box, Qt::Key_Down);
    QCOMPARE(selects, typedSelects + 1);
    QCOMPARE(seenIndex, 1);
    QCOMPARE(seenText, QStringLiteral("COM2"));
}

void TestWidgets::comboSetItemIndexFiresNothing()
{
    TComboBox box(host_);
    box.SetItems({QStringLiteral("A"), QStringLiteral("B")});
    int selects = 0;
    box.OnSelect = [&] { ++selects; };
    // Selecting from the program sets the text and the index but stays silent; OnSelect is for the
    // user's choices.
    box.SetItemIndex(1);
    QCOMPARE(box.Text(), QStringLiteral("B"));
    QCOMPARE(box.ItemIndex(), 1);
    // -1 clears the selection and the text along with it.
    box.SetItemIndex(-1);
    QCOMPARE(box.Text(), QString());
    QCOMPARE(box.ItemIndex(), -1);
    QCOMPARE(selects, 0);
}

void TestWidgets::comboItemHeight()
{
    TComboBox box(host_);
    box.SetItems({QStringLiteral("00"), QStringLiteral("01")});
    box.SetItemHeight(19);
    // Heights are given in design pixels, so the row is compared with the scaled value. The second
    // height below has to replace the first.
    QCOMPARE(box.view()->sizeHintForRow(1), TForm::scaled(19));
    box.SetItemHeight(30);
    QCOMPARE(box.view()->sizeHintForRow(0), TForm::scaled(30));
}

void TestWidgets::comboBadIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("replace");
    QTest::newRow("Item(-1)") << -1 << false;
    // With three items the valid indexes are 0 to 2, so 3 is the first one past the end.
    QTest::newRow("Item(Count)") << 3 << false;
    QTest::newRow("ReplaceItem(-1)") << -1 << true;
    QTest::newRow("ReplaceItem(Count)") << 3 << true;
}

void TestWidgets::comboBadIndex()
{
    QFETCH(int, index);
    QFETCH(bool, replace);
    TComboBox box(host_);
    box.SetItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    QString message;
    // If nothing is thrown, message stays empty and the comparison below fails, so a call that
    // quietly accepts the index is noticed.
    try {
        if (replace)
            box.ReplaceItem(index, QStringLiteral("X"));
        else
            box.Item(index);
    } catch (const EListError& e) {
        message = e.Message();
    }
    QCOMPARE(message, QStringLiteral("List index out of bounds (%1)").arg(index));
    // A refused ReplaceItem must not have added or removed an item.
    QCOMPARE(box.Count(), 3);
}

void TestWidgets::comboReplaceItemKeepsSelectionAndText()
{
    TComboBox box(host_);
    box.SetItems({QStringLiteral("0-AAAA"), QStringLiteral("1-BBBB")});
    box.SetItemIndex(1);
    box.ReplaceItem(1, QStringLiteral("1-CCCC"));
    QCOMPARE(box.Item(1), QStringLiteral("1-CCCC"));
    QCOMPARE(box.ItemIndex(), 1);
    // Replacing the selected item changes the list only, so the text still shows the old wording.
    QCOMPARE(box.Text(), QStringLiteral("1-BBBB"));
    // The index is 1 already, yet setting it again has to bring the new wording into the text.
    box.SetItemIndex(1);
    QCOMPARE(box.Text(), QStringLiteral("1-CCCC"));
}

// ---------------------------------------------------------------- TBitBtn

void TestWidgets::buttonGlyph()
{
    TBitBtn button(host_);
    button.setGeometry(10, 10, 40, 30);
    button.SetGlyph(testGlyph());
    const int size = TForm::scaled(16);
    // Without a caption the glyph alone is centred: unscaled, (40 - 16) / 2 = 12 and (30 - 16) / 2
    // = 7.
    const QPoint origin((40 - size) / 2, (30 - size) / 2);
    // Turns a glyph coordinate into the middle of its enlarged pixel. size / 32 is half a glyph
    // pixel: 0 unscaled, 1 at double size.
    const auto at = [&](int x, int y) {
        return origin + QPoint(TForm::scaled(x) + size / 32, TForm::scaled(y) + size / 32);
    };

    const QImage enabled = shown(&button);
    QCOMPARE(enabled.pixelColor(at(8, 8)), QColor(Qt::red));
    QVERIFY(!holdsColour(enabled, qRgb(0, 0, 255))); // the key colour is transparent
    // Green would mean that part of the right image is drawn on an enabled button.
    QVERIFY(!holdsColour(enabled, qRgb(0, 255, 0)));

    button.SetEnabled(false);
    const QImage disabled = shown(&button);
    // The disabled look is the right image in its own colours, not a greyed copy of the left one.
    QCOMPARE(disabled.pixelColor(at(8, 8)), QColor(0, 255, 0));
    QVERIFY(!holdsColour(disabled, qRgb(0, 0, 255)));
    QVERIFY(!holdsColour(disabled, qRgb(255, 0, 0)));
}

void TestWidgets::buttonCentresGlyphAndCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::newRow("no caption") << QString();
    QTest::newRow("caption") << QStringLiteral("Read");
    // Leading blanks take part in the width, so they push the glyph to the left just as letters
    // would.
    QTest::newRow("blanks count") << QStringLiteral("   Read");
}

void TestWidgets::buttonCentresGlyphAndCaption()
{
    QFETCH(QString, caption);
    TBitBtn button(host_);
    button.setGeometry(10, 10, 160, 30);
    button.SetGlyph(testGlyph());
    button.SetCaption(caption);
    // The gap exists only between a glyph and a caption; without a caption it must not shift the
    // glyph.
    const int spacing = caption.isEmpty() ? 0 : TForm::scaled(4);
    const int total = TForm::scaled(16) + spacing + button.fontMetrics().horizontalAdvance(caption);
    // Apart from the key pixel, the glyph's first column is red, so the leftmost red marks its
    // left edge. Unscaled and without a caption that is (160 - 16) / 2 = 72.
    QCOMPARE(leftmostColumn(shown(&button), qRgb(255, 0, 0)), (160 - total) / 2);
}

// ---------------------------------------------------------------- TPanel

void TestWidgets::panelBevel()
{
    TPanel panel(host_);
    panel.setGeometry(0, 0, 20, 10);
    panel.SetColor(QColor(0, 128, 0));
    const QImage image = shown(&panel);
    const QColor white(255, 255, 255);
    const QColor grey(128, 128, 128);
    QCOMPARE(image.pixelColor(0, 0), white);
    // The last white pixel of the top edge. The right column is grey from the very top, and the
    // bottom row is grey from the very left, so grey wins both shared corners.
    QCOMPARE(image.pixelColor(18, 0), white);
    QCOMPARE(image.pixelColor(0, 8), white);
    QCOMPARE(image.pixelColor(19, 0), grey);
    QCOMPARE(image.pixelColor(19, 9), grey);
    QCOMPARE(image.pixelColor(0, 9), grey);
    QCOMPARE(image.pixelColor(10, 5), QColor(0, 128, 0));
    // Already the panel's own colour, so the bevel is one pixel wide.
    QCOMPARE(image.pixelColor(1, 1), QColor(0, 128, 0));
}

void TestWidgets::alignChildrenOnResize()
{
    TForm form;
    // Created first but given the space that is left over: the right-aligned panels have to be
    // placed before it, whatever the order of creation.
    auto* client = new TPanel(&form);
    client->SetAlign(TAlign::alClient);
    auto* outer = new TPanel(&form); // the rightmost in the design
    // The design position decides the order at the right edge: left edge 300 against 250 keeps
    // this panel outside the other one. The height of 10 gives way to the form's full height.
    outer->setGeometry(300, 0, 100, 10);
    outer->SetAlign(TAlign::alRight);
    auto* inner = new TPanel(&form);
    inner->setGeometry(250, 0, 50, 10);
    inner->SetAlign(TAlign::alRight);
    auto* loose = new TPanel(&form);
    loose->setGeometry(5, 6, 7, 8);
    auto* nested = new TPanel(client); // sits inside the client panel's bevel
    nested->setGeometry(0, 0, 30, 10);
    nested->SetAlign(TAlign::alRight);

    form.resize(400, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Only this comparison waits, because the layout may follow the resize with a delay. Once it
    // holds, the other panels are expected to be in place too.
    QTRY_COMPARE(outer->geometry(), QRect(300, 0, 100, 300));
    QCOMPARE(inner->geometry(), QRect(250, 0, 50, 300));
    QCOMPARE(client->geometry(), QRect(0, 0, 250, 300));
    // The client panel's bevel takes one pixel on each side: the left edge is 250 - 1 - 30 = 219
    // and the height 300 - 2 = 298.
    QCOMPARE(nested->geometry(), QRect(250 - 1 - 30, 1, 30, 298));
    // A panel without an alignment keeps the geometry it was given.
    QCOMPARE(loose->geometry(), QRect(5, 6, 7, 8));

    form.resize(600, 200);
    // The widths of 100 and 50 stay while the left edges move to 500 and 450; the client panel
    // takes up the difference.
    QTRY_COMPARE(outer->geometry(), QRect(500, 0, 100, 200));
    QCOMPARE(inner->geometry(), QRect(450, 0, 50, 200));
    QCOMPARE(client->geometry(), QRect(0, 0, 450, 200));
    QCOMPARE(nested->geometry(), QRect(450 - 1 - 30, 1, 30, 198));
    QCOMPARE(loose->geometry(), QRect(5, 6, 7, 8));
}

// ---------------------------------------------------------------- TLabel

void TestWidgets::labelAutoSize()
{
    TLabel label(host_);
    label.setFont(designFont("DejaVu Sans", 12, false));
    label.SetCaption(QStringLiteral("Block"));
    const QSize small = label.size();
    QCOMPARE(small.height(), label.fontMetrics().height());
    // Not an exact match, as the label may be a little wider than the advance of its text.
    QVERIFY(small.width() >= label.fontMetrics().horizontalAdvance(QStringLiteral("Block")));

    label.SetCaption(QStringLiteral("Block data"));
    QVERIFY(label.width() > small.width());
    // A new font must resize the label by itself, with no new caption set.
    label.setFont(designFont("DejaVu Sans", 24, false));
    QCOMPARE(label.height(), label.fontMetrics().height());

    // Has to come before setGeometry, so that the size set there is the one that stays.
    label.SetAutoSize(false);
    label.setGeometry(1, 2, 40, 50);
    label.SetCaption(QStringLiteral("A much longer caption than the box"));
    QCOMPARE(label.geometry(), QRect(1, 2, 40, 50));
}

// ---------------------------------------------------------------- TForm

void TestWidgets::formCentresItsFrame_data()
{
    QTest::addColumn<int>("extraWidth");
    QTest::newRow("smaller than the screen") << -300;
    // Such a form can be centred only by letting it stick out on both sides; holding its left edge
    // at the screen's edge would be a different rule.
    QTest::newRow("wider than the screen") << 3;
}

void TestWidgets::formCentresItsFrame()
{
    QFETCH(int, extraWidth);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    TForm form;
    form.resize(screen.width() + extraWidth, 200);
    form.CenterOnScreen();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Measured with the window frame, which is known for certain only once the form is on screen,
    // hence the wait. The pixel of tolerance is for odd sizes, whose centre is rounded.
    QTRY_VERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 1);
}

void TestWidgets::formFocusesFirstInChainOnShow()
{
    TForm form;
    auto* off = new TEdit(&form);
    off->setEnabled(false);
    auto* first = new TEdit(&form);
    auto* second = new TEdit(&form);
    // The chain says second comes first.
    QWidget::setTabOrder(off, second);
    // The chain now runs off, second, first. Going by creation order would pick first, and
    // ignoring the disabled state would pick off.
    QWidget::setTabOrder(second, first);
    form.SetClientSize(200, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // focusWidget() names the child chosen within the form, whether or not the window system has
    // made the window active.
    QCOMPARE(form.focusWidget(), second);
}

void TestWidgets::formClosesWhenOnCloseThrows()
{
    TForm form;
    form.OnClose = [] { throw Exception(QStringLiteral("Port still open")); };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // close() returns true only if the close event was accepted, so the throwing handler did not
    // keep the form open. Its message still reaches the presenter.
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QCOMPARE(shown_, QStringList{QStringLiteral("Port still open")});
}

// ---------------------------------------------------------------- fonts

void TestWidgets::fontSubstitutes_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("family");
    QTest::newRow("MS Mincho") << "MS Mincho" << "IPAMincho";
    QTest::newRow("MS PMincho") << "MS PMincho" << "IPAPMincho";
    QTest::newRow("MS Sans Serif") << "MS Sans Serif" << "DejaVu Sans";
}

void TestWidgets::fontSubstitutes()
{
    QFETCH(QString, face);
    QFETCH(QString, family);
    // Without the face Qt would fall back to some other font, and the comparison would tell about
    // the machine and not about the code.
    if (!QFontDatabase::families().contains(family))
        QSKIP("the substitute face is not installed here");
    installFontSubstitutes();
    const QFont font = designFont(face.toUtf8().constData(), 12, true);
    // QFontInfo reports the font actually matched, whereas QFont would just repeat the family it
    // was asked for.
    const QFontInfo info(font);
    QCOMPARE(info.family(), family);
    // The size is in design pixels, not points, and so grows with the form's scale.
    QCOMPARE(info.pixelSize(), TForm::scaled(12));
    QVERIFY(info.bold());
}

// ---------------------------------------------------------------- glyphs

void TestWidgets::glyphs_data()
{
    QTest::addColumn<Glyph>("glyph");
    QTest::newRow("Film") << Glyph::Film;
    QTest::newRow("Dots") << Glyph::Dots;
    QTest::newRow("FolderOpen") << Glyph::FolderOpen;
    QTest::newRow("FolderClosed") << Glyph::FolderClosed;
    QTest::newRow("PageToTray") << Glyph::PageToTray;
    QTest::newRow("PagePencil") << Glyph::PagePencil;
    QTest::newRow("Calendar") << Glyph::Calendar;
    QTest::newRow("Disc") << Glyph::Disc;
    QTest::newRow("Key") << Glyph::Key;
    QTest::newRow("Pages") << Glyph::Pages;
    QTest::newRow("PageRays") << Glyph::PageRays;
}

// Each glyph loads, holds a picture in both halves, and keeps to the 16 colours.
void TestWidgets::glyphs()
{
    QFETCH(Glyph, glyph);
    // Makes the pixels opaque, so that they can be compared with the qRgb() values of the palette,
    // whose alpha is 255.
    const QImage image = glyphPixmap(glyph).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(32, 16));
    // The lower left pixel is the key colour, as in testGlyph(), and stands for the background of
    // both halves.
    const QRgb background = image.pixel(0, 15);
    const QList<QRgb> palette{
        qRgb(0, 0, 0), qRgb(128, 0, 0), qRgb(0, 128, 0), qRgb(128, 128, 0),
        qRgb(0, 0, 128), qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 255, 0),
        qRgb(0, 0, 255), qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    int drawn[2] = {0, 0};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(palette.contains(pixel), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            // x / 16 is 0 for the columns 0 to 15 and 1 for 16 to 31, so each half has its own
            // count.
            if (pixel != background)
                ++drawn[x / 16];
        }
    }
    QVERIFY(drawn[0] > 0);
    QVERIFY(drawn[1] > 0);
    // The halves are the enabled and the disabled look, so equal ones would leave a disabled
    // button looking enabled.
    QVERIFY(image.copy(0, 0, 16, 16) != image.copy(16, 0, 16, 16));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
