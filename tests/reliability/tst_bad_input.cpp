// Bad input at the console, against the real library and the simulator: every text an operator
// can leave in a field that is sent (block data, key, the block, slot and port lists), each with
// the button that sends it. Each must fail clearly, with the reason on the received line, and put
// nothing on the line; the sanitizer build runs the same table for overruns.

#include "fonts.h"
#include "sim_console.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>

using kt904r::test::SimProcess;

namespace {

class Rig : public kt904r::test::SimConsole {
public:
    Rig() { opened = open(); }

    // Requests the simulator has seen, well formed or not: anything on the line moves it.
    QString lineCounters()
    {
        const auto stats = sim.stats();
        if (!stats.count("requests") || !stats.count("bad-frames"))
            return "no stats";
        return QString("requests=%1 bad-frames=%2").arg(stats.at("requests")).arg(stats.at("bad-frames"));
    }

    bool opened = false;
};

// Typing where the field's limit lets the operator type it; the program's text otherwise.
void enter(QWidget* field, const QString& text, bool typed)
{
    if (typed) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(field, c.toLatin1());
            else // a key with no ASCII code, as a keyboard layout would send it
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    } else if (auto* edit = qobject_cast<TEdit*>(field)) {
        edit->SetText(text);
    } else if (auto* box = qobject_cast<TComboBox*>(field)) {
        box->SetItemIndex(-1);
        box->lineEdit()->setText(text);
    }
}

QString lastReceived()
{
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    int32_t scratch = 0;
    CommGetReturnData(0, &scratch, cmd, data);
    return QString::fromLatin1(data);
}

struct Sender {
    const char* field;
    int limit; // typed characters; 0: none
    const char* button;
    const char* message;   // on the message line; empty: unchanged
    const char* reason;    // on the received line; empty: unchanged
    const char* exception; // shown instead of the message line, when the handler cannot go on
};

const Sender kSenders[] = {
    {"EBlockData", 32, "BitBtn8", " Write Block - Fail !", "Bad block data", ""},
    {"EKeyData", 12, "BitBtn7", " Load Key - Fail !", "Bad key", ""},
    {"EKeyData", 12, "BitBtn11", " Temp. Key - Fail !", "Bad key", ""},
    {"BlockBox", 2, "BitBtn5", " Read Block - Fail !", "Bad block", ""},
    {"BlockBox", 2, "BitBtn8", " Write Block - Fail !", "Bad block", ""},
    {"KeyBox", 0, "BitBtn6", " Select Key - Fail !", "Bad slot", ""},
    // With no slot picked, the list itself refuses to remember the key (the list's index error).
    {"KeyBox", 0, "BitBtn7", "", "", "List index out of bounds (-1)"},
    {"KeyBox", 0, "BitBtn11", "", "", "List index out of bounds (-1)"},
    // The console shows no reason for a failed open; the library gives it to CommGetReturnData.
    {"COMBox", 0, "BitBtn1", " COM Open Failed !!", "", ""},
    // The UID field is never sent: nothing may react to what is typed there.
    {"EUID", 16, "", "", "", ""},
};

QString repeated(const QString& unit, int size)
{
    QString text;
    while (text.size() < size)
        text += unit;
    return text.left(size);
}

// Texts that no item of the list matches, and that no field accepts: by kind of field.
QList<QPair<QString, QString>> badTexts(const QString& field, int limit)
{
    const bool list = field.endsWith("Box");
    const int digits = limit > 2 ? limit : 16;
    QList<QPair<QString, QString>> texts;
    texts << qMakePair(QString("empty"), QString());
    if (list) {
        texts << qMakePair(QString("non-hex"), QString("X"))
              << qMakePair(QString("sign"), QString("-1"));
        if (field == "BlockBox")
            texts << qMakePair(QString("past the last block"), QString("40"));
        if (field == "KeyBox")
            texts << qMakePair(QString("slot zero"), QString("00")) << qMakePair(QString("past the last slot"), QString("21"));
        if (field == "COMBox")
            texts << qMakePair(QString("no such port"), QString("COM9")) << qMakePair(QString("port zero"), QString("COM0"));
        texts << qMakePair(QString("over-long"), field == "COMBox" ? QString("COM12") : QString("011"));
    } else {
        texts << qMakePair(QString("short"), QString("0123"))
              << qMakePair(QString("non-hex"), repeated("0123456789ABCDEF", digits - 1) + "G")
              << qMakePair(QString("spaces"), " " + repeated("0123456789ABCDEF", digits - 1))
              << qMakePair(QString("non-ASCII"), repeated(QString::fromLatin1("\xE9\xDF"), digits))
              << qMakePair(QString("over-long"), repeated("0123456789ABCDEF", digits + 1));
    }
    texts << qMakePair(QString("101 characters"), (field == "COMBox" ? QString("COM1") : QString()) + repeated("0123456789ABCDEF", field == "COMBox" ? 97 : 101))
          << qMakePair(QString("300 characters"), repeated("0123456789ABCDEF", 300));
    return texts;
}

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failsClearlyAndSendsNothing_data();
    void failsClearlyAndSendsNothing();
};

void TestBadInput::initTestCase()
{
    installFontSubstitutes();
}

void TestBadInput::failsClearlyAndSendsNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("exception");
    for (const Sender& s : kSenders) {
        for (const auto& [name, text] : badTexts(s.field, s.limit)) {
            const bool typed = s.limit == 0 || text.size() <= s.limit;
            QTest::addRow("%s %s via %s", s.field, qPrintable(name), *s.button ? s.button : "nothing")
                << QString(s.field) << QString(s.button) << text << typed << QString(s.message) << QString(s.reason)
                << QString(s.exception);
        }
    }
}

void TestBadInput::failsClearlyAndSendsNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, exception);

    Rig r;
    QVERIFY2(r.opened, r.sim.error().c_str());
    // Valid neighbours, so that only the field under test is wrong.
    enter(r.form->BlockBox, "05", true);
    enter(r.form->KeyBox, "02", true);
    enter(r.form->EKeyData, "FFFFFFFFFFFF", true);
    QWidget* input = r.form->findChild<QWidget*>(field);
    QVERIFY(input);
    enter(input, text, typed);
    const auto* box = qobject_cast<TComboBox*>(input);
    QCOMPARE(box ? box->Text() : qobject_cast<TEdit*>(input)->Text(), text);
    if (field == "BlockBox" || field == "KeyBox" || field == "COMBox")
        QCOMPARE(qobject_cast<TComboBox*>(input)->ItemIndex(), -1);

    r.form->LMesg->SetCaption("before");
    r.form->LRece->SetCaption("before");
    const QString counters = r.lineCounters();
    if (!button.isEmpty())
        QTest::mouseClick(r.form->findChild<QWidget*>(button), Qt::LeftButton);

    QCOMPARE(r.lineCounters(), counters);
    QCOMPARE(r.form->LMesg->Caption(), message.isEmpty() ? QString("before") : message);
    QCOMPARE(r.form->LRece->Caption(), reason.isEmpty() ? QString("before") : reason);
    QCOMPARE(r.errors, exception.isEmpty() ? QStringList() : QStringList{exception});
    if (field == "COMBox")
        QCOMPARE(lastReceived(), QString("No such port"));
    if (field == "EUID")
        QCOMPARE(r.form->Label1->Caption(), QString("UID - %1/16").arg(r.form->EUID->Text().size()));
}

QTEST_MAIN(TestBadInput)
#include "tst_bad_input.moc"
