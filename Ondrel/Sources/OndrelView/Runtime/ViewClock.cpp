/*
 * Supplies the real clock and timers behind the view and holds the replaceable default. A caller
 * of defaultClock() gets the installed clock or, when there is none, one shared system clock,
 * whose timers wrap QTimer. The mutex guards only the installed pointer; callers hold their own
 * shared reference, so a later replacement leaves them on the clock they took.
 */
#include "OndrelView/Runtime/ViewClock.h"

#include <ctime>
#include <mutex>
#include <utility>

#include <QTimer>

namespace Ondrel {

namespace {

class QtViewTimer : public ViewTimer {
public:
    QtViewTimer(bool repeating, std::function<void()> fire) : fire_(std::move(fire)) {
        timer_.setSingleShot(!repeating);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire_(); });
    }

    void start(std::chrono::nanoseconds interval) override {
        // QTimer counts whole milliseconds, so 16.67 ms becomes 17. A negative interval is raised
        // to zero, which fires on the next pass of the event loop.
        timer_.start(std::chrono::ceil<std::chrono::milliseconds>(std::max(interval, std::chrono::nanoseconds(0))));
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    // Declared before the timer that calls it, because members are destroyed in reverse order.
    std::function<void()> fire_;
    QTimer timer_;
};

class SystemViewClock : public ViewClock {
public:
    uint64_t now() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
    }

    std::unique_ptr<ViewTimer> makeTimer(bool repeating, std::function<void()> fire) override {
        return std::make_unique<QtViewTimer>(repeating, std::move(fire));
    }
};

std::mutex defaultClockLock;

std::shared_ptr<ViewClock>& installedDefault() {
    static std::shared_ptr<ViewClock> clock;
    return clock;
}

}  // namespace

std::shared_ptr<ViewClock> ViewClock::system() {
    static const std::shared_ptr<ViewClock> clock = std::make_shared<SystemViewClock>();
    return clock;
}

std::shared_ptr<ViewClock> ViewClock::defaultClock() {
    std::lock_guard lock(defaultClockLock);
    if (auto& installed = installedDefault()) return installed;
    return system();
}

void ViewClock::setDefaultClock(std::shared_ptr<ViewClock> clock) {
    std::lock_guard lock(defaultClockLock);
    installedDefault() = std::move(clock);
}

}  // namespace Ondrel
