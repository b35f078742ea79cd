#pragma once

#include <functional>

// An event property: empty until the form wires a handler to it.
using TNotifyEvent = std::function<void()>;

// The system's default beep; tests replace it to see it happen.
namespace SystemBeep {
void setBeeper(std::function<void()> beeper);
void resetBeeper();
void play();
}
