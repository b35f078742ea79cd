#pragma once

// Builds the real window against the scripted reader, with seams so that the
// exception display and the system beep are seen by the test, never blocking it.

#include "Main.h"
#include "exception.h"
#include "fake_reader.h"
#include "fonts.h"
#include "operator_input.h"

#include <QApplication>
#include <QTest>

#include <cstring>
#include <memory>

class ConsoleFixture {
public:
    ConsoleFixture()
    {
        installFontSubstitutes();
        FakeReader::instance().reset();
        std::memset(CmdBuf, 0, sizeof CmdBuf);
        std::memset(DataBuf, 0, sizeof DataBuf);
        IdleCount = 1;
        ExceptionDisplay::setPresenter([this](const QString& message) { shownErrors << message; });
        // The beep goes into the same log as the reader calls, so that its place shows.
        SystemBeep::setBeeper([] { FakeReader::instance().record("SystemBeep", {}); });
        form = std::make_unique<TFrmMain>();
        form->show();
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }

    ~ConsoleFixture()
    {
        form.reset();
        ExceptionDisplay::resetPresenter();
        SystemBeep::resetBeeper();
    }

    ConsoleFixture(const ConsoleFixture&) = delete;
    ConsoleFixture& operator=(const ConsoleFixture&) = delete;

    FakeReader& reader() const { return FakeReader::instance(); }

    // The calls so far, one "Op(args)" or "Op(args) \"text\"" each, then forgets them.
    QStringList takeLog()
    {
        QStringList log;
        for (const ReaderCall& call : reader().calls) {
            QStringList args;
            for (int32_t a : call.args)
                args << QString::number(a);
            QString line = QString::fromStdString(call.op) + "(" + args.join(",") + ")";
            if (!call.text.empty())
                line += " \"" + QString::fromStdString(call.text) + "\"";
            log << line;
        }
        reader().clearCalls();
        return log;
    }

    static void click(QWidget* button) { kt904r::test::click(button); }
    static void retype(QWidget* field, const QString& text) { kt904r::test::retype(field, text); }

    std::unique_ptr<TFrmMain> form;
    QStringList shownErrors;
};
