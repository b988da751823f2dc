// Test labels: ssh peer
// A serial pane prepares its device off the GUI thread. The real stty on a pseudo-terminal whose output
// cannot drain (its master is never read and a writer keeps the line full) waits until it is ended at the
// deadline, on a clock of the test's own, and the process-wide reaper keeps it until the line frees up while
// the window goes on; a disconnect ends a preparation early; what the real stty refuses on a socat
// pseudo-terminal shows in the pane, and screen starts only on a prepared device.

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Platform/Processes/ChildReaper.h"
#include "Kelvary/Platform/Threads/MonotonicClock.h"
#include "Kelvary/Services/Serial/SerialDevicePreparation.h"
#include "Kelvary/Sessions/TerminalSession.h"

#include "Support/Views/SessionPaneStandIn.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SocatPtyPair.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using namespace Kelvary;
using namespace SessionTest;
using namespace std::chrono_literals;
using OndrelViewTest::pumpUntil;

namespace {

const auto* const serialSessionPreparationViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Virtual time that moves only as far as the code under test sleeps, each step with a moment of real time
// for the child to run in.
class SteppingClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep(std::chrono::nanoseconds duration) override
    {
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mutex_);
        now_ += duration;
    }

private:
    std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
};

// A pseudo-terminal whose output never drains: nobody reads its master, and a writer blocked on the full
// line holds it, so stty's wait for the output to drain does not end. Closing the master hangs the line up,
// which frees the writer and whatever waits on the device.
class StuckLine {
public:
    StuckLine()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        device_ = ::ptsname(master_);
        slave_ = ::open(device_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return;
        writer_ = std::thread([fd = slave_, &written = written_] {
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) ++written;
        });
    }
    ~StuckLine() { release(); }
    StuckLine(const StuckLine&) = delete;
    StuckLine& operator=(const StuckLine&) = delete;

    bool ready() const { return slave_ >= 0; }
    const std::string& device() const { return device_; }
    // The writer has filled the line and now waits on it.
    bool full() const { return written_ > 0; }

    void release()
    {
        if (master_ >= 0) ::close(std::exchange(master_, -1));
        if (writer_.joinable()) writer_.join();
        if (slave_ >= 0) ::close(std::exchange(slave_, -1));
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::atomic<int> written_{0};
    std::thread writer_;
};

class SerialPreparation : public ::testing::Test {
protected:
    // A program in stty's place that writes its process id, then runs `body`.
    std::string standIn(const std::string& body)
    {
        const std::string path = folder.file("stty");
        std::ofstream(path) << "#!/bin/sh\necho $$ > '" << folder.file("pid") << "'\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    }

    pid_t standInProcess() const
    {
        std::ifstream file(folder.file("pid"));
        long pid = -1;
        file >> pid;
        return static_cast<pid_t>(pid);
    }

    static bool gone(pid_t pid) { return pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(pid)); }

    TerminalSession::DevicePreparation preparedWith(const std::string& stty)
    {
        return [stty, clock = clock](const SerialConfiguration& configuration, const CancellationToken& cancellation) {
            DevicePreparationOptions options;
            options.clock = clock;
            options.cancellation = cancellation;
            return prepareDevice(configuration, stty, options);
        };
    }

    static SerialConfiguration on(const std::string& device)
    {
        SerialConfiguration configuration;
        configuration.devicePath = device;
        configuration.baudRate = 9600;
        return configuration;
    }

    TestSupport::TemporaryDirectory folder;
    std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
    SerialDeviceFamilies::ScopedExtension nullDevice{"/dev/null"};
};

} // namespace

TEST_F(SerialPreparation, ALineThatCannotDrainEndsSttyAtTheDeadlineWhileTheWindowGoesOn)
{
    StuckLine line;
    ASSERT_TRUE(line.ready()) << "no pseudo-terminal: " << std::strerror(errno);
    ASSERT_TRUE(pumpUntil([&] { return line.full(); }));
    // The writer fills the rest of the line at once and then waits on it.
    OndrelViewTest::pumpFor(100ms);
    SerialDeviceFamilies::ScopedExtension device(line.device());
    auto made = TerminalSession::serial(on(line.device()), preparedWith(std::string(SerialConfiguration::sttyExecutable)));
    ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
    TerminalSession& session = *made.value();

    RecordingView view;
    view.QWidget::resize(800, 300);
    view.show();
    auto pane = SessionPaneStandIn::open(session, view);
    EXPECT_TRUE(session.isPreparingDevice());
    EXPECT_EQ(session.state(), SessionState::connecting());

    // The event loop runs while stty waits on the device.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(pumpUntil([&] { return ticked; }));
    EXPECT_TRUE(session.isPreparingDevice());

    ASSERT_TRUE(pumpUntil([&] { return session.state().stateCase() == SessionState::Case::failed; }, 60s));
    const std::string message = session.state().failureMessage();
    EXPECT_EQ(message, "無法設定 Serial Port：stty 在 10 秒內沒有完成，裝置的輸出可能送不出去（例如被硬體流量控制擋住）。");
    EXPECT_GE(clock->now(), std::chrono::nanoseconds(devicePreparationTimeout));
    EXPECT_FALSE(session.isPreparingDevice());
    EXPECT_NE(screenOf(view.getTerminal()).find("stty 在 10 秒內沒有完成"), std::string::npos) << screenOf(view.getTerminal());
    EXPECT_FALSE(view.process().running()) << "screen started on a device that was not prepared";

    // Neither signal takes while the device holds stty: the reaper keeps it, off the GUI thread, until the
    // line frees up.
    EXPECT_EQ(ChildReaper::shared().pendingCount(), 1u);
    OndrelViewTest::pumpFor(std::chrono::milliseconds(devicePreparationTerminationGrace) + 200ms);
    EXPECT_EQ(ChildReaper::shared().pendingCount(), 1u);
    line.release();
    EXPECT_TRUE(pumpUntil([&] { return ChildReaper::shared().pendingCount() == 0; }, 30s)) << "stty was never reaped";
}

TEST_F(SerialPreparation, ADisconnectDuringThePreparationEndsSttyAndStartsNothing)
{
    const std::string stty = standIn("exec sleep 600");
    auto made = TerminalSession::serial(on("/dev/null"), preparedWith(stty));
    ASSERT_TRUE(made.ok());
    TerminalSession& session = *made.value();
    RecordingView view;
    view.show();
    auto pane = SessionPaneStandIn::open(session, view);
    ASSERT_TRUE(pumpUntil([&] { return standInProcess() > 0; }));
    const pid_t stuck = standInProcess();

    session.disconnect();
    EXPECT_EQ(session.state(), SessionState::disconnected());
    EXPECT_FALSE(session.isPreparingDevice());
    EXPECT_TRUE(pumpUntil([&] { return gone(stuck); }, 30s));
    // Well short of the deadline: the cancel, not the time-out, ended it.
    EXPECT_LT(clock->now(), std::chrono::nanoseconds(devicePreparationTimeout));
    OndrelViewTest::pumpFor(300ms);
    EXPECT_FALSE(view.process().running());
    EXPECT_EQ(session.state(), SessionState::disconnected());
}

TEST_F(SerialPreparation, WhatTheRealSttyRefusesShowsInThePaneAndScreenNeverStarts)
{
    TestPeers::SocatPtyPair pair;
    ASSERT_TRUE(pair.ready()) << "socat did not make its pseudo-terminals: install socat";
    SerialDeviceFamilies::ScopedExtension device(pair.device());
    SerialConfiguration configuration = on(pair.device());
    // A pseudo-terminal takes no parity and no data bits other than 8.
    configuration.dataBits = 7;
    auto made = TerminalSession::serial(configuration);
    ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
    TerminalSession& session = *made.value();
    RecordingView view;
    view.QWidget::resize(800, 300);
    view.show();
    auto pane = SessionPaneStandIn::open(session, view);
    ASSERT_TRUE(pumpUntil([&] { return session.state().stateCase() == SessionState::Case::failed; }, 30s));
    const std::string message = session.state().failureMessage();
    EXPECT_EQ(message.rfind("無法設定 Serial Port：stty: " + pair.device() + ": ", 0), 0u) << message;
    EXPECT_FALSE(view.process().running());
    EXPECT_TRUE(pair.deviceHolders().empty()) << "screen opened a device stty refused";
}
