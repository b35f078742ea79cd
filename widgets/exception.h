// The application's standard exception display, and the base exception class
// that the console and the layer raise.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message);
    QString Message() const { return message_; }

private:
    QString message_;
};

// Raised by a list for an index it does not hold.
class EListError : public Exception {
public:
    explicit EListError(int index);
};

namespace ExceptionDisplay {
// Shows a message; by default a modal message box. Tests put their own in
// place so that no box ever blocks them.
using Presenter = std::function<void(const QString& message)>;
void setPresenter(Presenter presenter);
void resetPresenter();

void show(const Exception& e);
// Call inside a catch block: an Exception shows its message; anything else
// shows as an Exception with an empty message.
void showCurrent();
}

// Runs an event handler so that nothing it throws escapes into Qt's event loop.
template <class F>
void guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        ExceptionDisplay::showCurrent();
    }
}
