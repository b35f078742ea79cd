// Every reader command as the operator meets it: the calls made, the report,
// the fields filled from the reply, the poll and the key list's memory.

#include "console_fixture.h"

#include <limits>

namespace {

// One row for each command button, with what the log, the message line and the poll timer must
// show after a click. The button is a pointer to member because each test builds its own form; it
// is resolved with form.get()->*button.
struct Command {
    const char* name;
    TBitBtn* TFrmMain::*button;
    const char* call;   // the command's own call as the log shows it
    const char* label;
    bool buzzes;        // on success
    bool polls;         // on success
};

// The data functions below name these rows by index (1 is OnceRead, 2 ReadBlock, 5 LoadKey, 6
// TempKey, 7 Version), so a new row belongs at the end. The arguments and texts in the calls are
// those of an untouched form: first block, slot 1 and the form's own data and key.
const Command commands[] = {
    {"ContinueRead", &TFrmMain::BitBtn4, "CommTagIDAutoGet(0)", "Continue Read", false, true},
    {"OnceRead", &TFrmMain::BitBtn9, "CommTagIDGet(0,1)", "Once Read", true, false},
    {"ReadBlock", &TFrmMain::BitBtn5, "CommReadBlock(0,0)", "Read Block", true, false},
    {"WriteBlock", &TFrmMain::BitBtn8, "CommWriteBlock(0,0) \"0123456789ABCDEF0123456789ABCDEF\"", "Write Block", true, false},
    {"SelectKey", &TFrmMain::BitBtn6, "CommSelectKey(0,1)", "Select Key", true, false},
    {"LoadKey", &TFrmMain::BitBtn7, "CommLoadKey(0,1) \"7C41D9A2E05B\"", "Load Key", true, false},
    {"TempKey", &TFrmMain::BitBtn11, "CommTempKey(0,1) \"7C41D9A2E05B\"", "Temp. Key", true, false},
    {"Version", &TFrmMain::BitBtn3, "CommVersion(0)", "Version", true, false},
    {"Reset", &TFrmMain::BitBtn10, "CommReset(0)", "Reset", true, false},
};

// Cuts the logged form down to the name used for scripting: "CommReadBlock(0,0)" gives
// "CommReadBlock". Without a bracket, find returns npos and the whole string comes back.
std::string opOf(const char* call)
{
    const std::string s(call);
    return s.substr(0, s.find('('));
}

// Appends whole pieces and then cuts: 16 characters repeated to 21 grow to 32 and are trimmed. The
// piece must not be empty, or the loop would never end.
QString repeated(const QString& piece, int length)
{
    QString s;
    while (s.size() < length)
        s += piece;
    return s.left(length);
}

} // namespace

// Each test makes its own ConsoleFixture, which resets the scripted reader, the global buffers and
// IdleCount, so the tests do not depend on their order.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void everyCommand_data();
    void everyCommand();
    void aFailedCommandStopsARunningPoll();
    void windowWhileTheCallRuns_data();
    void windowWhileTheCallRuns();
    void resultsComeFromTheExchangeNotTheCall_data();
    void resultsComeFromTheExchangeNotTheCall();

    void receivedText_data();
    void receivedText();
    void failedReadsLeaveTheFieldEmpty();

    void pollFrame_data();
    void pollFrame();
    void pollCountdownClearsOnce();
    void firstEmptyPollAfterStartClears();
    void restartKeepsTheCountdown();
    void countdownNeverWraps();
    void pollRunsFromStartWithoutAPort();

    void untouchedBuffersShowWhatTheyHeld();
    void typedLengthsAndCounters();
    void overLongBlockReadIsWrittenWhole();
    void copiesStayInsideTheBuffer();
    void noBlockSelectedSendsMinusOne();

    void pickingABareSlotEmptiesTheKey();
    void loadedKeyComesBackWhenTheSlotIsPicked_data();
    void loadedKeyComesBackWhenTheSlotIsPicked();
    void reloadReplacesOnlyTheKey();
    void failedLoadKeepsTheEntry();
    void selectKeySendsTheSlotOnly();
    void focusStaysOnTheKeyButton();
    void noSlotSelected();
};

void TestCommands::everyCommand_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("status");
    // Any nonzero status is success, whichever of its bits are set.
    const struct { const char* name; int32_t status; } statuses[] = {
        {"succeeds", 1}, {"fails", 0}, {"-1", -1}, {"256", 256},
        {"INT32_MIN", std::numeric_limits<int32_t>::min()},
    };
    for (int i = 0; i < int(std::size(commands)); ++i) {
        for (const auto& s : statuses)
            QTest::addRow("%s %s", commands[i].name, s.name) << i << s.status;
    }
}

// Runs every row of `commands` against each status and compares the whole log, so an extra,
// missing or misplaced reader call fails the test.
void TestCommands::everyCommand()
{
    QFETCH(int, command);
    QFETCH(int, status);
    const Command& c = commands[command];

    ConsoleFixture f;
    // The poll has to be running beforehand; otherwise the check at the end could not show that a
    // command stopped it.
    QVERIFY(f.form->Timer1->Enabled());
    f.reader().script(opOf(c.call), {status, "K9 3F", "reply text", std::nullopt});
    f.click(f.form.get()->*c.button);

    // The exchange is fetched after a failure as well; only the buzzer depends on success.
    QStringList expected = {c.call, "CommGetReturnData(0,1)"};
    const bool success = status != 0;
    if (success && c.buzzes)
        expected << "CommBuzzerBeep(0)";
    QCOMPARE(f.takeLog(), expected);
    QCOMPARE(f.form->LMesg->Caption(), QString(" %1 - %2").arg(c.label, success ? "Success !" : "Fail !"));
    QCOMPARE(f.form->LSend->Caption(), QString("K9 3F"));
    // A successful Reset puts its own text on the received line in place of the reply; a failed
    // one shows the reply like the other commands.
    const bool resetSucceeded = success && QString(c.name) == "Reset";
    QCOMPARE(f.form->LRece->Caption(), resetSucceeded ? QString("Reset - Success !") : QString("reply text"));
    // Continue Read is the one command that leaves the poll running, and only when it succeeds.
    // The others stop it whatever their status.
    QCOMPARE(f.form->Timer1->Enabled(), success && c.polls);
    QVERIFY(f.shownErrors.isEmpty());
}

void TestCommands::aFailedCommandStopsARunningPoll()
{
    ConsoleFixture f;
    f.click(f.form->BitBtn4);
    QVERIFY(f.form->Timer1->Enabled());
    // Scripted after the first click, which therefore got the default success and left the poll
    // running; this failure answers the second click.
    f.reader().script("CommTagIDAutoGet", {0, "A0", "No reply", std::nullopt});
    f.click(f.form->BitBtn4);
    QVERIFY(!f.form->Timer1->Enabled());
    QCOMPARE(f.form->EUID->Text(), QString());
}

// Before the library is called, the read commands have already emptied their field and its
// counter, and the key commands have already put the key into the list entry. An empty EUID joined
// with its label gives " | UID - 0/16".
void TestCommands::windowWhileTheCallRuns_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QStringList>("watched");
    QTest::addColumn<QString>("shown");
    const QStringList uid = {"EUID", "Label1"}, block = {"EBlockData", "Label4"};
    QTest::newRow("ContinueRead") << 0 << uid << " | UID - 0/16";
    QTest::newRow("OnceRead") << 1 << uid << " | UID - 0/16";
    QTest::newRow("ReadBlock") << 2 << block << " | Data - 0/32";
    QTest::newRow("LoadKey") << 5 << QStringList{"KeyBox"} << "01-7C41D9A2E05B";
    QTest::newRow("TempKey") << 6 << QStringList{"KeyBox"} << "01-7C41D9A2E05B";
    QTest::newRow("Version") << 7 << QStringList{"EVersion"} << "";
}

// What the window shows while the library works on the command.
void TestCommands::windowWhileTheCallRuns()
{
    QFETCH(int, command);
    QFETCH(QStringList, watched);
    QFETCH(QString, shown);
    const Command& c = commands[command];

    ConsoleFixture f;
    // Called from inside the reader's record(), while the click handler is still waiting for the
    // command to return.
    f.reader().observe = [&] {
        QStringList texts;
        for (const QString& name : watched) {
            QWidget* w = f.form->findChild<QWidget*>(name);
            if (auto* edit = qobject_cast<TEdit*>(w))
                texts << edit->Text();
            else if (auto* label = qobject_cast<TLabel*>(w))
                texts << label->Caption();
            else if (auto* box = qobject_cast<TComboBox*>(w))
                texts << box->Text();
        }
        return texts.join(" | ").toStdString();
    };
    f.click(f.form.get()->*c.button);
    // CommGetReturnData and the buzzer are observed too, so the snapshot is taken from the
    // command's own call.
    const auto calls = f.reader().callsOf(opOf(c.call));
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(QString::fromStdString(calls[0].shown), shown);
}

// The fields drop the reply's prefix: one character for the UID, four for block data. The version
// keeps its whole text and gains a leading space.
void TestCommands::resultsComeFromTheExchangeNotTheCall_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("shown");
    QTest::newRow("OnceRead") << 1 << "EUID" << "A0011223344556677" << "0011223344556677";
    QTest::newRow("ReadBlock") << 2 << "EBlockData" << "K00500112233445566778899AABBCCDDEEFF"
                               << "00112233445566778899AABBCCDDEEFF";
    QTest::newRow("Version") << 7 << "EVersion" << "KT-904R V3.01" << " KT-904R V3.01";
}

// The call's own buffer holds something else: only the exchange counts.
void TestCommands::resultsComeFromTheExchangeNotTheCall()
{
    QFETCH(int, command);
    QFETCH(QString, field);
    QFETCH(QString, received);
    QFETCH(QString, shown);
    const Command& c = commands[command];

    ConsoleFixture f;
    // The last value is written into the passed buffer during the call. It is long enough to fill
    // a field, so a handler that read the buffer before fetching the exchange would show it.
    f.reader().script(opOf(c.call), {1, "X", received.toStdString(), std::string("Xwritten-during-the-call-0123456789")});
    f.click(f.form.get()->*c.button);
    QCOMPARE(f.form->findChild<TEdit*>(field)->Text(), shown);
}

// Both reads need more than 10 characters before they fill the field. Ten leave it empty; eleven
// give 10 characters of UID or 7 of block data, after the prefix is dropped. Longer replies are
// not cut, so a counter can pass its own limit, as in 19/16. The version has no minimum, and an
// empty reply shows as one space.
void TestCommands::receivedText_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("counter");

    const QString uid = "0123456789ABCDEF", block = "00112233445566778899AABBCCDDEEFF";
    QTest::newRow("once, empty") << 1 << "" << "" << "UID - 0/16";
    QTest::newRow("once, 10 characters") << 1 << "A123456789" << "" << "UID - 0/16";
    QTest::newRow("once, 11 characters") << 1 << "A1234567890" << "1234567890" << "UID - 10/16";
    QTest::newRow("once, 17 characters") << 1 << "A" + uid << uid << "UID - 16/16";
    QTest::newRow("once, 20 characters") << 1 << "A" + uid + "XYZ" << uid + "XYZ" << "UID - 19/16";
    QTest::newRow("block, 11 characters") << 2 << "K0051234567" << "1234567" << "Data - 7/32";
    QTest::newRow("block, exactly 10") << 2 << "K005123456" << "" << "Data - 0/32";
    QTest::newRow("block, 36 characters") << 2 << "K005" + block << block << "Data - 32/32";
    QTest::newRow("block, 44 characters") << 2 << "K005" + block + "01234567" << block + "01234567" << "Data - 40/32";
    QTest::newRow("version, empty") << 7 << "" << " " << "";
    QTest::newRow("version") << 7 << "KT-904R V3.01" << " KT-904R V3.01" << "";
}

void TestCommands::receivedText()
{
    QFETCH(int, command);
    QFETCH(QString, received);
    QFETCH(QString, field);
    QFETCH(QString, counter);
    const Command& c = commands[command];

    ConsoleFixture f;
    f.reader().script(opOf(c.call), {1, "X", received.toStdString(), std::nullopt});
    f.click(f.form.get()->*c.button);
    // A reply too short to use still counts as success, because the buzzer follows the status and
    // not the text.
    QCOMPARE(f.takeLog().last(), QString("CommBuzzerBeep(0)"));
    // The numbers are rows of `commands`: 1 is OnceRead, 2 is ReadBlock, and what remains is
    // Version, which has no counter to check.
    if (command == 1) {
        QCOMPARE(f.form->EUID->Text(), field);
        QCOMPARE(f.form->Label1->Caption(), counter);
    } else if (command == 2) {
        QCOMPARE(f.form->EBlockData->Text(), field);
        QCOMPARE(f.form->Label4->Caption(), counter);
    } else {
        QCOMPARE(f.form->EVersion->Text(), field);
    }
}

void TestCommands::failedReadsLeaveTheFieldEmpty()
{
    ConsoleFixture f;
    // With 37 characters the reply passes the length checks, so only the status of 0 can keep the
    // fields empty.
    const std::string longText = "A0123456789ABCDEF0123456789ABCDEF0123";
    for (const char* op : {"CommTagIDGet", "CommReadBlock", "CommVersion"})
        f.reader().script(op, {0, "X", longText, std::nullopt});
    f.click(f.form->BitBtn9);
    f.click(f.form->BitBtn5);
    f.click(f.form->BitBtn3);
    QCOMPARE(f.form->EUID->Text(), QString());
    QCOMPARE(f.form->Label1->Caption(), QString("UID - 0/16"));
    QCOMPARE(f.form->EBlockData->Text(), QString());
    QCOMPARE(f.form->Label4->Caption(), QString("Data - 0/32"));
    QCOMPARE(f.form->EVersion->Text(), QString());
    QVERIFY(!f.takeLog().contains("CommBuzzerBeep(0)"));
}

// Unlike the reply to Once Read, a polled frame must have exactly 17 characters: one prefix
// character and 16 of UID. One more or one fewer leaves the field empty.
void TestCommands::pollFrame_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("uid");
    QTest::newRow("17 characters") << "T0123456789ABCDEF" << "0123456789ABCDEF";
    QTest::newRow("16 characters") << "0123456789ABCDEF" << "";
    QTest::newRow("18 characters") << "T0123456789ABCDEF0" << "";
    QTest::newRow("empty") << "" << "";
}

void TestCommands::pollFrame()
{
    QFETCH(QString, data);
    QFETCH(QString, uid);
    ConsoleFixture f;
    f.form->LMesg->SetCaption("before");
    f.reader().recordReads = true;
    f.reader().queueFrame({"A0", data.toStdString()});
    // Calling the handler directly gives exactly one poll, without waiting for the timer.
    f.form->Timer1Timer();
    QCOMPARE(f.takeLog(), QStringList({"CommRead(0,1)"}));
    QCOMPARE(f.form->LRece->Caption(), "A0 " + data);
    QCOMPARE(f.form->EUID->Text(), uid);
    QCOMPARE(f.form->Label1->Caption(), QString("UID - %1/16").arg(uid.size()));
    // Any frame sets the countdown back to 5, even one whose data is empty or has the wrong
    // length.
    QCOMPARE(IdleCount, 5);
    QCOMPARE(f.form->LMesg->Caption(), QString("before"));
    QCOMPARE(f.form->LSend->Caption(), QString());
    QVERIFY(f.form->Timer1->Enabled());
}

// A frame sets IdleCount to 5. Four empty polls bring it to 1 with the line still shown, and the
// fifth reaches 0 and clears it. The count then goes on below zero, 20 further polls giving -20,
// and the line is not cleared again because that happens only on reaching 0.
void TestCommands::pollCountdownClearsOnce()
{
    ConsoleFixture f;
    f.reader().queueFrame({"A0", "T0123456789ABCDEF"});
    f.form->Timer1Timer();
    for (int i = 1; i <= 4; ++i) {
        f.form->Timer1Timer();
        QCOMPARE(f.form->LRece->Caption(), QString("A0 T0123456789ABCDEF"));
    }
    f.form->Timer1Timer();
    QCOMPARE(f.form->LRece->Caption(), QString());
    QCOMPARE(f.form->EUID->Text(), QString("0123456789ABCDEF")); // only the received line clears
    f.form->LRece->SetCaption("kept");
    for (int i = 0; i < 20; ++i)
        f.form->Timer1Timer();
    QCOMPARE(f.form->LRece->Caption(), QString("kept"));
    QCOMPARE(IdleCount, -20);
}

void TestCommands::firstEmptyPollAfterStartClears()
{
    ConsoleFixture f;
    // Set again here because the fixture ran the event loop while waiting for the window, so the
    // real timer may already have counted down.
    IdleCount = 1;
    f.form->LRece->SetCaption("x");
    f.form->Timer1Timer();
    QCOMPARE(f.form->LRece->Caption(), QString());
    QCOMPARE(IdleCount, 0);
}

// Stopping and restarting the poll leaves IdleCount where it was. The frame sets 5 and two empty
// polls make it 3; after the restart, three more empty polls reach 0 and clear the line, although
// it now holds the newer reply "A0 OK".
void TestCommands::restartKeepsTheCountdown()
{
    ConsoleFixture f;
    f.reader().queueFrame({"A0", "T0123456789ABCDEF"});
    f.form->Timer1Timer();
    f.form->Timer1Timer();
    f.form->Timer1Timer();
    QCOMPARE(IdleCount, 3);
    f.click(f.form->BitBtn5);
    QVERIFY(!f.form->Timer1->Enabled());
    f.reader().script("CommTagIDAutoGet", {1, "A0", "A0 OK", std::nullopt});
    f.click(f.form->BitBtn4);
    QVERIFY(f.form->Timer1->Enabled());
    QCOMPARE(IdleCount, 3);
    f.form->Timer1Timer();
    f.form->Timer1Timer();
    QCOMPARE(f.form->LRece->Caption(), QString("A0 OK"));
    f.form->Timer1Timer();
    QCOMPARE(f.form->LRece->Caption(), QString());
}

// The first poll moves the count from the minimum plus one to the minimum, and the second must
// leave it there. Another decrement would be signed overflow, which is undefined.
void TestCommands::countdownNeverWraps()
{
    ConsoleFixture f;
    IdleCount = std::numeric_limits<int32_t>::min() + 1;
    f.form->LRece->SetCaption("kept");
    f.form->Timer1Timer();
    f.form->Timer1Timer();
    QCOMPARE(IdleCount, std::numeric_limits<int32_t>::min());
    QCOMPARE(f.form->LRece->Caption(), QString("kept"));
}

void TestCommands::pollRunsFromStartWithoutAPort()
{
    ConsoleFixture f;
    const int before = f.reader().readCount;
    // readCount grows even while reads are not logged. Waiting for two more shows that the timer
    // repeats and did not merely fire once.
    QTRY_VERIFY_WITH_TIMEOUT(f.reader().readCount >= before + 2, 5000);
    QVERIFY(f.reader().callsOf("CommOpen").empty());
}

// With touchBuffers off, the labels show what the console itself left in the buffers. The command
// buffer is still zeroed from the fixture, while the data buffer holds the block or key copied for
// the last command that sent one.
void TestCommands::untouchedBuffersShowWhatTheyHeld()
{
    ConsoleFixture f;
    f.reader().touchBuffers = false;
    f.click(f.form->BitBtn8);
    QCOMPARE(f.form->LSend->Caption(), QString());
    QCOMPARE(f.form->LRece->Caption(), QString("0123456789ABCDEF0123456789ABCDEF"));
    f.click(f.form->BitBtn7);
    QCOMPARE(f.form->LRece->Caption(), QString("7C41D9A2E05B"));
    f.click(f.form->BitBtn6); // nothing copied: the previous text stays
    QCOMPARE(f.form->LRece->Caption(), QString("7C41D9A2E05B"));
    QCOMPARE(f.form->LMesg->Caption(), QString(" Select Key - Success !"));
}

void TestCommands::typedLengthsAndCounters()
{
    ConsoleFixture f;
    struct Field { TEdit* edit; TLabel* counter; QString format; int limit; };
    const Field fields[] = {
        {f.form->EUID, f.form->Label1, "UID - %1/16", 16},
        {f.form->EBlockData, f.form->Label4, "Data - %1/32", 32},
        {f.form->EKeyData, f.form->Label8, "A,B Key - %1/12", 12},
    };
    // For the UID, 21 typed characters stop at 16 and the counter reads 16/16; one Backspace makes
    // it 15/16.
    for (const Field& field : fields) {
        f.retype(field.edit, "12");
        QCOMPARE(field.counter->Caption(), field.format.arg(2));
        f.retype(field.edit, repeated("0123456789ABCDEF", field.limit + 5));
        QCOMPARE(field.edit->Text().size(), field.limit);
        QCOMPARE(field.counter->Caption(), field.format.arg(field.limit));
        QTest::keyClick(field.edit, Qt::Key_Backspace);
        QCOMPARE(field.counter->Caption(), field.format.arg(field.limit - 1));
    }
    f.retype(f.form->EVersion, repeated("V", 150));
    QCOMPARE(f.form->EVersion->Text().size(), 150);
    // Editing the fields makes no reader call of any kind.
    QVERIFY(f.takeLog().isEmpty());
}

// The limit of 32 applies to typing, not to text set from a reply. The 44 received characters lose
// their prefix of four, and the remaining 40 are shown and written back uncut.
void TestCommands::overLongBlockReadIsWrittenWhole()
{
    ConsoleFixture f;
    const QString data = repeated("0123456789ABCDEF", 40);
    f.reader().script("CommReadBlock", {1, "K0 00", ("K000" + data).toStdString(), std::nullopt});
    f.click(f.form->BitBtn5);
    QCOMPARE(f.form->EBlockData->Text(), data);
    QCOMPARE(f.form->Label4->Caption(), QString("Data - 40/32"));
    QTest::keyClick(f.form->EBlockData, Qt::Key_End);
    QTest::keyClicks(f.form->EBlockData, "Z");
    QCOMPARE(f.form->EBlockData->Text(), data); // typing cannot lengthen it
    // Discards the calls of the read, so that the first entry afterwards is the write.
    f.takeLog();
    f.click(f.form->BitBtn8);
    QCOMPARE(f.takeLog().first(), "CommWriteBlock(0,0) \"" + data + "\"");
}

void TestCommands::copiesStayInsideTheBuffer()
{
    ConsoleFixture f;
    const QString huge = repeated("0123456789ABCDEF", 300);
    // SetText gets past the typing limit, so the copy into the shared buffer is what has to cut
    // the 300 characters; the first 101 reach the library.
    f.form->EBlockData->SetText(huge);
    f.form->EKeyData->SetText(huge);
    f.click(f.form->BitBtn8);
    f.click(f.form->BitBtn7);
    const auto writes = f.reader().callsOf("CommWriteBlock");
    const auto loads = f.reader().callsOf("CommLoadKey");
    QCOMPARE(writes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(writes[0].text), huge.left(101));
    QCOMPARE(QString::fromStdString(loads[0].text), huge.left(101));
}

// Text that matches no entry gives an index of -1. Both block commands pass it on unchanged and
// raise no error, unlike loading a key without a slot.
void TestCommands::noBlockSelectedSendsMinusOne()
{
    ConsoleFixture f;
    f.retype(f.form->BlockBox, "X");
    QCOMPARE(f.form->BlockBox->ItemIndex(), -1);
    f.click(f.form->BitBtn5);
    f.click(f.form->BitBtn8);
    QCOMPARE(f.reader().callsOf("CommReadBlock")[0].args, (std::vector<int32_t>{0, -1}));
    QCOMPARE(f.reader().callsOf("CommWriteBlock")[0].args, (std::vector<int32_t>{0, -1}));
}

// A slot that has had no key loaded is just its two digits in the list, so picking it empties the
// key field and moves the focus there for typing. The poll goes on and the reader is not called.
void TestCommands::pickingABareSlotEmptiesTheKey()
{
    ConsoleFixture f;
    f.retype(f.form->KeyBox, "07");
    QCOMPARE(f.form->KeyBox->ItemIndex(), 6);
    QCOMPARE(f.form->EKeyData->Text(), QString());
    QCOMPARE(f.form->Label8->Caption(), QString("A,B Key - 0/12"));
    QCOMPARE(QApplication::focusWidget(), f.form->EKeyData);
    QVERIFY(f.form->Timer1->Enabled());
    QVERIFY(f.takeLog().isEmpty());
}

void TestCommands::loadedKeyComesBackWhenTheSlotIsPicked_data()
{
    QTest::addColumn<bool>("temporary");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entry");
    QTest::newRow("load 12 characters into 05") << false << "05" << "A1B2C3D4E5F6" << "05-A1B2C3D4E5F6";
    QTest::newRow("temporary key into 1F") << true << "1F" << "FFFFFFFFFFFF" << "1F-FFFFFFFFFFFF";
    // The dash is added even for an empty key, so a loaded slot can be told from a bare one.
    QTest::newRow("empty key into 03") << false << "03" << "" << "03-";
    QTest::newRow("short key into 20") << false << "20" << "12" << "20-12";
}

void TestCommands::loadedKeyComesBackWhenTheSlotIsPicked()
{
    QFETCH(bool, temporary);
    QFETCH(QString, slot);
    QFETCH(QString, key);
    QFETCH(QString, entry);

    ConsoleFixture f;
    f.retype(f.form->KeyBox, slot);
    f.retype(f.form->EKeyData, key);
    f.takeLog();
    f.click(temporary ? f.form->BitBtn11 : f.form->BitBtn7);
    // Slot names are hexadecimal and start at 01, while the index starts at 0: "1F" is 31, so the
    // entry is at index 30 and the call sends 31.
    const int index = slot.toInt(nullptr, 16) - 1;
    const QString op = temporary ? "CommTempKey" : "CommLoadKey";
    QString call = QString("%1(0,%2)").arg(op).arg(index + 1);
    // takeLog leaves out the quoted text when it is empty, so the expected call must do the same.
    if (!key.isEmpty())
        call += " \"" + key + "\"";
    QCOMPARE(f.takeLog().first(), call);
    QCOMPARE(f.form->KeyBox->Item(index), entry);
    QCOMPARE(f.form->KeyBox->Text(), entry);
    QCOMPARE(f.form->KeyBox->ItemIndex(), index);

    f.retype(f.form->KeyBox, index == 0x10 ? "11" : "10"); // another slot
    QCOMPARE(f.form->EKeyData->Text(), QString());
    // The entry has grown to something like "05-A1B2C3D4E5F6", yet typing just the slot digits
    // must still find it and bring back its key.
    f.retype(f.form->KeyBox, slot);
    QCOMPARE(f.form->KeyBox->ItemIndex(), index);
    QCOMPARE(f.form->EKeyData->Text(), key);
    QCOMPARE(f.form->Label8->Caption(), QString("A,B Key - %1/12").arg(key.size()));
}

// The second key is shorter than the first, so leftovers would show: the entry must become
// "05-BBBB", and the buffer handed to the library must end after the four characters.
void TestCommands::reloadReplacesOnlyTheKey()
{
    ConsoleFixture f;
    f.retype(f.form->KeyBox, "05");
    f.retype(f.form->EKeyData, "AAAAAAAAAAAA");
    f.click(f.form->BitBtn7);
    f.retype(f.form->EKeyData, "BBBB");
    f.click(f.form->BitBtn11);
    QCOMPARE(f.form->KeyBox->Item(4), QString("05-BBBB"));
    QCOMPARE(f.form->KeyBox->Item(5), QString("06"));
    QCOMPARE(f.reader().callsOf("CommTempKey")[0].text, std::string("BBBB"));
}

// The entry is written before the library is called and is not undone on failure, so the list
// shows the key although the reader refused it.
void TestCommands::failedLoadKeepsTheEntry()
{
    ConsoleFixture f;
    f.reader().script("CommLoadKey", {0, "K3 01", "Bad key", std::nullopt});
    f.click(f.form->BitBtn7);
    QCOMPARE(f.form->KeyBox->Item(0), QString("01-7C41D9A2E05B"));
    QCOMPARE(f.form->LMesg->Caption(), QString(" Load Key - Fail !"));
    QVERIFY(!f.takeLog().contains("CommBuzzerBeep(0)"));
}

void TestCommands::selectKeySendsTheSlotOnly()
{
    ConsoleFixture f;
    f.retype(f.form->KeyBox, "1A");
    f.retype(f.form->EKeyData, "0123");
    f.takeLog();
    f.click(f.form->BitBtn6);
    // "1A" is sent as 26. The key typed in the field appears nowhere, as CommSelectKey takes no
    // text buffer.
    QCOMPARE(f.takeLog(), QStringList({"CommSelectKey(0,26)", "CommGetReturnData(0,1)", "CommBuzzerBeep(0)"}));
}

// Loading rewrites the selected list entry, and picking an entry moves the focus to the key field;
// a load must not set off that move.
void TestCommands::focusStaysOnTheKeyButton()
{
    ConsoleFixture f;
    for (TBitBtn* button : {f.form->BitBtn7, f.form->BitBtn11}) {
        f.click(button);
        // Lets any queued focus change take effect before the check.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), button);
    }
}

// Loading with no slot raises the list's index error before anything is changed: no reader call,
// the buffer and both labels as they were, and the poll still running.
void TestCommands::noSlotSelected()
{
    ConsoleFixture f;
    f.form->LMesg->SetCaption("message");
    f.form->LRece->SetCaption("received");
    f.retype(f.form->KeyBox, "X");
    QCOMPARE(f.form->KeyBox->ItemIndex(), -1);
    f.takeLog();
    // Ten bytes are the nine letters and the terminator.
    std::memcpy(DataBuf, "untouched", 10);

    f.click(f.form->BitBtn7);
    f.click(f.form->BitBtn11);
    QCOMPARE(f.shownErrors, QStringList({"List index out of bounds (-1)", "List index out of bounds (-1)"}));
    QVERIFY(f.takeLog().isEmpty());
    QCOMPARE(QString(DataBuf), QString("untouched"));
    QCOMPARE(f.form->LMesg->Caption(), QString("message"));
    QCOMPARE(f.form->LRece->Caption(), QString("received"));
    QVERIFY(f.form->Timer1->Enabled());
    // Two characters mean a bare slot, so no entry was given a key.
    for (int i = 0; i < f.form->KeyBox->Count(); ++i)
        QCOMPARE(f.form->KeyBox->Item(i).size(), 2);

    // Select Key does not read the list entry, so no error is raised; the index of -1 plus one is
    // sent as slot 0.
    f.click(f.form->BitBtn6);
    QCOMPARE(f.takeLog().first(), QString("CommSelectKey(0,0)"));
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
