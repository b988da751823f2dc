#pragma once

// SIGTERM, SIGINT and SIGHUP as events of the GUI thread's loop. Qt dies on these signals without emitting
// `aboutToQuit`, so pending saves and paused edit works would be lost; instead the signals are blocked and
// read from a signalfd, and whoever listens quits the normal way.
//
// `block()` must run in main() before any thread starts: a thread that does not block them would take the
// signal with its default action and end the process at once.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace Kelvary {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Blocks the three signals in the calling thread; threads started later inherit the mask.
    static void block();

    // Blocks the signals in the calling thread (again) and starts reading them. Without a signalfd (which
    // should not happen) `isListening()` is false and the signals stay blocked, i.e. ignored.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isListening() const { return descriptor_ >= 0; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace Kelvary
