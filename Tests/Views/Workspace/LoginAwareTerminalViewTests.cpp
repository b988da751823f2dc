// Test labels: workspace
// The pane's terminal view against python3 children in its own pseudo-terminal, on a view clock the test
// moves by hand: prompts count only while the child has the echo off, a typed password reaches the child
// before it is reported, the screen after Ctrl-C matches a terminal that saw the whole burst, wheel reports
// leave in one write, and the wheel on the alternate screen becomes one cursor key per frame.

#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Ondrel/Terminal.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ManualViewClock.h"
#include "OndrelView/Overlays/CaretView.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

// Drives the terminal view in two ways: with a python child behind a real pseudo-terminal, through
// ChildPane, or with bytes handed straight to the view. In a child test the pane writes the script
// and starts it, the test waits for text on the screen, sends input and compares the child's log
// of reads. Timers run on a manual clock, so held output, wheel batches and frames move only when
// a test advances it, while waits for the child pump the real event loop. The clock scope is
// created before the view and outlives it.
const auto* const loginAwareTerminalViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

// The children. Each writes every read of its standard input as one line of hex to the log, so the test
// sees how the bytes arrived.
constexpr const char* childScript = R"PY(
import os, sys, termios, tty

log_path, mode = sys.argv[1], sys.argv[2]
setup = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else b''
burst_path = sys.argv[4] if len(sys.argv) > 4 else ''

def write_all(data):
    while data:
        written = os.write(1, data)
        data = data[written:]

def log_reads(on_read=None):
    with open(log_path, 'ab', buffering=0) as log:
        while True:
            data = os.read(0, 65536)
            if not data:
                return
            log.write((data.hex() + '\n').encode())
            if on_read:
                on_read(data)

if mode == 'prompt':
    # A banner line that reads like a prompt, while the terminal still echoes.
    write_all(setup + b'Note: the admin password:')
    sys.stdin.buffer.readline()
    attributes = termios.tcgetattr(0)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(0, termios.TCSANOW, attributes)
    write_all(b"tester@127.0.0.1's password: ")
    log_reads()
else:
    tty.setraw(0)
    burst = open(burst_path, 'rb').read() if burst_path else b''
    write_all(setup + b'ready\r\n')
    def answer(data):
        if burst and b'\x03' in data:
            write_all(burst)
    log_reads(answer)
)PY";

// Counts what the process host handed over.
class CountingView : public LoginAwareTerminalView {
public:
    std::uint64_t received = 0;
    // Counts before the base class decides whether to show or hold the bytes, so the burst test
    // can tell that everything has arrived while the screen stands still.
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        received += slice.size();
        LoginAwareTerminalView::dataReceived(slice);
    }
};

// Owns a python child, its files and the view it runs in. The tests talk to the child through the
// view and learn what it received from the log, one line per read, so both the bytes and the way
// they were split can be checked.
class ChildPane {
public:
    // The mode `prompt` runs the login dialogue; another mode gives a raw terminal that prints
    // `setup` and then `ready`. Setup bytes are control sequences, so they travel as hex. The
    // burst goes through a file, since 100 KB would become 200 KB of hex in a single argument.
    ChildPane(const std::string& mode, const std::string& setup = {}, const std::string& burst = {})
    {
        script_ = fs::path(directory_.path()) / "child.py";
        std::ofstream(script_) << childScript;
        log_ = fs::path(directory_.path()) / "reads.log";
        std::ofstream(log_).flush();
        // The hex argument is passed even when it is empty, because the script finds the burst
        // path by its position after it.
        std::vector<std::string> args = {"-u", script_.string(), log_.string(), mode, hex(setup)};
        if (!burst.empty()) {
            const fs::path burstPath = fs::path(directory_.path()) / "burst.bin";
            std::ofstream(burstPath, std::ios::binary) << burst;
            args.push_back(burstPath.string());
        }
        view = std::make_unique<CountingView>();
        view->QWidget::resize(800, 400);
        view->show();
        view->startProcess("/usr/bin/python3", args,
                           std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
    }

    // The view is destroyed here, after its child has ended or five seconds have passed, while the
    // manual clock and the directory still exist. Pumping the loop is what lets the view notice
    // the exit.
    ~ChildPane()
    {
        if (!view) return;
        view->terminate();
        pumpUntil([&] { return !view->process().running(); }, std::chrono::seconds(5));
        view.reset();
    }

    OndrelViewTest::ManualViewClock& clock() { return *clockScope_.clock; }

    // Every read the child made so far, decoded.
    std::vector<std::string> reads() const
    {
        std::vector<std::string> result;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            std::string bytes;
            // Two hex digits make one byte, so the line `610d` becomes `a` and a carriage return.
            // The bound skips a lone last digit, should the file be read while a line is being
            // written.
            for (std::size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(char(std::stoi(line.substr(i, 2), nullptr, 16)));
            result.push_back(bytes);
        }
        return result;
    }
    // For checks where only the byte order matters: the pty may deliver one write in several
    // reads, and joining them removes that difference.
    std::string readText() const
    {
        std::string all;
        for (const std::string& read : reads()) all += read;
        return all;
    }

    // Rows are joined with line feeds, and a row the terminal does not have is skipped. A search
    // in the result therefore finds only text that lies within one row.
    std::string screen()
    {
        Ondrel::Terminal& terminal = view->getTerminal();
        std::string text;
        for (std::int64_t row = 0; row < terminal.rows; ++row) {
            if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
        }
        return text;
    }

    // Pumps the event loop between looks, since the child's output reaches the view only through
    // it. Returns false if the text does not show up in time.
    bool waitForScreen(const std::string& text)
    {
        return pumpUntil([&] { return screen().find(text) != std::string::npos; });
    }

    // Byte 0x1b gives `1b`: the high half is 1, the low half 11. The loop variable is unsigned
    // because a negative char would index outside the digit table.
    static std::string hex(const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    }

private:
    // Declared first so that the manual clock is in place before the constructor body creates the
    // view, and is removed after the view is gone.
    OndrelViewTest::ManualClockScope clockScope_;
    TestSupport::TemporaryDirectory directory_;
    fs::path script_;
    fs::path log_;

public:
    std::unique_ptr<CountingView> view;
};

// The same picture of the screen as ChildPane::screen, for tests that have a bare view or
// terminal.
std::string screenOf(Ondrel::Terminal& terminal)
{
    std::string text;
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
    }
    return text;
}

// --- Login prompts and typed passwords

TEST(LoginAwareTerminalView, ReportsThePromptOnlyOnceTheEchoIsOffAndHandsOverTheTypedPassword)
{
    ChildPane pane("prompt");
    int prompts = 0;
    std::vector<std::string> submitted;
    std::string readsAtSubmission;
    // Capture starts inside the callback, as soon as the prompt is reported, so that no typed key
    // can come before it.
    pane.view->onLoginPasswordPrompt = [&] {
        ++prompts;
        pane.view->passwordCapture().begin();
    };
    pane.view->onLoginPasswordSubmitted = [&](const SecretBytes& password) {
        submitted.push_back(stringOf(password.view()));
    };
    ASSERT_TRUE(pane.waitForScreen("the admin password:")) << pane.screen();
    // Waiting for a condition cannot show that something does not happen, so the loop runs for a
    // fixed real time in which a wrong report would turn up.
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(prompts, 0) << "the banner arrived while the terminal echoed";

    // This Return completes the child's readline. Only then does the child turn the echo off and
    // print its real prompt.
    pane.view->send(std::string_view("\r"));
    ASSERT_TRUE(pumpUntil([&] { return prompts == 1; })) << pane.screen();
    EXPECT_TRUE(pane.view->passwordCapture().isCapturing());

    // The password is sent in two pieces and a separate Return, so the capture has to join them.
    // The report comes during the last send, which is why the next line can check it without
    // waiting.
    pane.view->send(std::string_view("s3cr"));
    pane.view->send(std::string_view("et"));
    pane.view->send(std::string_view("\r"));
    ASSERT_EQ(submitted, std::vector<std::string>{"s3cret"});
    EXPECT_FALSE(pane.view->passwordCapture().isCapturing());
    // The child has only the echo off and keeps its line mode, so the terminal turns the typed
    // carriage return into a line feed.
    ASSERT_TRUE(pumpUntil([&] { return pane.readText() == "s3cret\n"; })) << pane.readText();
    EXPECT_EQ(pane.screen().find("s3cret"), std::string::npos) << "the child kept the echo off";
    EXPECT_EQ(prompts, 1);
}

// Prompt texts delivered straight to the view, with the echo state given: the detector's rules as the view
// applies them.
TEST(LoginAwareTerminalView, PromptRulesOverDeliveredOutput)
{
    OndrelViewTest::ManualClockScope clock;
    // One row of the table: the chunks are delivered one after another to a fresh view, and
    // `expected` is the number of prompts reported by the end.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool echoOn;
        int expected;
    };
    // The split prompt shows that text is kept across deliveries. In the refused login the same
    // prompt counts twice, because finished lines lie between. A phrase followed by a line end and
    // a shell prompt is ordinary text and counts zero times.
    const std::vector<Case> cases = {
        {"ssh's prompt", {"tester@example.org's password: "}, false, 1},
        {"split inside the word", {"tester@example.org's pass", "word: "}, false, 1},
        {"capitals", {"(tester@example.org) PASSWORD: "}, false, 1},
        {"without the colon", {"Enter your password "}, false, 0},
        {"banner while echoing", {"Your password: will expire"}, true, 0},
        {"prompt while echoing", {"tester@example.org's password: "}, true, 0},
        {"a refused password asks again", {"tester@h's password: ", "\r\nPermission denied, please try again.\r\n",
                                           "tester@h's password: "}, false, 2},
        {"a finished line", {"the password: is on the sheet\r\n$ "}, false, 0},
    };
    for (const Case& c : cases) {
        LoginAwareTerminalView view;
        int prompts = 0;
        // These views have no child and so no real terminal state to ask; the closure supplies the
        // echo state instead.
        view.isTerminalEchoOn = [&] { return c.echoOn; };
        view.onLoginPasswordPrompt = [&] { ++prompts; };
        for (const std::string& chunk : c.chunks) view.dataReceived(byteView(chunk));
        EXPECT_EQ(prompts, c.expected) << c.name;
    }

    LoginAwareTerminalView view;
    int prompts = 0;
    view.isTerminalEchoOn = [] { return false; };
    view.dataReceived(byteView("tester@h's password: "));
    EXPECT_EQ(prompts, 0) << "no callback, nothing to report";
    view.onLoginPasswordPrompt = [&] { ++prompts; };
    view.isLoginPasswordPromptMonitoringEnabled = false;
    view.dataReceived(byteView("\r\ntester@h's password: "));
    EXPECT_EQ(prompts, 0) << "monitoring is off once the session saw authentication";
    // The next prompt follows without a line break after two that were not reported, and still
    // counts: the reconnect starts with a clean line as well as with monitoring on.
    view.prepareForSSHReconnect();
    view.dataReceived(byteView("tester@h's password: "));
    EXPECT_EQ(prompts, 1) << "a reconnect starts monitoring again";
}

TEST(LoginAwareTerminalView, CtrlCAbandonsTheCaptureAndLengthOverflowsCancel)
{
    OndrelViewTest::ManualClockScope clock;
    LoginAwareTerminalView view;
    int cancelled = 0;
    int submitted = 0;
    view.onLoginPasswordCaptureCancelled = [&] { ++cancelled; };
    view.onLoginPasswordSubmitted = [&](const SecretBytes&) { ++submitted; };
    view.passwordCapture().begin();
    // Three characters and the Ctrl-C arrive in a single send. The 0x03 is found inside the text
    // and has two effects: it cancels the capture and starts holding back output.
    view.send(std::string_view("abc\x03"));
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(view.isCoalescingInterruptedOutput()) << "the same Ctrl-C stops the output";
    view.passwordCapture().begin();
    // One byte over the maximum cancels the whole capture. Nothing is cut to length and submitted,
    // since a shortened password would be a wrong one.
    view.send(std::string(LoginPasswordCapture::standardMaximumLength + 1, 'x'));
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(submitted, 0);
    // With no capture running, a Return is plain input and must not raise the cancel count.
    view.send(std::string_view("no capture running\r"));
    EXPECT_EQ(cancelled, 2);
}

// --- Output after Ctrl-C

std::string screenAndModes(Ondrel::Terminal& terminal)
{
    // Puts modes, cursor, text and the colours and style of each cell into one string, so two
    // terminals can be compared with a single check and a failure prints both. Hex stays in force
    // once set, which is why the decimal mode and cursor values come first.
    std::ostringstream out;
    out << "alternate=" << terminal.isCurrentBufferAlternate() << " bracketed=" << terminal.bracketedPasteMode
        << " mouse=" << int(terminal.mouseMode) << " cursor=" << terminal.getBuffer().x() << ","
        << terminal.getBuffer().y() << "\n";
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        auto line = terminal.getLine(row);
        if (!line) continue;
        out << line->translateToString(true) << "|";
        for (std::int64_t col = 0; col < line->count(); ++col) {
            const Ondrel::Attribute& a = (*line)[col].attribute;
            out << std::hex << a.fg.packed() << "/" << a.bg.packed() << "/" << int(a.style.rawValue) << " ";
        }
        out << "\n";
    }
    return out.str();
}

// Carries the full output together with its last bytes, as many as the view keeps, so a test can
// check what the view should still hold.
struct Burst {
    std::string bytes;
    std::string tail;
};

// About 100 KB that switch attributes, charset, screen, bracketed paste and mouse tracking before the last
// 16384 bytes, whose first byte falls `cutInto` bytes into `cutPiece`.
Burst interruptedBurst(const std::string& cutPiece, std::size_t cutInto)
{
    // The Ubuntu line would name a platform and the `\a` would ring the bell if this part were
    // treated as normal output. The test relies on both to show that the discarded part is only
    // used to bring the terminal's state up to date.
    std::string head = "Welcome to Ubuntu 22.04 LTS\r\n\a\x1b[1;31mred\x1b(0lqqk\x1b[?1049h\x1b[?2004h\x1b[?1002h\x1b[2J\x1b[H";
    for (int i = 0; head.size() < 100'000 - 16384; ++i) head += "row " + std::to_string(i) + " of the runaway listing\r\n";
    std::string rest;
    // What remains of the piece after the cut, plus `rest`, must fill the tail limit. For the CJK
    // piece, 6 bytes cut after 1, five bytes remain and `rest` is 16384 - 5 = 16379 bytes.
    const std::size_t restSize = LoginAwareTerminalView::interruptedOutputTailLimit - (cutPiece.size() - cutInto);
    // A row is at most 29 bytes, so the loop stops with at least 12 bytes to go. The 11 bytes of
    // `last line: ` fit into that, and the padding length below cannot drop under zero and wrap
    // round.
    for (int i = 0; rest.size() < restSize - 40; ++i) rest += "tail " + std::to_string(i) + " \x1b[32mgreen\x1b[m text\r\n";
    rest += "last line: ";
    rest.append(restSize - rest.size(), 'x');
    Burst burst;
    burst.bytes = head + cutPiece + rest;
    burst.tail = burst.bytes.substr(burst.bytes.size() - LoginAwareTerminalView::interruptedOutputTailLimit);
    return burst;
}

TEST(LoginAwareTerminalView, TheScreenAfterCtrlCMatchesATerminalThatSawTheWholeBurst)
{
    struct Cut {
        const char* name;
        std::string piece;
        std::size_t into;
    };
    // Both cuts leave a tail that is meaningless by itself: `2;10;200;30m` would be printed as
    // text, and the CJK tail would begin with continuation bytes. The result is right only if the
    // parser's state from the discarded part carries over.
    const std::vector<Cut> cuts = {
        {"inside a true-colour SGR", "\x1b[38;2;10;200;30mcoloured", 5},
        {"inside a CJK character", "漢字", 1},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const Burst burst = interruptedBurst(cut.piece, cut.into);
        // Proves that the tail starts at the intended cut; if the sizes were off, the test could
        // pass without splitting anything.
        ASSERT_EQ(burst.tail.substr(0, cut.piece.size() - cut.into), cut.piece.substr(cut.into));

        ChildPane pane("burst", {}, burst.bytes);
        // With the visual style a bell leaves a view that can be looked for, so the check for none
        // further down has a meaning.
        pane.view->bellStyle = Ondrel::BellStyle::visual;
        ASSERT_TRUE(pane.waitForScreen("ready")) << pane.screen();
        // The `ready` line has already been counted, so the burst is measured from this value on.
        const std::uint64_t readBefore = pane.view->received;
        int activity = 0;
        int platforms = 0;
        // Set only after `ready` was shown, so its output does not count as activity.
        pane.view->onOutputActivity = [&] { ++activity; };
        pane.view->onPlatformDetected = [&](HostPlatform) { ++platforms; };

        // A plain terminal of the same size gets the same bytes without any holding back. Its size
        // must match the pane's, since wrapping and scrolling depend on it.
        auto reference = std::make_shared<OndrelTest::RecordingTerminalDelegate>();
        Ondrel::TerminalOptions options;
        options.cols = pane.view->getTerminal().cols;
        options.rows = pane.view->getTerminal().rows;
        Ondrel::Terminal whole(reference, options);
        whole.feed(byteView("ready\r\n"));
        whole.feed(byteView(burst.bytes));

        pane.view->send(std::string_view("\x03"));
        // The manual clock stands still here, so neither the quiet period nor the deadline can
        // pass, however slowly the child writes its burst.
        ASSERT_TRUE(pumpUntil([&] { return pane.view->received - readBefore >= burst.bytes.size(); }));
        EXPECT_EQ(activity, 0) << "the screen stays still while the burst lasts";
        EXPECT_EQ(pane.view->interruptedOutputTailSize(), LoginAwareTerminalView::interruptedOutputTailLimit);

        // One quiet period without new output ends the holding. The tail is then delivered in one
        // go, hence a single activity report.
        pane.clock().advance(LoginAwareTerminalView::interruptedOutputQuietPeriod);
        EXPECT_FALSE(pane.view->isCoalescingInterruptedOutput());
        EXPECT_EQ(activity, 1);
        EXPECT_EQ(platforms, 0) << "the watchers saw only the tail, and the platform was named before it";
        // The guard's current line must be the end of the tail, which shows that it followed the
        // tail through to its last byte.
        EXPECT_TRUE(burst.tail.ends_with(pane.view->snippetInputGuard().line()));
        EXPECT_EQ(pane.view->visualBellView(), nullptr) << "the bell in the unseen part does not ring";
        EXPECT_EQ(screenAndModes(pane.view->getTerminal()), screenAndModes(whole));

        // The charset the head switched to is still in force.
        pane.view->feed(std::string_view("q"));
        // With the line-drawing set in force, `q` is drawn as a horizontal line, so a plain letter
        // in one terminal would make the two screens differ.
        whole.feed(byteView("q"));
        EXPECT_EQ(screenAndModes(pane.view->getTerminal()), screenAndModes(whole));
    }
}

TEST(LoginAwareTerminalView, CoalescingEndsAtTheDeadlineAndStartsOverAtASecondCtrlC)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    std::vector<std::string> seen;
    int activity = 0;
    view.onOutputActivity = [&] { ++activity; };

    view.send(std::string_view("ls\r"));
    EXPECT_FALSE(view.isCoalescingInterruptedOutput()) << "no 0x03, no coalescing";
    // The 0x03 lies in the middle of the text, so it is not enough to look at the first or last
    // byte.
    view.send(std::string_view("a\x03z"));
    ASSERT_TRUE(view.isCoalescingInterruptedOutput());
    // Chunks come every 40 ms, too close together for the quiet period to end. Chunk 12 arrives at
    // 480 ms and is still held; chunk 13, the last, arrives at 520 ms, past the 0.5 s deadline,
    // and releases everything. That makes one activity report for the loop.
    for (int i = 0; i < 14; ++i) {
        view.dataReceived(byteView("chunk\r\n"));
        scope.clock->advance(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(activity, 1) << "the first chunk 0.5 s after Ctrl-C shows the tail";
    EXPECT_FALSE(view.isCoalescingInterruptedOutput());
    view.dataReceived(byteView("normal\r\n"));
    EXPECT_EQ(activity, 2);

    view.send(std::string_view("\x03"));
    view.dataReceived(byteView("first"));
    scope.clock->advance(std::chrono::milliseconds(30));
    // The second Ctrl-C comes 30 ms after `first`, while that text is still held. It never reaches
    // the screen, and the count rises by one for `second` alone.
    view.send(std::string_view("\x03"));
    EXPECT_EQ(view.interruptedOutputTailSize(), 0u) << "a second Ctrl-C discards the tail so far";
    view.dataReceived(byteView("second"));
    scope.clock->advance(std::chrono::milliseconds(50));
    EXPECT_EQ(activity, 3);
    EXPECT_NE(screenOf(view.getTerminal()).find("second"), std::string::npos);
    EXPECT_EQ(screenOf(view.getTerminal()).find("first"), std::string::npos);
}

// --- The wheel

QWheelEvent wheel(QWidget& view, int notches, QPoint pixels = {})
{
    // Aims at the middle of the view. Qt counts 120 units of angle per notch and positive values
    // scroll up, so -1 is one notch down.
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    return QWheelEvent(at, view.mapToGlobal(at), pixels, QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

TEST(LoginAwareTerminalView, WheelReportsLeaveInOneWriteAndNeverOvertakeAKey)
{
    // The child switches on mouse tracking and SGR reports before it prints `ready`, so once that
    // text is visible the modes are set as well.
    ChildPane pane("raw", "\x1b[?1000h\x1b[?1006h");
    ASSERT_TRUE(pane.waitForScreen("ready")) << pane.screen();
    ASSERT_NE(pane.view->getTerminal().mouseMode, Ondrel::Terminal::MouseMode::off);
    const int sendsBefore = pane.view->process().sendCount();

    QWheelEvent event = wheel(*pane.view, 1);
    QApplication::sendEvent(pane.view.get(), &event);
    EXPECT_EQ(pane.view->process().sendCount(), sendsBefore) << "held for the batch";
    EXPECT_EQ(pane.view->pendingMouseWheelInputSize() > 0, true);
    // Advancing the clock by 16 ms ends the batch, and the send count rises by one for the notch's
    // three reports together.
    pane.clock().advance(std::chrono::milliseconds(16));
    EXPECT_EQ(pane.view->process().sendCount(), sendsBefore + 1);
    ASSERT_TRUE(pumpUntil([&] { return !pane.reads().empty(); }));
    const std::string reports = pane.reads().front();
    // Each SGR report starts with one escape byte, so counting escapes counts reports. Taking the
    // first read alone also checks that they arrived together.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\x1b'), 3) << "one notch is three lines" << reports;

    QWheelEvent down = wheel(*pane.view, -1);
    QApplication::sendEvent(pane.view.get(), &down);
    // The clock is not advanced here, so the key itself has to push out the waiting reports. The
    // total of three sends is the first batch, this batch and the key.
    pane.view->send(std::string_view("k"));
    EXPECT_EQ(pane.view->process().sendCount(), sendsBefore + 3) << "the key flushed the reports first";
    // SGR mouse reports end in `M` or `m`, so a final `k` can only be the key, and everything
    // before it has then arrived.
    ASSERT_TRUE(pumpUntil([&] { return pane.readText().size() > reports.size() && pane.readText().back() == 'k'; }));
    const std::string afterFirst = pane.readText().substr(reports.size());
    EXPECT_EQ(std::count(afterFirst.begin(), afterFirst.end(), '\x1b'), 3);
    EXPECT_EQ(afterFirst.back(), 'k');
}

TEST(LoginAwareTerminalView, TheWheelOnTheAlternateScreenSendsOneCursorKeyPerFrameAtMost24)
{
    ChildPane pane("raw", "\x1b[?1049h");
    ASSERT_TRUE(pane.waitForScreen("ready")) << pane.screen();
    ASSERT_TRUE(pane.view->getTerminal().isCurrentBufferAlternate());
    const int sendsBefore = pane.view->process().sendCount();

    // 4000/120 notches of three lines: 100 rows, capped at 24.
    QWheelEvent flick(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 4000), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane.view.get(), &flick);
    EXPECT_EQ(pane.view->pendingAlternateBufferScrollSteps(), 24);
    EXPECT_EQ(pane.view->process().sendCount(), sendsBefore) << "nothing before the first frame";
    // Frames 1 to 24 send one key each. The last six must send nothing, which shows that the
    // pending steps run out instead of repeating.
    for (int frame = 1; frame <= 30; ++frame) {
        pane.clock().advance(Ondrel::viewFrameInterval);
        EXPECT_EQ(pane.view->process().sendCount(), sendsBefore + std::min(frame, 24)) << "frame " << frame;
    }
    EXPECT_FALSE(pane.view->isScrollFrameTimerRunning()) << "idle once nothing is pending";
    // Each cursor key is three bytes, so 24 keys make 72.
    ASSERT_TRUE(pumpUntil([&] { return pane.readText().size() == 24 * 3; })) << pane.readText().size();
    std::string expected;
    for (int i = 0; i < 24; ++i) expected += "\x1b[A";
    EXPECT_EQ(pane.readText(), expected);

    // Down in application cursor mode; a trackpad motion under one row is remembered.
    pane.view->feed(std::string_view("\x1b[?1h"));
    // Height of a row in pixels, the measure for trackpad motion. The lower bound of 1 keeps the
    // deltas below from turning into an upward motion.
    const int rowHeight = std::max(1, pane.view->height() / int(pane.view->getTerminal().rows));
    // The angle of -120 alone would be a full notch, but the pixel delta decides when there is
    // one. One pixel short of a row gives no step; the two further pixels below complete the row
    // and give one step down.
    QWheelEvent small(QPointF(10, 10), QPointF(10, 10), QPoint(0, -(rowHeight - 1)), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(pane.view.get(), &small);
    EXPECT_EQ(pane.view->pendingAlternateBufferScrollSteps(), 0);
    QWheelEvent more(QPointF(10, 10), QPointF(10, 10), QPoint(0, -2), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::ScrollUpdate, false);
    QApplication::sendEvent(pane.view.get(), &more);
    EXPECT_EQ(pane.view->pendingAlternateBufferScrollSteps(), -1);
    pane.clock().advance(Ondrel::viewFrameInterval);
    ASSERT_TRUE(pumpUntil([&] { return pane.readText().size() == 25 * 3; }));
    // In application cursor mode the down key is sent as `ESC O B` instead of `ESC [ B`.
    EXPECT_EQ(pane.readText().substr(24 * 3), "\x1bOB");
}

TEST(LoginAwareTerminalView, OutputAnsweringAScrollKeyIsDrawnAtTheNextFrame)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    view.QWidget::resize(400, 300);
    view.show();
    int activity = 0;
    view.onOutputActivity = [&] { ++activity; };
    view.feed(std::string_view("\x1b[?1049h"));
    QWheelEvent event = wheel(view, 1);
    QApplication::sendEvent(&view, &event);
    // The first frame sends a cursor key. Output that follows is taken as the program's answer and
    // held, so a redraw arriving in pieces is not shown half done.
    scope.clock->advance(Ondrel::viewFrameInterval);
    view.dataReceived(byteView("redraw 1"));
    view.dataReceived(byteView("redraw 2"));
    EXPECT_EQ(activity, 0);
    // The two chunks are 8 bytes each, and both are still waiting for the next frame.
    EXPECT_EQ(view.pendingScrollResponseSize(), 16u);
    scope.clock->advance(Ondrel::viewFrameInterval);
    EXPECT_EQ(activity, 1) << "both chunks in one delivery";

    // A chunk as long as the limit is delivered at once, without waiting for a frame, so a program
    // that prints a lot after a scroll key is not held back.
    view.dataReceived(byteView(std::string(LoginAwareTerminalView::maximumHeldScrollResponse, 'x')));
    EXPECT_EQ(view.pendingScrollResponseSize(), 0u) << "a held answer never grows past its limit";
    EXPECT_EQ(activity, 2);
}

TEST(LoginAwareTerminalView, TheWheelGoesToTheProgramOrTheHistoryOutsideTheAlternateScreen)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    view.QWidget::resize(400, 300);
    view.show();
    QWheelEvent event = wheel(view, 1);
    // False means the view did not take the event and leaves it to the normal wheel handling.
    EXPECT_FALSE(view.consumeAlternateBufferScroll(event)) << "main screen: the history scrolls";
    view.feed(std::string_view("\x1b[?1049h\x1b[?1000h"));
    EXPECT_FALSE(view.consumeAlternateBufferScroll(event)) << "the program reads the wheel";
    // When the user has switched mouse reporting off, the program's own tracking request no longer
    // counts, and one notch becomes three cursor steps.
    view.allowMouseReporting = false;
    EXPECT_TRUE(view.consumeAlternateBufferScroll(event));
    EXPECT_EQ(view.pendingAlternateBufferScrollSteps(), 3);
}

// --- Reconnect, snippets, cursor and selection

TEST(LoginAwareTerminalView, AReconnectLeavesTheOldProgramsModesAndScreen)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    view.QWidget::resize(400, 300);
    view.show();
    int platforms = 0;
    view.onPlatformDetected = [&](HostPlatform) { ++platforms; };
    // The remains of a full-screen program: alternate screen, mouse tracking, bracketed paste and
    // a cursor away from the left edge. The Ubuntu line before them uses up the one platform
    // report.
    view.dataReceived(byteView("Welcome to Ubuntu 22.04\r\n\x1b[?1049h\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[5;5H"));
    EXPECT_EQ(platforms, 1);
    view.passwordCapture().begin();
    view.send(std::string_view("\x03"));
    // After the Ctrl-C this text is held and not drawn, so the reconnect has an unshown tail to
    // throw away.
    view.dataReceived(byteView("discarded tail"));

    view.prepareForSSHReconnect();
    Ondrel::Terminal& terminal = view.getTerminal();
    EXPECT_FALSE(terminal.isCurrentBufferAlternate());
    EXPECT_EQ(terminal.mouseMode, Ondrel::Terminal::MouseMode::off);
    EXPECT_FALSE(terminal.bracketedPasteMode);
    EXPECT_EQ(terminal.getBuffer().x(), 0);
    // The cursor goes to the start of the last row, so the new session's lines push the old ones
    // up instead of writing over them.
    EXPECT_EQ(terminal.getBuffer().y(), terminal.rows - 1);
    EXPECT_FALSE(view.isCoalescingInterruptedOutput());
    EXPECT_EQ(view.interruptedOutputTailSize(), 0u);
    EXPECT_FALSE(view.passwordCapture().isCapturing());
    // One second is longer than both the quiet period and the 0.5 s deadline, so a timer left over
    // from the old session would have drawn the tail by now.
    scope.clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(screenOf(terminal).find("discarded"), std::string::npos);

    view.dataReceived(byteView("Welcome to Ubuntu 22.04\r\n"));
    EXPECT_EQ(platforms, 1) << "a platform is reported once per view";
}

TEST(LoginAwareTerminalView, SnippetsNeedTheShellsLineAndASteadyVisibleCursor)
{
    ChildPane pane("raw");
    ASSERT_TRUE(pane.waitForScreen("ready")) << pane.screen();
    LoginAwareTerminalView& view = *pane.view;
    EXPECT_TRUE(view.canReceiveSnippet());
    // Handed straight to the view, as if the child had printed it. The child is raw and silent, so
    // it adds nothing that could change the line.
    view.dataReceived(byteView("Enter passphrase for key: "));
    EXPECT_FALSE(view.canReceiveSnippet()) << "a password prompt holds the line";
    view.send(std::string_view("\r"));
    EXPECT_TRUE(view.canReceiveSnippet()) << "answered";

    // Hide, show and hide within one delivery: the last state counts.
    view.dataReceived(byteView("\x1b[?25l\x1b[?25h\x1b[?25l"));
    EXPECT_FALSE(view.snippetCursorVisible());
    EXPECT_FALSE(view.canReceiveSnippet());
    view.dataReceived(byteView("\x1b[?25h"));
    EXPECT_TRUE(view.allowsSnippetInTerminalMode());
    view.dataReceived(byteView("\x1b[?1049h"));
    EXPECT_FALSE(view.allowsSnippetInTerminalMode());
    // Leaves the alternate screen and turns mouse tracking on in one step, so that tracking alone
    // is the reason for the refusal.
    view.dataReceived(byteView("\x1b[?1049l\x1b[?1000h"));
    EXPECT_FALSE(view.allowsSnippetInTerminalMode());
    view.dataReceived(byteView("\x1b[?1000l"));
    view.hide();
    EXPECT_FALSE(view.canReceiveSnippet());
    view.show();
    EXPECT_TRUE(view.canReceiveSnippet());

    // Parameter 3 asks for a blinking underline. The view keeps the shape and drops the blinking.
    view.dataReceived(byteView("\x1b[3 q"));
    ASSERT_NE(view.caretView(), nullptr);
    EXPECT_EQ(view.caretView()->style(), Ondrel::CursorStyle::steadyUnderline) << "a pane's cursor never blinks";
}

TEST(LoginAwareTerminalView, ReturnAfterTheChildEndedAsksForAReconnect)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    int requests = 0;
    int inputs = 0;
    bool reconnect = true;
    view.onReconnectRequested = [&] { ++requests; };
    view.onUserInput = [&] { ++inputs; };
    // Without a closure to ask, Return is ordinary input even though this view never had a child.
    view.send(std::string_view("\r"));
    EXPECT_EQ(requests, 0) << "nobody was asked";
    EXPECT_EQ(inputs, 1);
    view.shouldReconnectOnReturn = [&] { return reconnect; };
    // The closure is asked when Return is typed. On yes, the key is used up by the request and
    // does not count as user input.
    view.send(std::string_view("\r"));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(inputs, 1) << "a reconnect request is no input";
    // The closure refers to this variable, so the next Return gets a no. Both later sends then
    // count as input: 1 + 2 = 3.
    reconnect = false;
    view.send(std::string_view("\r"));
    view.send(std::string_view("x\r"));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(inputs, 3);
}

TEST(LoginAwareTerminalView, CursorReportsAreFollowedAtOnceAndTheCaretOncePerTurn)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    view.QWidget::resize(400, 300);
    view.show();
    ASSERT_NE(view.caretView(), nullptr);
    ASSERT_FALSE(view.caretView()->isHidden());

    view.feed(std::string_view("\x1b[?25l\x1b[?25h"));
    EXPECT_TRUE(view.snippetCursorVisible());
    view.feed(std::string_view("\x1b[?25l"));
    EXPECT_FALSE(view.snippetCursorVisible()) << "followed at once";
    EXPECT_FALSE(view.caretView()->isHidden()) << "the caret waits for the turn to end";
    // The caret update waits on the view clock, and a step of one millisecond is enough to run it.
    scope.clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(view.caretView()->isHidden()) << "one update, with the newest value";

    // Three changes arrive before the clock moves, and the caret takes only the last of them.
    view.feed(std::string_view("\x1b[?25h\x1b[?25l\x1b[?25h"));
    scope.clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(view.caretView()->isHidden());
    EXPECT_TRUE(view.snippetCursorVisible());
}

TEST(LoginAwareTerminalView, LineFeedsKeepTheSelectionUnlessTheProgramTracksTheMouse)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    view.QWidget::resize(400, 300);
    view.show();
    view.feed(std::string_view("some output\r\nmore output\r\n"));
    view.selectAll();
    ASSERT_TRUE(view.selectionActive());
    view.feed(std::string_view("a new line\n"));
    EXPECT_TRUE(view.selectionActive()) << "scrolling output keeps the selection";
    view.feed(std::string_view("\x1b[?1000h"));
    // Selects again after tracking is on, so the check below holds whatever switching the mode did
    // to the old selection.
    view.selectAll();
    view.feed(std::string_view("\n"));
    EXPECT_FALSE(view.selectionActive()) << "with mouse tracking, a line feed clears it";
}

TEST(LoginAwareTerminalView, APasswordChangeEndsLoginMonitoringAndHandsOverTheConfirmedPassword)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    // With the echo off, `Current password: ` would pass as a login prompt. That makes the zero
    // count further down a real check that the password change takes precedence.
    view.isTerminalEchoOn = [] { return false; };
    std::vector<std::string> events;
    view.onLoginPasswordPrompt = [&] { events.push_back("login prompt"); };
    view.onPasswordChangeStarted = [&] { events.push_back("started"); };
    view.onPasswordChangeRejected = [&] { events.push_back("rejected"); };
    view.onPasswordChangeVerified = [&](const SecretBytes& password) {
        events.push_back("verified " + stringOf(password.view()));
    };
    view.onPasswordPromptStateChanged = [&](bool awaiting) { events.push_back(awaiting ? "awaiting" : "answered"); };
    // A login capture is already running when the password change begins, so the change has to end
    // it.
    view.passwordCapture().begin();

    view.dataReceived(byteView("Changing password for alice.\r\nCurrent password: "));
    EXPECT_FALSE(view.isLoginPasswordPromptMonitoringEnabled);
    EXPECT_FALSE(view.passwordCapture().isCapturing()) << "a password change is no login";
    // The dialogue runs old password, new password, repeat, success message. The verified event
    // must carry the new one, and it comes last because only the success message confirms it.
    view.send(std::string_view("old-secret\r"));
    view.dataReceived(byteView("\r\nNew password: "));
    view.send(std::string_view("n3w-secret\r"));
    view.dataReceived(byteView("\r\nRetype new password: "));
    view.send(std::string_view("n3w-secret\r"));
    view.dataReceived(byteView("\r\npasswd: password updated successfully\r\n"));

    // Stops here if nothing was recorded, because front and back of an empty vector are undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "started");
    EXPECT_EQ(std::count(events.begin(), events.end(), "login prompt"), 0);
    EXPECT_EQ(events.back(), "verified n3w-secret");
    EXPECT_NE(std::find(events.begin(), events.end(), "awaiting"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "answered"), events.end());
    // Back in the idle state, the capture no longer takes typed text for a password.
    EXPECT_EQ(view.passwordChangeCapture().state(), PasswordChangeCapture::State::idle);
}

TEST(LoginAwareTerminalView, APressActivatesThePaneAndHidingTheScrollerWidensTheGrid)
{
    OndrelViewTest::ManualClockScope scope;
    LoginAwareTerminalView view;
    view.QWidget::resize(400, 300);
    view.show();
    int activations = 0;
    view.onActivated = [&] { ++activations; };
    // Sent straight to the view, so it tests the view's own press handling without a window
    // system.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    EXPECT_EQ(activations, 1);

    const auto columns = view.getTerminal().cols;
    view.hideScrollIndicator();
    ASSERT_NE(view.scroller(), nullptr);
    EXPECT_TRUE(view.scroller()->isHidden());
    // Equal is allowed: the freed width may be less than one more column.
    EXPECT_GE(view.getTerminal().cols, columns);
}

} // namespace
