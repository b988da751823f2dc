// Test labels: platform
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Kelvary/Platform/Threads/GuiThread.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"

using namespace Kelvary;

namespace {

// The thread that makes the first call becomes the application's thread, the one the tests expect
// isGuiThread() to recognise. The arguments are static because QCoreApplication refers to them for
// as long as it lives.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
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
    // Atomic because the worker's thread writes it. The plain vector ran is also filled there, but
    // it is read only after the fifth reply, when all five items have run.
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
    // The event loop has not turned since the calls, so even work that is already finished cannot
    // have replied yet.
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
    std::atomic<bool> release = false;
    // The work spins until release is set, which keeps it from finishing before its requester has
    // been destroyed.
    runThenHandBack(
        worker, context.get(),
        [&] {
            while (!release) std::this_thread::yield();
            // A unique_ptr can only be moved, so this also needs the result to reach the reply
            // without a copy.
            return std::make_unique<int>(7);
        },
        [&](std::unique_ptr<int>) { delivered = true; });
    context.reset();
    release = true;

    // The same worker runs its items in order, so once the probe has its answer the earlier item
    // is finished and a reply from it would have had its turn in the loop.
    QObject probe;
    bool probed = false;
    runThenHandBack(worker, &probe, [] { return 0; }, [&](int) { probed = true; });
    ASSERT_TRUE(runUntil([&] { return probed; }));
    EXPECT_FALSE(delivered);
}

TEST(SerialWorker, EndingRunsWhatIsQueued)
{
    // Declared outside the block so that it outlives the worker. It is read only after the
    // worker's destructor has returned, by which time the queue has to be empty.
    std::vector<int> ran;
    {
        SerialWorker worker("test.serial");
        for (int index = 0; index < 3; ++index) worker.post([&ran, index] { ran.push_back(index); });
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(SerialWorker, ARetiredWorkerFinishesItsQueueWithoutBeingWaitedFor)
{
    std::atomic<bool> release = false;
    // Shared with the queued items, which hold their own references, because those items go on
    // running after the worker has been handed to retire().
    auto ran = std::make_shared<std::vector<int>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto worker = std::make_unique<SerialWorker>("test.serial");
    worker->post([&release] {
        while (!release) std::this_thread::yield();
    });
    for (int index = 0; index < 3; ++index) worker->post([ran, index] { ran->push_back(index); });
    // Posted last, so seeing done set means the three items before it have already written to ran.
    worker->post([done] { *done = true; });
    // Returns while the first item still blocks the thread.
    SerialWorker::retire(std::move(worker));
    EXPECT_FALSE(*done);
    release = true;
    // One deadline covers both waits below, so together they take at most 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(*done);
    EXPECT_EQ(*ran, (std::vector<int>{0, 1, 2}));
    while (SerialWorker::retiredRunning() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(SerialWorker::retiredRunning(), 0u) << "the retired thread did not end after its last item";

    // An item that holds the last reference to its own worker lets it go from the worker's thread.
    auto owned = std::make_shared<std::unique_ptr<SerialWorker>>(std::make_unique<SerialWorker>("test.serial"));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    SerialWorker& self = **owned;
    self.post([owned, ended]() mutable {
        // Destroys the worker on its own thread, where waiting for that thread would never end.
        // The next line still uses the item's captures, so the item has to outlive the worker that
        // was running it.
        owned->reset();
        *ended = true;
    });
    owned.reset();
    while (!*ended && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) std::this_thread::yield();
    EXPECT_TRUE(*ended);
}

TEST(GuiThread, OnlyTheApplicationsThreadIsTheGuiThread)
{
    ensureApplication();
    EXPECT_TRUE(isGuiThread());
    // Starts as true so that only an answer from the thread can make the check pass; join() comes
    // before the read.
    bool other = true;
    std::thread([&] { other = isGuiThread(); }).join();
    EXPECT_FALSE(other);
}
