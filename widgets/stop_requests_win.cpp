#include "stop_requests.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <windows.h>

namespace {

QPointer<QWidget> target;

// Runs on a thread of the system's: the window closes on its own thread.
BOOL WINAPI onConsoleEvent(DWORD)
{
    if (target)
        QMetaObject::invokeMethod(target.data(), "close", Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void closeOnStopRequests(QWidget* window, QObject*)
{
    target = window;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
