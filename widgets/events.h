#pragma once

#include <functional>

// An event property: empty until the form wires a handler to it.
using TNotifyEvent = std::function<void()>;

// Calls the handler wired to an event, if any; what it throws is shown by the
// exception display and goes no further.
void fireEvent(const TNotifyEvent& event);

// The system's default beep; tests replace it to see it happen.
namespace SystemBeep {
void setBeeper(std::function<void()> beeper);
void resetBeeper();
void play();
}
