// The window as designed, the port connection and closing.

#include "console_fixture.h"

#include "colors.h"

#include <QFontInfo>
#include <QScreen>

#include <limits>

namespace {

// Each kind of widget draws its text with a different palette role, and an editable list leaves
// the drawing to its line edit. The Active group is read whatever the widget's state, so BitBtn2,
// which starts disabled, can still be compared with its design colour clPurple.
QColor textColor(QWidget* w)
{
    if (auto* box = qobject_cast<QComboBox*>(w))
        return box->lineEdit()->palette().color(QPalette::Active, QPalette::Text);
    if (qobject_cast<QLineEdit*>(w))
        return w->palette().color(QPalette::Active, QPalette::Text);
    if (qobject_cast<QPushButton*>(w))
        return w->palette().color(QPalette::Active, QPalette::ButtonText);
    return w->palette().color(QPalette::Active, QPalette::WindowText);
}

// Picks the accessor by widget kind; the casts also accept classes derived from these. Any other
// widget gives a null string.
QString shownText(QWidget* w)
{
    if (auto* box = qobject_cast<QComboBox*>(w))
        return box->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    return {};
}

// Design values are for 96 dpi; on other screens they scale in proportion.
int S(int n) { return TForm::scaled(n); }
// Position and size are scaled as four separate lengths, so rounding happens on each of them and
// not on the right and bottom edges.
QRect S(const QRect& r) { return {S(r.x()), S(r.y()), S(r.width()), S(r.height())}; }
QSize S(const QSize& s) { return {S(s.width()), S(s.height())}; }

// What the screen shows at a point of the widget, in device pixels.
QColor pixel(QWidget* w, int x, int y)
{
    // Grabbing renders the widget with its children into an image, so it does not matter whether
    // another window covers it.
    const QImage image = w->grab().toImage();
    const double ratio = image.devicePixelRatio();
    // Converts widget coordinates to image pixels: at a ratio of 1.5 the point (10, 4) reads pixel
    // (15, 6). The clamp keeps a point on the last column or row inside the image.
    return image.pixelColor(qMin(int(x * ratio), image.width() - 1), qMin(int(y * ratio), image.height() - 1));
}

} // namespace

// Each test builds its own ConsoleFixture, so widget state, the recorded library calls and the
// status set for the next open do not carry over from one test to another.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void window();
    void panelsAndBackgrounds();
    void formColourWhereNoPanelIs();
    void resizeWidensOnlyTheLeftColumn();
    void focusOrder();
    void returnAndEscapeInTheFieldsPressNothing();

    void open_data();
    void open();
    void openTwiceDecidesBySecondOutcome();
    void failedOpenAfterSuccessShowsClosed();
    void close();
    void openWithNoPortSelectedAsksForPortZero();
    void portButtonsLeaveThePollAlone();
    void closingTheWindowClosesThePortOnce();
};

// The row's name is the object name by which controls() finds the widget, so it must match
// exactly. Bounds are relative to the parent panel and, like the font height in pixels, are given
// for 96 dpi.
void TestWindow::controls_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("height");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("enabled");

    using namespace Colors;
    const QString mincho = "IPAMincho", pmincho = "IPAPMincho";
    const QColor windowText = clWindowText;
    // Enabled defaults to true because one row alone differs: BitBtn2, the Close button, which has
    // nothing to close at start.
    auto row = [](const char* name, const char* parent, QRect r, const char* text, const QString& family,
                  int h, QColor c, bool bold, bool enabled = true) {
        QTest::newRow(name) << QString(parent) << r << QString(text) << family << h << c << bold << enabled;
    };
    // For rows whose name begins with "Label" only the position in the rectangle is compared; the
    // width and height given here are not used.
    row("Label1", "Panel2", {16, 22, 99, 16}, "UID - 16/16", mincho, 16, windowText, true);
    row("EUID", "Panel2", {134, 16, 275, 27}, "0123456789ABCDEF", mincho, 19, clRed, true);
    row("BitBtn4", "Panel2", {8, 56, 200, 34}, " Continuous Read-A0 ", pmincho, 15, clPurple, true);
    row("BitBtn9", "Panel2", {216, 56, 200, 34}, " Once Read UID-A1", pmincho, 15, clPurple, true);
    // LMesg, LSend and LRece are labels too, but their names do not begin with "Label", so their
    // full size is compared.
    row("LMesg", "Panel3", {120, 16, 289, 24}, " Select COM Port to Open.", mincho, 19, clYellow, true);
    row("COMBox", "Panel3", {14, 13, 95, 27}, "COM1", mincho, 19, clBlue, true);
    row("BitBtn1", "Panel3", {14, 52, 190, 34}, " Open", mincho, 19, clPurple, true);
    row("BitBtn2", "Panel3", {219, 52, 190, 34}, " Close", mincho, 19, clPurple, true, false);
    row("Label5", "Panel7", {16, 22, 108, 16}, "Block Number", mincho, 16, windowText, true);
    row("Label4", "Panel7", {16, 60, 108, 16}, "Data - 32/32", mincho, 16, windowText, true);
    row("BlockBox", "Panel7", {134, 14, 70, 27}, "00", mincho, 19, clBlue, true);
    row("EBlockData", "Panel7", {14, 82, 393, 27}, "0123456789ABCDEF0123456789ABCDEF", mincho, 19, clBlue, true);
    row("BitBtn5", "Panel7", {8, 123, 200, 34}, " Read Block-K0", pmincho, 15, clPurple, true);
    row("BitBtn8", "Panel7", {216, 123, 200, 34}, " Write Block-K1", pmincho, 15, clPurple, true);
    row("Label6", "Panel4", {16, 20, 63, 16}, "Version", mincho, 16, windowText, true);
    row("BitBtn3", "Panel4", {14, 56, 140, 34}, " Version-E1", pmincho, 15, clPurple, true);
    row("EVersion", "Panel4", {90, 14, 219, 27}, " Vx.xx -------", mincho, 19, clBlue, true);
    row("BitBtn10", "Panel4", {166, 56, 140, 34}, " Reset-E2", pmincho, 15, clPurple, true);
    row("Label3", "Panel5", {16, 22, 90, 16}, "Key Sector", mincho, 16, windowText, true);
    row("Label8", "Panel5", {16, 60, 135, 16}, "A,B Key - 12/12", mincho, 16, windowText, true);
    // Key slots are listed from 01, while the block list above starts at 00.
    row("KeyBox", "Panel5", {110, 18, 201, 27}, "01", mincho, 19, clBlue, true);
    row("EKeyData", "Panel5", {14, 82, 149, 27}, "7C41D9A2E05B", mincho, 19, clBlue, true);
    row("BitBtn6", "Panel5", {18, 123, 140, 34}, " Select Key-K2", pmincho, 15, clPurple, true);
    row("BitBtn7", "Panel5", {172, 123, 140, 34}, " Load Key-K3", pmincho, 15, clPurple, true);
    row("BitBtn11", "Panel5", {172, 77, 140, 34}, "Temp.Key-K4", pmincho, 15, clPurple, true);
    row("LSend", "Panel8", {6, 18, 312, 24}, "", mincho, 15, clWhite, false);
    row("LRece", "Panel8", {6, 58, 312, 24}, "", mincho, 15, clWhite, false);
}

void TestWindow::controls()
{
    QFETCH(QString, parent);
    QFETCH(QRect, bounds);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(int, height);
    QFETCH(QColor, color);
    QFETCH(bool, bold);
    QFETCH(bool, enabled);

    ConsoleFixture f;
    // Searches all levels below the form, as the controls sit inside nested panels.
    auto* w = f.form->findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->pos(), S(bounds).topLeft());
    // The plain labels size themselves to their caption in our stand-in face; the rest keep the design's size.
    if (QString(QTest::currentDataTag()).startsWith("Label")) {
        const QFontMetrics metrics(w->font());
        QCOMPARE(w->height(), metrics.height());
        QCOMPARE(w->width(), metrics.horizontalAdvance(text));
    } else {
        QCOMPARE(w->size(), S(bounds).size());
    }
    QCOMPARE(shownText(w), text);
    // QFontInfo reports the face really in use, while the font itself would only repeat the family
    // that was asked for. A missing font therefore fails here.
    QCOMPARE(QFontInfo(w->font()).family(), family);
    // A font whose size was set in points would report -1 here, so this also requires the size to
    // be set in pixels.
    QCOMPARE(w->font().pixelSize(), S(height));
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(textColor(w), color);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestWindow::window()
{
    ConsoleFixture f;
    QCOMPARE(f.form->windowTitle(), QString("KT-904R Demo V3.01 2008/12/23"));
    QCOMPARE(f.form->size(), S(QSize(803, 434)));
    const QRect screen = f.form->screen()->availableGeometry();
    // One pixel of tolerance, because the centre of a rectangle with an even number of pixels
    // falls between two of them and is rounded to one.
    QVERIFY(qAbs(f.form->frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(f.form->frameGeometry().center().y() - screen.center().y()) <= 1);
    // On the device the window covers 803 x 434 pixels at 96 dpi, in proportion elsewhere.
    const double dpi = f.form->logicalDpiX() * f.form->devicePixelRatioF();
    // The logical dpi times the pixel ratio gives the dots per inch of the grabbed image. At 144
    // the width is 803 * 1.5 = 1204.5, rounded to 1205, and the height is 651.
    QCOMPARE(f.form->grab().size(), QSize(qRound(803 * dpi / 96), qRound(434 * dpi / 96)));
    QVERIFY(f.form->Timer1->Enabled());
    QCOMPARE(f.form->Timer1->Interval(), 200);
    for (auto* box : {f.form->COMBox, f.form->BlockBox, f.form->KeyBox})
        QCOMPARE(box->ItemIndex(), 0);
    QCOMPARE(f.form->COMBox->Count(), 8);
    QCOMPARE(f.form->COMBox->Item(7), QString("COM8"));
    QCOMPARE(f.form->BlockBox->Count(), 64);
    // The block list is in hexadecimal and starts at 00, so index and block number agree: the last
    // of 64 entries is 63, shown as 3F.
    QCOMPARE(f.form->BlockBox->Item(0x3F), QString("3F"));
    QCOMPARE(f.form->KeyBox->Count(), 32);
    // The key list starts at 01, so index 31 holds slot 32, which is 20 in hexadecimal.
    QCOMPARE(f.form->KeyBox->Item(31), QString("20"));
    for (auto* b : {f.form->BitBtn1, f.form->BitBtn2, f.form->BitBtn5, f.form->BitBtn8})
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(f.form->BitBtn3->cursor().shape(), Qt::ArrowCursor);
    // Showing the window must neither open nor close a port, nor beep; those calls would be in the
    // log.
    QVERIFY(f.takeLog().isEmpty());
}

void TestWindow::panelsAndBackgrounds()
{
    ConsoleFixture f;
    // The number is 0x7EBAC5 with red in the lowest byte: C5 is 197, BA is 186 and 7E is 126.
    const QColor group = Colors::fromBgr(8305349);
    QCOMPARE(group, QColor(197, 186, 126));
    struct Expect { TPanel* panel; QColor color; };
    const Expect panels[] = {
        {f.form->Panel1, Colors::clMoneyGreen}, {f.form->Panel6, Colors::clMoneyGreen},
        {f.form->Panel2, group}, {f.form->Panel3, group}, {f.form->Panel4, group},
        {f.form->Panel5, group}, {f.form->Panel7, group}, {f.form->Panel8, group},
    };
    for (const Expect& e : panels) {
        // Two pixels in from the left edge is past the bevel, whose corner colours are checked
        // next.
        QCOMPARE(pixel(e.panel, 2, e.panel->height() / 2), e.color);
        // White at the top left and grey at the bottom right make the panel look raised. Swapping
        // the two would make it look sunken.
        QCOMPARE(pixel(e.panel, 0, 0), QColor(Qt::white));
        QCOMPARE(pixel(e.panel, e.panel->width() - 1, e.panel->height() - 1), QColor(128, 128, 128));
    }
    // Points close to a corner are read so that the background is sampled and not a letter of the
    // caption.
    QCOMPARE(pixel(f.form->LMesg, f.form->LMesg->width() - 2, f.form->LMesg->height() - 2), Colors::clTeal);
    QCOMPARE(pixel(f.form->LSend, f.form->LSend->width() - 2, 1), Colors::clNavy);
    QCOMPARE(pixel(f.form->LRece, f.form->LRece->width() - 2, 1), Colors::clNavy);
}

// The two column panels cover the whole form, so its own colour shows only once they are hidden.
// Hiding them hides the group panels inside them as well.
void TestWindow::formColourWhereNoPanelIs()
{
    ConsoleFixture f;
    f.form->Panel1->hide();
    f.form->Panel6->hide();
    QCOMPARE(pixel(f.form.get(), f.form->width() / 2, f.form->height() / 2), Colors::clBtnFace);
}

void TestWindow::resizeWidensOnlyTheLeftColumn()
{
    ConsoleFixture f;
    // The columns meet without a gap: the left one is 452 wide, the right one starts at 452 and is
    // 351 wide, which adds up to the form's 803.
    QCOMPARE(f.form->Panel1->geometry(), S(QRect(0, 0, 452, 434)));
    QCOMPARE(f.form->Panel6->geometry(), S(QRect(452, 0, 351, 434)));
    const int right = S(351);
    // The added 200 and 66 are plain pixels, not scaled, so they appear unchanged in the expected
    // sizes. Both columns take the extra height, the left one all of the extra width, and the
    // right one only moves.
    f.form->resize(S(803) + 200, S(434) + 66);
    QCOMPARE(f.form->Panel1->geometry(), QRect(0, 0, S(452) + 200, S(434) + 66));
    QCOMPARE(f.form->Panel6->geometry(), QRect(S(452) + 200, 0, right, S(434) + 66));
    // Shrinking follows the same rule. The right column keeps its width and the left one gets what
    // remains, 49 pixels, far less than its design width.
    f.form->resize(right + 49, 300);
    QCOMPARE(f.form->Panel6->width(), right);
    QCOMPARE(f.form->Panel1->width(), 49);
}

// Starts on EUID and presses Tab 17 times, once for each expected stop. The last stop is EUID
// again, which shows that the order forms a closed ring.
void TestWindow::focusOrder()
{
    ConsoleFixture f;
    QCOMPARE(QApplication::focusWidget(), f.form->EUID);
    const QStringList expected = {"BitBtn4", "BitBtn9", "COMBox", "BitBtn1", "BlockBox", "EBlockData",
                                  "BitBtn5", "BitBtn8", "BitBtn3", "EVersion", "BitBtn10", "KeyBox",
                                  "EKeyData", "BitBtn6", "BitBtn7", "BitBtn11", "EUID"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The key goes to whichever widget has the focus now, so it has to be looked up again on
        // each turn.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        // An editable list's focus sits in its line edit.
        if (w && qobject_cast<QComboBox*>(w->parentWidget()))
            w = w->parentWidget();
        // A lost focus is recorded as a name of its own, so it shows up in the comparison of the
        // lists.
        visited << (w ? w->objectName() : QString("(none)"));
    }
    // The Close button is disabled at start, so the tab passes it by.
    QCOMPARE(visited, expected);
}

// No button is the window's default, and no field takes these keys as a command.
void TestWindow::returnAndEscapeInTheFieldsPressNothing()
{
    ConsoleFixture f;
    // A marker text: a command that reports its outcome in the message line would overwrite it.
    f.form->LMesg->SetCaption("message");
    for (QWidget* field : std::initializer_list<QWidget*>{f.form->EUID, f.form->EBlockData, f.form->EKeyData,
                                                          f.form->EVersion, f.form->COMBox, f.form->BlockBox,
                                                          f.form->KeyBox}) {
        field->setFocus();
        auto* box = qobject_cast<TComboBox*>(field);
        // An editable list takes its keys through its line edit, so the key presses are sent
        // there.
        QWidget* target = box ? static_cast<QWidget*>(box->lineEdit()) : field;
        const QString before = shownText(field);
        // By default an editable QComboBox can add its text as a new item on Return, so the count
        // and the selected index are compared as well as the text.
        const int count = box ? box->Count() : 0;
        const int index = box ? box->ItemIndex() : 0;
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(shownText(field), before);
        if (box) {
            QCOMPARE(box->Count(), count);
            QCOMPARE(box->ItemIndex(), index);
        }
        QWidget* focus = QApplication::focusWidget();
        // For a list the focus is in the line edit inside it, so a descendant of the field counts
        // too.
        QVERIFY(focus == field || field->isAncestorOf(focus));
    }
    QVERIFY(f.takeLog().isEmpty());
    QCOMPARE(f.form->LMesg->Caption(), QString("message"));
    // Escape must not dismiss the window, as it would a QDialog.
    QVERIFY(f.form->isVisible());
}

// The port is the index in the list, counted from zero, and the status is what the library's open
// call will return. Zero means failure and any other value success.
void TestWindow::open_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closeEnabled");
    QTest::addColumn<QColor>("listColor");
    QTest::newRow("COM1 opens") << 0 << 1 << " COM Open Success !!" << true << Colors::clRed;
    // A negative status still counts as open, so a test for greater than zero would be wrong here.
    QTest::newRow("COM8 opens, any nonzero") << 7 << -5 << " COM Open Success !!" << true << Colors::clRed;
    // The low byte of 256 is zero, so a status cut down to eight bits would look like a failure.
    QTest::newRow("COM3 opens, 256") << 2 << 256 << " COM Open Success !!" << true << Colors::clRed;
    // Only the top bit is set in this value, so it would be lost if the sign bit were dropped.
    QTest::newRow("COM4 opens, INT32_MIN") << 3 << std::numeric_limits<int>::min() << " COM Open Success !!" << true << Colors::clRed;
    QTest::newRow("COM2 fails") << 1 << 0 << " COM Open Failed !!" << false << Colors::clBlack;
}

void TestWindow::open()
{
    QFETCH(int, port);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, closeEnabled);
    QFETCH(QColor, listColor);

    ConsoleFixture f;
    f.form->COMBox->SetItemIndex(port);
    // Has to be set before the click, because the open call is made while the click is handled.
    f.reader().openStatus = status;
    f.click(f.form->BitBtn1);
    // The port is closed before it is opened, even though none was open yet. The port number is
    // the list index plus one: index 7 asks for CommOpen(0,8).
    QCOMPARE(f.takeLog(), QStringList({"SystemBeep()", "CommClose(0)", QString("CommOpen(0,%1)").arg(port + 1)}));
    QCOMPARE(f.form->LMesg->Caption(), message);
    QCOMPARE(f.form->BitBtn2->Enabled(), closeEnabled);
    QCOMPARE(f.form->COMBox->FontColor(), listColor);
    QCOMPARE(QApplication::focusWidget(), f.form->BitBtn1);
    // Opening is not a reader command, so both the sent and the received line stay empty.
    QCOMPARE(f.form->LSend->Caption(), QString());
    QCOMPARE(f.form->LRece->Caption(), QString());
}

void TestWindow::openTwiceDecidesBySecondOutcome()
{
    ConsoleFixture f;
    f.click(f.form->BitBtn1);
    // The first open used the fixture's preset status; from here on opening fails.
    f.reader().openStatus = 0;
    // Drops the calls of the first open, so that the comparison below sees the second one alone.
    f.takeLog();
    f.click(f.form->BitBtn1);
    QCOMPARE(f.takeLog(), QStringList({"SystemBeep()", "CommClose(0)", "CommOpen(0,1)"}));
    QCOMPARE(f.form->LMesg->Caption(), QString(" COM Open Failed !!"));
    QVERIFY(!f.form->BitBtn2->Enabled());
}

// Opening another port closes the current one first. If the new one then fails, nothing is open,
// and the window must not go on showing the earlier success: Close is disabled and the list turns
// black again.
void TestWindow::failedOpenAfterSuccessShowsClosed()
{
    ConsoleFixture f;
    f.form->COMBox->SetItemIndex(2);
    f.click(f.form->BitBtn1);
    QVERIFY(f.form->BitBtn2->Enabled());
    f.form->COMBox->SetItemIndex(3);
    f.reader().openStatus = 0;
    f.click(f.form->BitBtn1);
    // Both attempts are in one log. List indexes 2 and 3 become ports 3 and 4, and each open is
    // preceded by its own close.
    QCOMPARE(f.takeLog(), QStringList({"SystemBeep()", "CommClose(0)", "CommOpen(0,3)",
                                       "SystemBeep()", "CommClose(0)", "CommOpen(0,4)"}));
    QVERIFY(!f.form->BitBtn2->Enabled());
    QCOMPARE(f.form->COMBox->FontColor(), Colors::clBlack);
}

void TestWindow::close()
{
    ConsoleFixture f;
    f.click(f.form->BitBtn1);
    f.takeLog();
    f.click(f.form->BitBtn2);
    // Closing makes a single library call and, unlike opening, no beep.
    QCOMPARE(f.takeLog(), QStringList({"CommClose(0)"}));
    QVERIFY(!f.form->BitBtn2->Enabled());
    QCOMPARE(f.form->COMBox->FontColor(), Colors::clBlack);
    // This text ends in " !!", whereas the one shown at start ends in a full stop.
    QCOMPARE(f.form->LMesg->Caption(), QString(" Select COM Port to Open !!"));
    // The Close button has just been disabled and cannot keep the focus, so it moves to Open.
    QCOMPARE(QApplication::focusWidget(), f.form->BitBtn1);
}

void TestWindow::openWithNoPortSelectedAsksForPortZero()
{
    ConsoleFixture f;
    // The typed text matches no entry, which leaves the list without a selection.
    f.retype(f.form->COMBox, "X");
    QCOMPARE(f.form->COMBox->ItemIndex(), -1);
    f.reader().openStatus = 0;
    f.click(f.form->BitBtn1);
    // The usual index plus one applies here too: -1 + 1 gives port 0. The request still reaches
    // the library, and its zero status produces the failure message.
    QCOMPARE(f.takeLog(), QStringList({"SystemBeep()", "CommClose(0)", "CommOpen(0,0)"}));
    QCOMPARE(f.form->LMesg->Caption(), QString(" COM Open Failed !!"));
}

// The poll timer runs from the start. Opening and closing leave it running, and once a reader
// command has stopped it, opening does not start it again.
void TestWindow::portButtonsLeaveThePollAlone()
{
    ConsoleFixture f;
    f.click(f.form->BitBtn1);
    QVERIFY(f.form->Timer1->Enabled());
    f.click(f.form->BitBtn2);
    QVERIFY(f.form->Timer1->Enabled());
    f.click(f.form->BitBtn9); // any command stops it
    QVERIFY(!f.form->Timer1->Enabled());
    f.click(f.form->BitBtn1);
    QVERIFY(!f.form->Timer1->Enabled());
}

void TestWindow::closingTheWindowClosesThePortOnce()
{
    ConsoleFixture f;
    // The close call is made even though no port was opened in this test.
    QVERIFY(f.form->close());
    // The form goes before the log is read, so that a second close made by its destructor would be
    // seen.
    f.form.reset(); // destroying the window closes nothing more
    QCOMPARE(f.takeLog(), QStringList({"CommClose(0)"}));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
