// Test labels: view
// The view hands its terminal the GUI thread's executor, so the engine's own scheduled work runs on the Qt
// event loop: a synchronized update the program never ends is ended by its time-out, and repaints.

#include "OndrelView/View/TerminalView.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>


#include "Support/View/EventLoopWait.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"

namespace {

using namespace Ondrel;
using OndrelViewTest::pumpUntil;

const auto* terminalViewExecutorFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// Counts what the view reports about its redraws.
class RangeRecorder : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t>) override {}
    void scrolled(TerminalView&, double) override { ++scrolls; }
    void rangeChanged(TerminalView&, int64_t startY, int64_t endY) override { ranges.push_back({startY, endY}); }
    int scrolls = 0;
    std::vector<std::pair<int64_t, int64_t>> ranges;
};

TEST(TerminalViewExecutor, SynchronizedOutputTimesOutOnTheEventLoop) {
    TerminalView view;
    view.QWidget::resize(400, 200);
    view.show();
    auto recorder = std::make_shared<RangeRecorder>();
    view.terminalDelegate = recorder;
    view.notifyUpdateChanges = true;
    Terminal& terminal = view.getTerminal();
    terminal.synchronizedOutputTimeoutSeconds = 0.05;

    view.feed("\x1b[?2026hheld back");
    ASSERT_TRUE(terminal.synchronizedOutputActive);

    ASSERT_TRUE(pumpUntil([&] { return !terminal.synchronizedOutputActive; }));
    // Ending it released the held rows to the next frame.
    ASSERT_TRUE(pumpUntil([&] { return !recorder->ranges.empty(); }));
    EXPECT_EQ(recorder->ranges.front().first, 0);
    EXPECT_GE(recorder->scrolls, 1);
}

TEST(TerminalViewExecutor, ATimeOutAfterTheViewIsGoneDoesNothing) {
    auto view = std::make_unique<TerminalView>();
    view->getTerminal().synchronizedOutputTimeoutSeconds = 0.02;
    view->feed("\x1b[?2026h");
    ASSERT_TRUE(view->getTerminal().synchronizedOutputActive);
    view.reset();
    // The queued time-out fires against a terminal that no longer exists.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));

    // A new view starts without any held update.
    TerminalView next;
    EXPECT_FALSE(next.getTerminal().synchronizedOutputActive);
}

}  // namespace
