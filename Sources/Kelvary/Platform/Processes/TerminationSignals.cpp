/*
 * Turns blocked termination signals into Qt signals: they stay pending until the signalfd becomes
 * readable, and the notifier then has them read and emitted from the event loop. The mask and the
 * signalfd are built from the same set, so the two cannot drift apart.
 */
#include "Kelvary/Platform/Processes/TerminationSignals.h"

#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace Kelvary {

namespace {

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void TerminationSignals::block()
{
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    block();
    const sigset_t set = terminationSet();
    descriptor_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readPending(); });
}

TerminationSignals::~TerminationSignals()
{
    // The notifier watches the descriptor, so it goes before the descriptor is closed.
    notifier_.reset();
    if (descriptor_ >= 0) ::close(descriptor_);
}

void TerminationSignals::readPending()
{
    // One activation can cover several signals: with SIGTERM and SIGINT pending this emits twice,
    // and the third read finds nothing and returns.
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t count = ::read(descriptor_, &info, sizeof info);
        if (count < 0 && errno == EINTR) continue;
        if (count != static_cast<ssize_t>(sizeof info)) return;
        emit received(static_cast<int>(info.ssi_signo));
    }
}

} // namespace Kelvary
