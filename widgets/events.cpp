#include "events.h"

#include "exception.h"

#include <QApplication>

namespace SystemBeep {
namespace {

std::function<void()>& beeper()
{
    static std::function<void()> current;
    return current;
}

} // namespace

void setBeeper(std::function<void()> b)
{
    beeper() = std::move(b);
}

void resetBeeper()
{
    beeper() = nullptr;
}

void play()
{
    if (beeper())
        beeper()();
    else
        QApplication::beep();
}

} // namespace SystemBeep

void fireEvent(const TNotifyEvent& event)
{
    // A copy, so that a handler may rewire its own event while it runs.
    const TNotifyEvent handler = event;
    if (handler)
        guarded(handler);
}
