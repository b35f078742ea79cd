#pragma once

#include "events.h"
#include <QObject>
#include <QTimer>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent);

    void SetInterval(int ms);
    int Interval() const { return timer_.interval(); }
    void SetEnabled(bool enabled);
    bool Enabled() const { return timer_.isActive(); }

    TNotifyEvent OnTimer;

private:
    QTimer timer_;
};
