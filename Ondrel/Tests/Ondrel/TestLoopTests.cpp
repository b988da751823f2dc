// Test labels: ondrel
// The loop the engine's tests drive is itself checked here, since later tests lean on its virtual time.
#include "Support/TestLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(TestLoop, RunsPostedWorkInOrderAndDelayedWorkOnVirtualTime)
{
    OndrelTest::TestLoop loop;
    std::vector<std::string> ran;
    auto late = loop.postAfter(10ms, [&] { ran.push_back("late"); });
    auto cancelled = loop.postAfter(5ms, [&] { ran.push_back("cancelled"); });
    loop.postAfter(5ms, [&] { ran.push_back("soon"); });
    std::thread([&] { loop.post([&] { ran.push_back("posted"); }); }).join();

    loop.runReady();
    EXPECT_EQ(ran, std::vector<std::string> {"posted"});
    cancelled->cancel();
    loop.advance(5ms);
    EXPECT_EQ(ran, (std::vector<std::string> {"posted", "soon"}));
    const auto before = loop.now();
    loop.advance(5ms);
    EXPECT_EQ(loop.now() - before, 5'000'000u);
    EXPECT_EQ(ran, (std::vector<std::string> {"posted", "soon", "late"}));
    late->cancel();
}
