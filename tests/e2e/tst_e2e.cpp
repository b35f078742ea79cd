// The real console and the real library against the reader simulator on a
// pseudo-terminal, driven as an operator would.

#include "fonts.h"
#include "sim_console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>


namespace {

// The tag the simulator presents when a test names no other: eight bytes written as 16 hex digits.
const QString defaultTag = "04A1B2C3D4E5F607";

// Inherits the constructors, so a test passes simulator options directly. The queries added here
// ask the simulator for its own state, which lets a test compare what the console shows with what
// the reader and the tag really hold.
class Rig : public kt904r::test::SimConsole {
public:
    using SimConsole::SimConsole;

    static void click(QWidget* button) { kt904r::test::click(button); }
    static void retype(QWidget* field, const QString& text) { kt904r::test::retype(field, text); }

    // The simulator's line for one key slot, e.g. "slot 05 stored=... temp=- selected".
    QString slotLine(int slot)
    {
        const auto result = sim.command("slots");
        // Slots are printed as two upper-case hex digits, so slot 31 is looked up as "slot 1F ".
        // Only the number is upper-cased.
        const QString prefix = "slot " + QString("%1 ").arg(slot, 2, 16, QChar('0')).toUpper();
        for (const std::string& line : result.lines) {
            const QString l = QString::fromStdString(line);
            if (l.startsWith(prefix))
                return l;
        }
        // An empty line makes a check for contained text fail, but one for absent text pass. Check
        // first that something expected is present.
        return {};
    }

    // The simulator's own copy of one block of a tag.
    QString dumpedBlock(const QString& tag, int block)
    {
        const auto result = sim.command("dump " + tag.toStdString());
        if (!result.ok || result.lines.empty())
            return {};
        const QStringList words = QString::fromStdString(result.lines.front()).split(' ');
        // Two words come before the blocks, so block 5 is word 7. A block beyond the end of the
        // line gives an empty string.
        return words.value(2 + block);
    }

    void expectMessage(const QString& label, bool success)
    {
        // Success with "Once Read" expects " Once Read - Success !", leading space included. A
        // mismatch is recorded as a failure but returns only from this helper, so the calling test
        // runs on.
        QCOMPARE(form->LMesg->Caption(), QString(" %1 - %2").arg(label, success ? "Success !" : "Fail !"));
    }

};

} // namespace

// Every test that needs a reader starts its own simulator and console, so keys, tags and settings
// changed in one do not reach the next.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensAndReadsTheTagOnce();
    void continuousShowsTagsComingAndGoing();
    void writtenBlockReadsBackAndStaysInTheTag();
    void wrongKeyFailsUntilTheRightOneIsLoaded();
    void keySlotsFollowTheConsole();
    void factoryKeyIsASetting();
    void versionShowsTheReadersText();
    void resetClearsTemporaryKeys();
    void silentReaderFailsWithinTheTimeout();
    void closingTheWindowClosesThePort();
};

// Qt Test runs this once before the other tests, so the substitutes are in place when the first
// window is built.
void TestEndToEnd::initTestCase()
{
    installFontSubstitutes();
}

void TestEndToEnd::opensAndReadsTheTagOnce()
{
    Rig r;
    QVERIFY2(r.sim.started(), r.sim.error().c_str());
    QVERIFY(r.open());
    QVERIFY(r.form->BitBtn2->Enabled());
    r.click(r.form->BitBtn9);
    r.expectMessage("Once Read", true);
    QCOMPARE(r.form->LSend->Caption(), QString("A1"));
    QCOMPARE(r.form->EUID->Text(), defaultTag);
    QCOMPARE(r.form->Label1->Caption(), QString("UID - 16/16"));
    // The beep is reported by the simulator and may arrive after the click has returned, hence the
    // wait.
    QVERIFY(r.sim.waitEvent("beep", 2000));
}

void TestEndToEnd::continuousShowsTagsComingAndGoing()
{
    Rig r({"--empty"});
    QVERIFY(r.open());
    r.click(r.form->BitBtn4);
    r.expectMessage("Continue Read", true);
    QVERIFY(r.form->Timer1->Enabled());
    QVERIFY(r.sim.command("in 1122334455667788").ok);
    // This retries while events are processed, which lets the poll timer fire. A plain comparison
    // would look before the next poll.
    QTRY_COMPARE_WITH_TIMEOUT(r.form->EUID->Text(), QString("1122334455667788"), 3000);
    QVERIFY(r.form->LRece->Caption().endsWith("1122334455667788"));
    QVERIFY(r.sim.command("out").ok);
    // With the tag gone, a later poll empties the received line.
    QTRY_COMPARE_WITH_TIMEOUT(r.form->LRece->Caption(), QString(), 4000);
    QCOMPARE(r.form->EUID->Text(), QString("1122334455667788")); // the last one seen stays
    r.click(r.form->BitBtn3); // any command ends the poll
    QVERIFY(!r.form->Timer1->Enabled());
}

void TestEndToEnd::writtenBlockReadsBackAndStaysInTheTag()
{
    Rig r;
    QVERIFY(r.open());
    const QString data = "00112233445566778899AABBCCDDEEFF";
    r.retype(r.form->BlockBox, "05");
    // The typed text selects the matching entry: block 05 is at index 5, as the list starts at 00.
    QCOMPARE(r.form->BlockBox->ItemIndex(), 5);
    r.retype(r.form->EBlockData, data);
    r.click(r.form->BitBtn8);
    r.expectMessage("Write Block", true);
    QCOMPARE(r.form->LSend->Caption(), QString("K1 05"));
    r.click(r.form->BitBtn5);
    r.expectMessage("Read Block", true);
    QCOMPARE(r.form->EBlockData->Text(), data);
    // The field already held this text before the read. The round trip is shown by the received
    // line, K0 followed by 05 and the data, and by the simulator's own dump.
    QCOMPARE(r.form->LRece->Caption(), "K005" + data);
    QCOMPARE(r.dumpedBlock(defaultTag, 5), data);

    // Block 0 holds the identifier and stays as it is.
    r.retype(r.form->BlockBox, "00");
    r.retype(r.form->EBlockData, data);
    r.click(r.form->BitBtn8);
    r.expectMessage("Write Block", false);
    QVERIFY(r.dumpedBlock(defaultTag, 0).startsWith(defaultTag));
}

void TestEndToEnd::wrongKeyFailsUntilTheRightOneIsLoaded()
{
    // This tag's key differs from the one in the selected slot, so authentication fails until the
    // matching key is loaded.
    Rig r({"--tag", "0102030405060708:key=A0A1A2A3A4A5"});
    QVERIFY(r.open());
    r.retype(r.form->BlockBox, "04");
    r.click(r.form->BitBtn5);
    r.expectMessage("Read Block", false);
    QCOMPARE(r.form->LRece->Caption(), QString("Auth failed"));
    // A failed read leaves the data field empty, so no earlier data can be taken for this block's.
    QCOMPARE(r.form->EBlockData->Text(), QString());

    r.retype(r.form->EKeyData, "A0A1A2A3A4A5");
    r.click(r.form->BitBtn7); // slot 01, the selected one
    r.expectMessage("Load Key", true);
    r.click(r.form->BitBtn5);
    r.expectMessage("Read Block", true);
    QCOMPARE(r.form->EBlockData->Text().size(), 32);
}

void TestEndToEnd::keySlotsFollowTheConsole()
{
    Rig r;
    QVERIFY(r.open());
    r.retype(r.form->KeyBox, "05");
    r.retype(r.form->EKeyData, "A1A1A1A1A1A1");
    r.click(r.form->BitBtn7);
    r.expectMessage("Load Key", true);
    QCOMPARE(r.form->LSend->Caption(), QString("K3 05"));
    QVERIFY(r.slotLine(5).contains("stored=A1A1A1A1A1A1"));
    // Loading a key into a slot does not select it; that takes the separate command below.
    QVERIFY(!r.slotLine(5).contains("selected"));

    r.click(r.form->BitBtn6);
    r.expectMessage("Select Key", true);
    QVERIFY(r.slotLine(5).endsWith("selected"));

    r.retype(r.form->EKeyData, "B2B2B2B2B2B2");
    r.click(r.form->BitBtn11);
    r.expectMessage("Temp. Key", true);
    QVERIFY(r.slotLine(5).contains("temp=B2B2B2B2B2B2"));
    QVERIFY(r.slotLine(5).contains("stored=A1A1A1A1A1A1"));
    // Slot 05 is at index 4 because the list starts at 01. The entry shows the key sent last, here
    // the temporary one, while the stored key stays as it was.
    QCOMPARE(r.form->KeyBox->Item(4), QString("05-B2B2B2B2B2B2"));

    // A key the reader refuses is still remembered by the list, as typed.
    r.retype(r.form->EKeyData, "XYZ");
    r.click(r.form->BitBtn7);
    r.expectMessage("Load Key", false);
    QCOMPARE(r.form->KeyBox->Item(4), QString("05-XYZ"));
    QVERIFY(r.slotLine(5).contains("stored=A1A1A1A1A1A1"));
}

void TestEndToEnd::factoryKeyIsASetting()
{
    Rig r({"--factory-key", "A0A1A2A3A4A5", "--tag", "0102030405060708"});
    // Asked before the port is opened, so the key comes from the simulator's option and not from
    // the console.
    QVERIFY(r.slotLine(1).contains("stored=A0A1A2A3A4A5"));
    QVERIFY(r.open());
    r.retype(r.form->BlockBox, "08");
    r.click(r.form->BitBtn5); // the new tag's sectors carry the same key
    r.expectMessage("Read Block", true);
}

void TestEndToEnd::versionShowsTheReadersText()
{
    Rig r({"--version", "KT-904R SIM 9.99"});
    QVERIFY(r.open());
    r.click(r.form->BitBtn3);
    r.expectMessage("Version", true);
    // The console puts a space in front of the reader's text.
    QCOMPARE(r.form->EVersion->Text(), QString(" KT-904R SIM 9.99"));
    QCOMPARE(r.form->LSend->Caption(), QString("E1"));
}

void TestEndToEnd::resetClearsTemporaryKeys()
{
    Rig r;
    QVERIFY(r.open());
    r.retype(r.form->KeyBox, "03");
    r.retype(r.form->EKeyData, "C3C3C3C3C3C3");
    r.click(r.form->BitBtn11);
    QVERIFY(r.slotLine(3).contains("temp=C3C3C3C3C3C3"));
    r.click(r.form->BitBtn10);
    r.expectMessage("Reset", true);
    QCOMPARE(r.form->LSend->Caption(), QString("E2"));
    // Unlike the message line, this text has no leading space.
    QCOMPARE(r.form->LRece->Caption(), QString("Reset - Success !"));
    QVERIFY(r.slotLine(3).contains("temp=-"));
    QVERIFY(r.slotLine(1).endsWith("selected"));
}

// The click returns only when the command has ended, so the measured time includes the whole wait
// for a reply. Afterwards the same open port must work again without being reopened.
void TestEndToEnd::silentReaderFailsWithinTheTimeout()
{
    Rig r;
    QVERIFY(r.open());
    QVERIFY(r.sim.command("silent on").ok);
    QElapsedTimer clock;
    clock.start();
    r.click(r.form->BitBtn9);
    // Generous: this only catches a hang, the bound itself is the library's.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    r.expectMessage("Once Read", false);
    QCOMPARE(r.form->LRece->Caption(), QString("No reply"));
    QVERIFY(r.sim.command("silent off").ok);
    r.click(r.form->BitBtn9);
    r.expectMessage("Once Read", true);
}

void TestEndToEnd::closingTheWindowClosesThePort()
{
    Rig r;
    QVERIFY(r.open());
    QVERIFY(r.form->close());
    r.form.reset();
    // The library writes into these buffers, so they take their sizes from its own constants.
    char data[READER_DATABUF_SIZE] = {};
    char cmd[READER_CMDBUF_SIZE] = {};
    int32_t scratch = 0;
    // The library is called directly with the handle the console used. Zero means failure, and the
    // reason is then fetched as text.
    QCOMPARE(CommVersion(0, data), 0);
    CommGetReturnData(0, &scratch, cmd, data);
    QCOMPARE(QString(data), QString("Port not open"));
    // Nobody holds the device any more: another open gets it.
    QVERIFY(CommOpen(0, 1) != 0);
    // The form is gone, so the test has to close the port it opened itself.
    CommClose(0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
