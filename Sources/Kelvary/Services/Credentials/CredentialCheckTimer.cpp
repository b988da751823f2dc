/*
 * Supplies the boot-time clock and a factory whose timers call the given tick from the creating
 * thread's event loop until they are destroyed.
 */
#include "Kelvary/Services/Credentials/CredentialCheckTimer.h"

#include <QTimer>

#include "Kelvary/Platform/Threads/ContinuousClock.h"

namespace Kelvary {

double bootTimeSeconds()
{
    return continuousClockSeconds();
}

namespace {

class QtCheckTimer final : public CredentialCheckTimer {
public:
    explicit QtCheckTimer(std::function<void()> tick)
    {
        // QTimer takes milliseconds: 0.25 s becomes 250.
        timer_.setInterval(static_cast<int>(interval * 1000));
        timer_.setTimerType(Qt::PreciseTimer);
        // With the timer itself as context, the connection ends when timer_ is destroyed, so the
        // tick cannot run afterwards.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
        timer_.start();
    }

private:
    QTimer timer_;
};

} // namespace

CredentialCheckTimerFactory guiThreadCheckTimers()
{
    return [](std::function<void()> tick) -> std::unique_ptr<CredentialCheckTimer> {
        return std::make_unique<QtCheckTimer>(std::move(tick));
    };
}

} // namespace Kelvary
