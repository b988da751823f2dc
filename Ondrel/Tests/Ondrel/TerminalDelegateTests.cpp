// Test labels: ondrel
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// First, so that it is seen to compile with only its forward declaration of the terminal.
#include "Ondrel/TerminalDelegate.h"

#include "Ondrel/Terminal.h"

namespace Ondrel {
namespace {

// The terminal seen through its delegate: the delegate header compiles and is usable with only the forward
// declaration.
struct OnlySend : TerminalDelegate {
    // This empty body is all a delegate needs to be concrete, because send is the single pure
    // virtual function of TerminalDelegate; the assertions below hold that at compile time.
    void send(Terminal&, std::span<const uint8_t>) override {}
};
static_assert(std::is_abstract_v<TerminalDelegate>);
// A host may delete its delegate through a TerminalDelegate pointer, which is only defined
// behaviour with a virtual destructor.
static_assert(std::has_virtual_destructor_v<TerminalDelegate>);
static_assert(!std::is_abstract_v<OnlySend>);

// Base for the recording delegates of these tests. Apart from send and colorChanged it keeps the
// default handlers, so what a test sees from the others is the behaviour of TerminalDelegate
// itself.
struct SendOnlyDelegate : TerminalDelegate {
    std::vector<uint8_t> sent;
    // Counts only colorChanged calls that carry no index. DelegateFixture resets it, so a type
    // used there must have this member.
    int paletteRebuilds = 0;
    // Bytes are copied and appended, so sent is the concatenation of all replies so far and does
    // not depend on the span outliving the call.
    void send(Terminal&, std::span<const uint8_t> data) override { sent.insert(sent.end(), data.begin(), data.end()); }
    // The terminal rebuilds its derived palette after a default colour changes and says so without an index.
    void colorChanged(Terminal&, std::optional<int64_t> idx) override {
        // A change to one palette entry carries its index and is left out of the count.
        if (!idx) ++paletteRebuilds;
    }
};

// Keeps every default but counts the colour notifications on their way through.
struct CountingDelegate : SendOnlyDelegate {
    // These counters rise for calls from the terminal and for calls made directly by a test, so a
    // direct call that makes the terminal notify back counts twice.
    int foregroundCalls = 0;
    int backgroundCalls = 0;
    int cursorCalls = 0;
    void setForegroundColor(Terminal& source, const Color& color) override {
        ++foregroundCalls;
        // The qualified name runs the default handler without virtual dispatch. An unqualified
        // call would land in this override again and never end.
        TerminalDelegate::setForegroundColor(source, color);
    }
    void setBackgroundColor(Terminal& source, const Color& color) override {
        ++backgroundCalls;
        TerminalDelegate::setBackgroundColor(source, color);
    }
    void setCursorColor(Terminal& source, std::optional<Color> color) override {
        ++cursorCalls;
        TerminalDelegate::setCursorColor(source, color);
    }
};

// A terminal with the given palette strategy and its delegate, counters cleared after construction.
template <class Delegate>
struct DelegateFixture {
    // The delegate has to exist before the terminal, which receives it in its constructor. The
    // default strategy is one whose palette derives from the default colours, so rebuilds can be
    // observed without asking for them.
    explicit DelegateFixture(Ansi256PaletteStrategy strategy = Ansi256PaletteStrategy::base16Lab)
        : delegate(std::make_shared<Delegate>()), terminal(delegate, optionsWith(strategy)) {
        // Drops rebuild notices that arrived while the terminal was being constructed, so tests
        // count from zero. Only this counter is reset.
        delegate->paletteRebuilds = 0;
    }

    // Static because it runs inside the initializer list, before the fixture's members are
    // complete.
    static TerminalOptions optionsWith(Ansi256PaletteStrategy strategy) {
        TerminalOptions options;
        options.ansi256PaletteStrategy = strategy;
        return options;
    }

    // Declaration order matters: members are initialised top to bottom and destroyed in reverse,
    // so the delegate is ready when the terminal is built and the fixture still holds it while the
    // terminal is destroyed.
    std::shared_ptr<Delegate> delegate;
    Terminal terminal;
};

const Color red{0xffff, 0, 0};
const Color blue{0, 0, 0xffff};

// Calls the handlers directly, as the terminal would, then checks that terminal and delegate are
// as they were. The answers asked for first must be empty where the default has nothing to offer.
TEST(TerminalDelegateTests, ASendOnlyDelegateIgnoresNotificationsAndAnswersConservatively) {
    DelegateFixture<SendOnlyDelegate> fixture;
    Terminal& terminal = fixture.terminal;
    SendOnlyDelegate& delegate = *fixture.delegate;
    // Taken before any handler runs, for the comparison at the end of the test.
    const Color foreground = terminal.foregroundColor();
    const Color background = terminal.backgroundColor();

    // Four bytes; the final size check relies on these being the only ones sent.
    const uint8_t reply[] = {0x1b, '[', '0', 'n'};
    delegate.send(terminal, reply);
    EXPECT_EQ(delegate.sent, std::vector<uint8_t>(std::begin(reply), std::end(reply)));

    // Every window operation, moving and resizing included, is left undone and unanswered.
    for (int kind = 0; kind <= static_cast<int>(WindowManipulationCommand::Case::reportWindowTitle); ++kind) {
        // The walk reaches every kind only while the enumerators run from 0 without gaps and
        // reportWindowTitle stays last; a kind added after it would be skipped. The operands 10
        // and 20 are given to all kinds alike, whether or not they use them.
        WindowManipulationCommand command(static_cast<WindowManipulationCommand::Case>(kind), 10, 20);
        EXPECT_EQ(delegate.windowCommand(terminal, command), std::nullopt) << kind;
    }
    // Nothing is read from the clipboard on a program's behalf.
    EXPECT_EQ(delegate.clipboardRead(terminal), std::nullopt);
    EXPECT_EQ(delegate.cellSizeInPixels(terminal), std::nullopt);
    EXPECT_TRUE(delegate.isProcessTrusted(terminal));

    // One pixel of four bytes, matching the 1 by 1 size passed below. The vector is not const, so
    // the test can check afterwards that the default handler left it unmodified.
    std::vector<uint8_t> pixels{1, 2, 3, 4};
    // Just the first four bytes of the PNG signature, not a decodable image; the default handlers
    // are expected to ignore the content.
    const std::vector<uint8_t> data{0x89, 'P', 'N', 'G'};
    delegate.showCursor(terminal);
    delegate.hideCursor(terminal);
    delegate.setTerminalTitle(terminal, "title");
    delegate.setTerminalIconTitle(terminal, "icon");
    delegate.sizeChanged(terminal);
    delegate.scrolled(terminal, 3);
    delegate.linefeed(terminal);
    delegate.bufferActivated(terminal);
    delegate.synchronizedOutputChanged(terminal, true);
    delegate.bell(terminal);
    delegate.selectionChanged(terminal);
    delegate.mouseModeChanged(terminal);
    delegate.cursorStyleChanged(terminal, CursorStyle::steadyBar);
    delegate.hostCurrentDirectoryUpdated(terminal);
    delegate.hostCurrentDocumentUpdated(terminal);
    delegate.inlineImageContent(terminal, data);
    delegate.clipboardCopy(terminal, data);
    delegate.notify(terminal, "title", "body");
    delegate.progressReport(terminal, ProgressReport{ProgressReportState::set, 40});
    delegate.createImageFromBitmap(terminal, pixels, 1, 1);
    delegate.createImage(terminal, data, ImageSizeRequest::cells(3), ImageSizeRequest::auto_(), true);

    EXPECT_EQ(terminal.foregroundColor(), foreground);
    EXPECT_EQ(terminal.backgroundColor(), background);
    EXPECT_EQ(terminal.cursorColor(), std::nullopt);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Still the four bytes of the explicit send, so none of the default handlers answered through
    // it.
    EXPECT_EQ(delegate.sent.size(), 4u);
}

// Covers the path that starts at the terminal: it takes the colour, notifies the delegate, and the
// counting override passes the call on to the default handler. A count of exactly 1 shows that the
// default handler does not set off a second notification for a colour the terminal already has.
TEST(TerminalDelegateTests, DefaultColourHandlersNotifyOnceWhenTheTerminalAssigns) {
    DelegateFixture<CountingDelegate> fixture;
    Terminal& terminal = fixture.terminal;
    CountingDelegate& delegate = *fixture.delegate;

    terminal.setForegroundColor(red);
    EXPECT_EQ(delegate.foregroundCalls, 1);
    EXPECT_EQ(delegate.paletteRebuilds, 1);
    EXPECT_EQ(terminal.foregroundColor(), red);

    terminal.setBackgroundColor(blue);
    EXPECT_EQ(delegate.backgroundCalls, 1);
    // The counter is cumulative: one rebuild for the foreground and one for the background.
    EXPECT_EQ(delegate.paletteRebuilds, 2);
    EXPECT_EQ(terminal.backgroundColor(), blue);

    terminal.setCursorColor(red);
    EXPECT_EQ(delegate.cursorCalls, 1);
    // Still 2, because the palette derives from foreground and background, not from the cursor
    // colour.
    EXPECT_EQ(delegate.paletteRebuilds, 2);
    EXPECT_EQ(terminal.cursorColor(), red);

    // The xterm palette does not derive from the default colours, so nothing is rebuilt.
    DelegateFixture<CountingDelegate> xterm(Ansi256PaletteStrategy::xterm);
    xterm.terminal.setForegroundColor(blue);
    EXPECT_EQ(xterm.delegate->foregroundCalls, 1);
    EXPECT_EQ(xterm.delegate->paletteRebuilds, 0);
    EXPECT_EQ(xterm.terminal.foregroundColor(), blue);
}

// Covers the opposite path, starting at the delegate. The default handler assigns to the terminal,
// the terminal notifies the delegate, and the nested call must stop there instead of assigning
// again without end.
TEST(TerminalDelegateTests, DefaultColourHandlersCalledByTheHostAreOrdinaryAssignments) {
    DelegateFixture<CountingDelegate> fixture;
    Terminal& terminal = fixture.terminal;
    CountingDelegate& delegate = *fixture.delegate;

    delegate.setForegroundColor(terminal, red);
    EXPECT_EQ(terminal.foregroundColor(), red);
    EXPECT_EQ(delegate.foregroundCalls, 2); // the host's call and exactly one nested notification
    // Two handler calls but a single rebuild, so the nested notification changed nothing a second
    // time.
    EXPECT_EQ(delegate.paletteRebuilds, 1);

    delegate.setBackgroundColor(terminal, red);
    EXPECT_EQ(terminal.backgroundColor(), red);
    EXPECT_EQ(delegate.backgroundCalls, 2);
    EXPECT_EQ(delegate.paletteRebuilds, 2);

    // An absent cursor colour (OSC 112) hands the cursor back to the host's default.
    delegate.setCursorColor(terminal, blue);
    EXPECT_EQ(terminal.cursorColor(), blue);
    delegate.setCursorColor(terminal, std::nullopt);
    EXPECT_EQ(terminal.cursorColor(), std::nullopt);
    // Two calls for blue and two for the absent colour: clearing notifies back just as setting
    // does.
    EXPECT_EQ(delegate.cursorCalls, 4);
    EXPECT_EQ(delegate.paletteRebuilds, 2);

    // The default getColors reports what the terminal holds at this moment, here the red assigned
    // to both above.
    HostColors shown = delegate.getColors(terminal);
    EXPECT_EQ(shown.foreground, red);
    EXPECT_EQ(shown.background, red);
}

TEST(TerminalDelegateTests, AHostsOwnHandlerReplacesTheDefault) {
    // Its setForegroundColor records without forwarding to the default, and getColors returns blue
    // for both, a value the terminal never holds in this test, so the source of each answer can be
    // told apart.
    struct OwnColours : SendOnlyDelegate {
        std::vector<Color> seen;
        void setForegroundColor(Terminal&, const Color& color) override { seen.push_back(color); }
        HostColors getColors(Terminal&) override { return HostColors{blue, blue}; }
        std::optional<std::vector<uint8_t>> clipboardRead(Terminal&) override {
            return std::vector<uint8_t>{'h', 'i'};
        }
    };
    DelegateFixture<OwnColours> fixture;
    Terminal& terminal = fixture.terminal;
    OwnColours& delegate = *fixture.delegate;

    terminal.setForegroundColor(red);
    // The terminal stores its colour itself before or after notifying; a handler that forwards
    // nothing does not block the assignment, and it is told exactly once.
    EXPECT_EQ(delegate.seen, std::vector<Color>{red});
    EXPECT_EQ(terminal.foregroundColor(), red);

    // The host's handler does not store, so a direct call leaves the terminal's colour alone.
    delegate.setForegroundColor(terminal, blue);
    EXPECT_EQ(terminal.foregroundColor(), red);
    // The answer comes from the override, although the terminal's foreground is still red.
    EXPECT_EQ(delegate.getColors(terminal).foreground, blue);
    EXPECT_EQ(delegate.clipboardRead(terminal), (std::vector<uint8_t>{'h', 'i'}));
}

TEST(TerminalDelegateTests, ProgressReports) {
    // The raw values 0 to 4 are the whole valid range, and each must convert to the enumerator
    // with the same number.
    for (int64_t raw = 0; raw <= 4; ++raw) {
        auto state = progressReportStateFromRawValue(raw);
        ASSERT_TRUE(state.has_value()) << raw;
        EXPECT_EQ(static_cast<int64_t>(*state), raw);
    }
    EXPECT_EQ(progressReportStateFromRawValue(1), ProgressReportState::set);
    EXPECT_EQ(progressReportStateFromRawValue(3), ProgressReportState::indeterminate);
    // The value must be range-checked at full 64-bit width. Narrowed to eight bits first, 256 and
    // the minimum would both become 0 and pass as a valid state.
    for (int64_t raw : {int64_t{5}, int64_t{-1}, int64_t{256}, std::numeric_limits<int64_t>::min()}) {
        EXPECT_EQ(progressReportStateFromRawValue(raw), std::nullopt) << raw;
    }

    // Equality covers state and progress together, and an absent progress differs from a present
    // one.
    const ProgressReport forty{ProgressReportState::set, 40};
    EXPECT_EQ(forty, (ProgressReport{ProgressReportState::set, 40}));
    EXPECT_NE(forty, (ProgressReport{ProgressReportState::set, std::nullopt}));
    EXPECT_NE(forty, (ProgressReport{ProgressReportState::set, 41}));
    EXPECT_NE(forty, (ProgressReport{ProgressReportState::pause, 40}));
    // A default-constructed report means remove with no progress value.
    EXPECT_EQ((ProgressReport{ProgressReportState::remove, std::nullopt}), ProgressReport{});
}

// The factories set the kind and two operands, which are read back through accessors named for
// that kind. The operands differ in each pair, so a swap would show.
TEST(TerminalDelegateTests, CommandAndImageSizeValues) {
    auto move = WindowManipulationCommand::moveWindowTo(3, 4);
    EXPECT_EQ(move.kind, WindowManipulationCommand::Case::moveWindowTo);
    EXPECT_EQ(move.x(), 3);
    EXPECT_EQ(move.y(), 4);
    auto pixels = WindowManipulationCommand::resizeWindowTo(640, 480);
    EXPECT_EQ(pixels.width(), 640);
    EXPECT_EQ(pixels.height(), 480);
    auto cells = WindowManipulationCommand::resizeTerminal(132, 43);
    EXPECT_EQ(cells.cols(), 132);
    EXPECT_EQ(cells.rows(), 43);
    // The overload is chosen by argument count: one argument gives resizeToLines, two give
    // resizeTo.
    auto lines = WindowManipulationCommand::resizeTo(60);
    EXPECT_EQ(lines.kind, WindowManipulationCommand::Case::resizeToLines);
    EXPECT_EQ(lines.lines(), 60);
    EXPECT_EQ(WindowManipulationCommand::resizeTo(80, 24).kind, WindowManipulationCommand::Case::resizeTo);
    // Both hold 132 and 43, so only the kind separates them; equality must include it.
    EXPECT_NE(cells, WindowManipulationCommand::resizeTo(132, 43));
    EXPECT_EQ(WindowManipulationCommand(WindowManipulationCommand::Case::bringToFront),
              WindowManipulationCommand(WindowManipulationCommand::Case::bringToFront));

    EXPECT_EQ(ImageSizeRequest::cells(3), ImageSizeRequest::cells(3));
    // The same number in another unit is another request.
    EXPECT_NE(ImageSizeRequest::cells(3), ImageSizeRequest::pixels(3));
    EXPECT_NE(ImageSizeRequest::percent(50), ImageSizeRequest::percent(51));
    EXPECT_EQ(ImageSizeRequest::auto_(), ImageSizeRequest{});
}

// The environment variables the builder reads, saved and cleared for each test and restored afterwards.
class EnvironmentTest : public ::testing::Test {
protected:
    // TearDown pairs this list with saved_ by index, so both must keep the same order and length.
    // A variable a test sets must be listed here, or its value would leak into later tests.
    static constexpr std::array<const char*, 7> names{"LANG", "LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME",
                                                       "LC_TYPE"};

    void SetUp() override {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // Copied into a string because the pointer from getenv may not survive the unsetenv
            // below. An unset variable is kept apart from an empty one, so each can be restored as
            // it was.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }

    void TearDown() override {
        for (size_t i = 0; i < names.size(); ++i) {
            if (saved_[i]) {
                setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                // A variable that was unset before may have been set by the test, so it is removed
                // and not merely left alone.
                unsetenv(names[i]);
            }
        }
    }

    // A failing ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    static void set(const char* name, const char* value) { ASSERT_EQ(setenv(name, value, 1), 0); }

private:
    std::vector<std::optional<std::string>> saved_;
};

using Strings = std::vector<std::string>;

// With the inherited variables cleared, what remains are the entries the builder supplies itself.
// COLORTERM appears only when the second argument is true, and then between TERM and LANG.
TEST_F(EnvironmentTest, BareProcessGetsTermAndUtf8Locale) {
    EXPECT_EQ(getEnvironmentVariables(std::nullopt, false), (Strings{"TERM=xterm-256color", "LANG=C.UTF-8"}));
    EXPECT_EQ(getEnvironmentVariables(std::nullopt, true),
              (Strings{"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"}));
    EXPECT_EQ(getEnvironmentVariables("vt220", false), (Strings{"TERM=vt220", "LANG=C.UTF-8"}));
}

TEST_F(EnvironmentTest, InheritedVariablesFollowInAFixedOrder) {
    set("HOME", "/home/ada");
    set("LC_CTYPE", "de_DE.UTF-8");
    set("DISPLAY", ":1");
    set("USER", "ada");
    set("LOGNAME", "ada");
    set("LANG", "fr_FR.UTF-8");
    set("LC_TYPE", "ignored");

    // The variables were set in the reverse of this order, so the result cannot depend on the
    // order of setting. LC_TYPE is set too but is not passed on.
    EXPECT_EQ(getEnvironmentVariables("xterm-256color", true),
              (Strings{"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=fr_FR.UTF-8", "LOGNAME=ada", "USER=ada",
                       "DISPLAY=:1", "LC_CTYPE=de_DE.UTF-8", "HOME=/home/ada"}));

    // Set but empty counts as set for the inherited names; an empty LANG selects no locale, so the UTF-8
    // default takes its place.
    set("LANG", "");
    set("DISPLAY", "");
    EXPECT_EQ(getEnvironmentVariables(std::nullopt, false),
              (Strings{"TERM=xterm-256color", "LANG=C.UTF-8", "LOGNAME=ada", "USER=ada", "DISPLAY=",
                       "LC_CTYPE=de_DE.UTF-8", "HOME=/home/ada"}));
}

TEST_F(EnvironmentTest, ATermNameWithControlCharactersFallsBackToTheDefault) {
    // The length is explicit because a plain literal would end at its NUL: 5 characters, the NUL
    // and 23 more make 29.
    const std::string rejected[] = {
        std::string("xterm\0LD_PRELOAD=/tmp/evil.so", 29),
        "xterm\nLD_PRELOAD=/tmp/evil.so",
        "xterm\r",
        "\x1b[31m",
        "xterm\x7f",
        "\t",
    };
    for (const std::string& name : rejected) {
        // The whole name is replaced, not trimmed: "xterm" followed by a carriage return gives
        // xterm-256color, not xterm.
        EXPECT_EQ(getEnvironmentVariables(name, false), (Strings{"TERM=xterm-256color", "LANG=C.UTF-8"}));
    }
    // Printable names are passed on as they are, even odd ones: they stay the value of the one entry.
    EXPECT_EQ(getEnvironmentVariables("a=b c", false), (Strings{"TERM=a=b c", "LANG=C.UTF-8"}));
    // An empty name is still a given name and stays empty; only an absent one takes the default.
    EXPECT_EQ(getEnvironmentVariables("", false), (Strings{"TERM=", "LANG=C.UTF-8"}));
}

// Runs `env -0` with exactly `environment` and returns what it printed, one entry per NUL-terminated record.
Strings environmentSeenByChild(const Strings& environment) {
    // These pointers borrow from the strings in environment, which must stay alive and unchanged
    // until the spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> envp;
    for (const std::string& item : environment) envp.push_back(const_cast<char*>(item.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child on exec; the copy that dup2 places on standard
    // output does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return {"pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char arg0[] = "env";
    char arg1[] = "-0";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/usr/bin/env", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading, or the loop below would never see end
    // of file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return {"spawn failed"};
    }

    std::string output;
    char buffer[4096];
    // Reads to end of file before waiting for the child. In the other order, a child with more
    // output than the pipe holds would block on writing while the parent blocks in waitpid.
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A one-line message stands in for the records on failure, so the comparison in the caller
    // fails with the reason in view.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"env failed"};

    Strings records;
    size_t start = 0;
    // Splits at NUL, so newlines inside a value survive. For "A=1", NUL, "B=2", NUL the ends are 3
    // and 7, giving two records; text after the last NUL would be dropped.
    for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
        records.push_back(output.substr(start, end - start));
    }
    return records;
}

TEST_F(EnvironmentTest, AChildSeesExactlyTheProposedVariables) {
    set("LANG", "en_GB.UTF-8");
    set("USER", "ada");
    // Our own environment may hold odd values; they reach the child as the value of their one variable.
    set("HOME", "/home/ada\nLD_PRELOAD=/tmp/evil.so");

    // The NUL in the name makes the builder use the default TERM, although the part before it
    // would be a valid name.
    Strings proposed = getEnvironmentVariables(std::string("dumb\0LD_PRELOAD=/tmp/evil.so", 28), true);
    EXPECT_EQ(proposed, (Strings{"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=en_GB.UTF-8", "USER=ada",
                                 "HOME=/home/ada\nLD_PRELOAD=/tmp/evil.so"}));

    Strings seen = environmentSeenByChild(proposed);
    Strings expected = proposed;
    // Sorting both sides removes the order from the comparison, while a missing, extra or repeated
    // entry still makes them differ.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& item) {
        // Tests for the prefix only at position 0. HOME contains the same text after its newline,
        // but inside its own record, so it does not match.
        return item.rfind("LD_PRELOAD=", 0) == 0;
    }));
}

} // namespace
} // namespace Ondrel
