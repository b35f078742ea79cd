#include "timer.h"

TTimer::TTimer(QObject* parent)
    : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, [this] { fireEvent(OnTimer); });
}

void TTimer::SetInterval(int ms)
{
    timer_.setInterval(ms);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}
