// Test labels: platform
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <thread>
#include <vector>

#include "Kelvary/Platform/Processes/TerminationSignals.h"

using namespace Kelvary;

namespace {

// Creates the application on the first call and leaves it alive for the rest of the process.
// QCoreApplication keeps references to argc and argv, so both are static and outlast this
// function.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "termination-signals-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

template <typename Predicate>
bool runUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// The process survives each signal, and the loop hears of them in the order they were sent.
TEST(TerminationSignals, EachSignalArrivesOnTheLoopInsteadOfEndingTheProcess)
{
    ensureApplication();
    TerminationSignals signals_;
    ASSERT_TRUE(signals_.isListening());
    std::vector<int> received;
    QObject::connect(&signals_, &TerminationSignals::received, [&](int number) { received.push_back(number); });

    // Each signal is waited for before the next is raised, because the system does not promise to
    // deliver different pending signals in the order they were sent.
    raise(SIGTERM);
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    raise(SIGHUP);
    ASSERT_TRUE(runUntil([&] { return received.size() == 2; }));
    raise(SIGINT);
    ASSERT_TRUE(runUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
}

TEST(TerminationSignals, ThreadsStartedAfterBlockingInheritTheMask)
{
    TerminationSignals::block();
    std::vector<bool> blocked;
    std::thread worker([&] {
        sigset_t current;
        // With a null new set the call changes nothing and only reads the worker's own mask, which
        // a thread copies from its creator when it starts.
        pthread_sigmask(SIG_BLOCK, nullptr, &current);
        // sigismember returns -1 on error, so comparing with 1 keeps a failure from counting as
        // blocked.
        for (int number : {SIGTERM, SIGINT, SIGHUP}) blocked.push_back(sigismember(&current, number) == 1);
    });
    worker.join();
    EXPECT_EQ(blocked, (std::vector<bool>{true, true, true}));
}
