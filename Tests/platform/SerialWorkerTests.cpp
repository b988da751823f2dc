/*
 * Posts jobs to a serial worker and checks on which thread and in what order the jobs and their
 * replies run. A job given to runThenHandBack runs on the worker's thread and its result comes
 * back as a queued event, so a test that expects a reply must pump the event loop until it
 * arrives. That needs an application object, which ensureApplication makes once. Jobs write plain
 * vectors on the worker's thread, and the tests read them only after the replies have arrived or
 * the worker has been destroyed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Kelvary/Platform/GuiThread.h"
#include "Kelvary/Platform/SerialWorker.h"

using namespace Kelvary;

namespace {

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // must outlast this call.
    static int argc = 1;
    static char name[] = "serial-worker-tests";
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

TEST(SerialWorker, RunsInOrderOffTheGuiThreadAndRepliesOnIt)
{
    ensureApplication();
    SerialWorker worker("test.serial");
    QObject context;
    std::vector<int> ran;
    std::vector<int> replies;
    std::atomic<bool> workOnGuiThread = false;
    std::vector<bool> repliesOnGuiThread;
    for (int index = 0; index < 5; ++index) {
        runThenHandBack(
            worker, &context,
            [&, index] {
                if (isGuiThread() || !worker.isCurrentThread()) workOnGuiThread = true;
                ran.push_back(index);
                return index * 10;
            },
            [&](int value) {
                replies.push_back(value);
                repliesOnGuiThread.push_back(isGuiThread());
            });
    }
    EXPECT_TRUE(replies.empty()) << "replies are queued, never delivered inside the call";
    ASSERT_TRUE(runUntil([&] { return replies.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(replies, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_FALSE(workOnGuiThread);
    EXPECT_EQ(repliesOnGuiThread, std::vector<bool>(5, true));
}

TEST(SerialWorker, ARequesterThatIsGoneGetsNoReply)
{
    ensureApplication();
    SerialWorker worker("test.serial");
    auto context = std::make_unique<QObject>();
    bool delivered = false;
    // Keeps the job running until the requester is destroyed, so its result cannot be ready while
    // the context still lives.
    std::atomic<bool> release = false;
    runThenHandBack(
        worker, context.get(),
        [&] {
            while (!release) std::this_thread::yield();
            return std::make_unique<int>(7);
        },
        [&](std::unique_ptr<int>) { delivered = true; });
    context.reset();
    release = true;

    // Jobs run one after another, so a reply to this later job shows that the held one has ended
    // and its reply has had its chance.
    QObject probe;
    bool probed = false;
    runThenHandBack(worker, &probe, [] { return 0; }, [&](int) { probed = true; });
    ASSERT_TRUE(runUntil([&] { return probed; }));
    EXPECT_FALSE(delivered);
}

TEST(SerialWorker, EndingRunsWhatIsQueued)
{
    std::vector<int> ran;
    {
        SerialWorker worker("test.serial");
        for (int index = 0; index < 3; ++index) worker.post([&ran, index] { ran.push_back(index); });
    }
    // The block's end destroyed the worker, whose destructor must have run the three jobs before
    // returning.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(GuiThread, OnlyTheApplicationsThreadIsTheGuiThread)
{
    ensureApplication();
    EXPECT_TRUE(isGuiThread());
    bool other = true;
    std::thread([&] { other = isGuiThread(); }).join();
    EXPECT_FALSE(other);
}
