#include "Main.h"

#include "exception.h"
#include "fonts.h"
#include "glyphs.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

// Ctrl-C or a TERM from the terminal closes the window as the operator would,
// so that the port is closed on the way out.
void closeOnSignals(QWidget* window, QObject* owner)
{
    if (pipe(signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        [[maybe_unused]] const ssize_t n = read(signalPipe[0], &byte, 1);
        window->close();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    // The application object exists before anything can go wrong, so that
    // whatever does can still be shown.
    QApplication application(argc, argv);
    try {
        installFontSubstitutes();
        QApplication::setWindowIcon(applicationIcon());
        TFrmMain frmMain;
        closeOnSignals(&frmMain, &application);
        frmMain.show();
        return QApplication::exec();
    } catch (...) {
        ExceptionDisplay::showCurrent();
    }
    return 1; // a run that an exception ended is not a success
}
