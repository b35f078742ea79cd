// The real entry, run as the operator runs it: what it reads at start, what it closes on
// the way out, and how it ends when an exception reaches it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestEntry : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the mode handed to the entry, the exit code and the full list of lines
    // expected on standard output.
    void run_data();
    void run();
    void noDisplay_data();
    void noDisplay();
};

void TestEntry::run_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output");
    // A settings file where the program's own names would find one: the key shown is still the design's.
    QTest::newRow("closed by the operator") << "" << 0
        << QStringList{"key 7C41D9A2E05B", "CommClose calls 1"};
    QTest::newRow("an exception") << "exception" << 1
        << QStringList{"key 7C41D9A2E05B", "shown Thrown while the window shows", "CommClose calls 0"};
    // The text after "shown " is empty here. The expected line keeps its trailing space because
    // the output is split at newlines and not trimmed.
    QTest::newRow("anything else thrown") << "other" << 1
        << QStringList{"key 7C41D9A2E05B", "shown ", "CommClose calls 0"};
}

void TestEntry::run()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);

    // Declared before the process, so it is destroyed after it: the folder outlives the child that
    // reads it.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    for (const QString name : {"KT904R/kt904r-demo.conf", "kt904r-demo.conf", "KT904R/console_entry.conf",
                                "Unknown Organization/console_entry.conf"}) {
        const QString path = home.filePath(".config/" + name);
        // Opening a file for writing creates no folders, so the directory part of the path has to
        // exist first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The planted key differs from the expected 7C41D9A2E05B, so reading any of these files
        // would change the first output line.
        file.write("[Keys]\nInitialKey=111111111111\n");
    }

    QProcess entry;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    // An inherited XDG_CONFIG_HOME would take precedence over HOME and lead the entry past the
    // planted files.
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ENTRY_HOOK_THROW", mode);
    entry.setProcessEnvironment(env);
    // Errors go straight to the test's own error stream and stay out of the output compared below.
    entry.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    entry.start(CONSOLE_ENTRY, {});
    QVERIFY(entry.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(entry.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(entry.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), output);
    QCOMPARE(entry.exitCode(), exitCode);
}

void TestEntry::noDisplay_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("nothing set") << QStringList{};
    QTest::newRow("a display nobody serves") << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:97"};
    QTest::newRow("a platform that is not there") << QStringList{"QT_QPA_PLATFORM=nosuch"};
}

void TestEntry::noDisplay()
{
    // One line and exit 1, as the page has it, not Qt's screenful and an abort.
    QFETCH(QStringList, environment);
    QProcess entry;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the desktop session would otherwise give the child a working
    // display.
    for (const QString name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    // Splits at the first equals sign: "DISPLAY=:97" becomes DISPLAY and ":97".
    for (const QString& setting : environment)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    entry.setProcessEnvironment(env);
    entry.start(CONSOLE_ENTRY, {});
    QVERIFY(entry.waitForFinished(60000));
    QCOMPARE(entry.exitStatus(), QProcess::NormalExit);
    QCOMPARE(entry.exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(entry.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Also guards the index into the list below, since a failed comparison returns from the test.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("kt904r-demo: cannot open a display: "), qPrintable(lines[0]));
    QCOMPARE(entry.readAllStandardOutput(), QByteArray());
}

// The test itself runs without a display; only the child process needs one.
QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
