#include "Main.h"

#include "exception.h"
#include "fonts.h"
#include "glyphs.h"
#include "stop_requests.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Without a display Qt gives a screenful of its own and aborts (134). While the application
// object is made, what Qt's platform code says is held back; if it then gives up, the run ends
// with one line and exit 1, else what was held is said after all.
class DisplayCheck {
public:
    DisplayCheck() { qInstallMessageHandler(onMessage); }
    ~DisplayCheck()
    {
        qInstallMessageHandler(nullptr);
        for (const Held& message : held())
            QMessageLogger(nullptr, 0, nullptr, message.category).warning("%s", qPrintable(message.text));
        held().clear();
    }
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

private:
    struct Held {
        const char* category; // a logging category's name, which lives as long as the program
        QString text;
    };
    static std::vector<Held>& held()
    {
        static std::vector<Held> messages;
        return messages;
    }
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtFatalMsg) {
            // The platform's own first word is the reason ("could not connect to display :1").
            const QString reason = held().empty() ? text.section('.', 0, 0) : held().front().text;
            std::fprintf(stderr,
                         "kt904r-demo: cannot open a display: %s (set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one)\n",
                         qPrintable(reason.trimmed()));
            std::fflush(stderr);
            std::_Exit(1);
        }
        if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
            held().push_back({context.category, text});
            return;
        }
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, text);
        qInstallMessageHandler(onMessage);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    // The application object exists before anything can go wrong, so that
    // whatever does can still be shown.
    std::optional<DisplayCheck> check(std::in_place);
    QApplication application(argc, argv);
    check.reset();
    try {
        installFontSubstitutes();
        QApplication::setWindowIcon(applicationIcon());
        TFrmMain frmMain;
        closeOnStopRequests(&frmMain, &application);
        frmMain.show();
        return QApplication::exec();
    } catch (...) {
        ExceptionDisplay::showCurrent();
    }
    return 1; // a run that an exception ended is not a success
}
