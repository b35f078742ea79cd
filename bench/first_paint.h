// Start-up probes: the moment a window has painted for the first time, on the monotonic clock
// that the driver (bench_startup) reads before it starts the program.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace bench {

// On the first paint of the window or any widget in it, once that whole paint pass (children,
// backing store flush) is done, prints "painted NANOSECONDS" and quits. It watches the whole
// application: a window that its children cover entirely gets no paint event of its own.
class QuitOnFirstPaint : public QObject {
public:
    explicit QuitOnFirstPaint(QWidget* window) : QObject(window), window_(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_ && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == window_) {
            seen_ = true;
            // Queued: it runs after the paint pass that this event belongs to.
            QTimer::singleShot(0, [] {
                struct timespec ts {};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::printf("painted %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    bool seen_ = false;
};

} // namespace bench
