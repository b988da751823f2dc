// Test labels: ondrel peer
// vttest's report tests run in a real pty against this terminal, driven by keystrokes: vttest sends its
// requests, the terminal's replies go back to it as a real terminal's would, and vttest's verdict on each
// reply is read back from the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/RecordingTerminalDelegate.h"
#include "Support/TerminalProcessHarness.h"

using OndrelTest::rowText;

namespace {

constexpr int64_t kCols = 80;
constexpr int64_t kRows = 24;
const char* const kVttest = "/usr/bin/vttest";

using Screen = std::vector<std::string>;

std::string rstrip(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string joined(const Screen& screen) {
    std::string text;
    for (const auto& row : screen) text += row + "\n";
    return text;
}

bool shows(const Screen& screen, const std::string& text) { return joined(screen).find(text) != std::string::npos; }

// The screen with every run of spaces folded into one, so that expectations need not count vttest's padding.
std::string folded(const Screen& screen) {
    std::string text;
    for (char c : joined(screen)) {
        if (c == ' ' && !text.empty() && text.back() == ' ') continue;
        text += c;
    }
    return text;
}

// vttest in a pty of 80x24 whose output goes through the terminal.
class VttestSession {
public:
    VttestSession() : harness_(kCols, kRows, OndrelTest::TestLoop::Clock::Real) {}

    bool start() {
        if (!harness_.start(kVttest)) return false;
        return waitFor("Enter choice number").has_value();
    }

    Screen screen() {
        Screen rows;
        for (int64_t r = 0; r < kRows; r++) rows.push_back(rstrip(rowText(harness_.terminal(), r)));
        return rows;
    }

    // Types `keys`, then waits until the screen changed and shows `marker`, and then until it settles.
    std::optional<Screen> type(const std::string& keys, const std::string& marker) {
        Screen before = screen();
        harness_.process.send(keys);
        return waitFor(marker, before);
    }

    std::optional<Screen> waitFor(const std::string& marker, const Screen& previous = {}) {
        bool seen = harness_.process.loop->runUntil([&] {
            Screen now = screen();
            return shows(now, marker) && now != previous;
        }, std::chrono::seconds(10));
        // vttest writes a screen in several pieces; give it a moment to finish.
        harness_.process.loop->runUntil([] { return false; }, std::chrono::milliseconds(150));
        if (!seen) return std::nullopt;
        return screen();
    }

    // Enters the menus along `path` (the choices, one menu after another); each must show its title.
    bool enter(const std::vector<std::pair<std::string, std::string>>& path) {
        for (const auto& [choice, title] : path) {
            if (!type(choice + "\r", title)) return false;
        }
        return true;
    }

    // Runs the test behind `choice` of the menu titled `menu`: the screens up to and including the one that
    // leads back to the menu, folded, joined.
    std::string report(const std::string& choice, const std::string& menu) {
        std::string screens;
        std::optional<Screen> shown = type(choice + "\r", "Push <RETURN>");
        for (int page = 0; shown && page < 4; page++) {
            screens += folded(*shown);
            std::optional<Screen> next = type("\r", "");
            if (!next || shows(*next, menu)) break;
            shown = shows(*next, "Push <RETURN>") ? next : waitFor("Push <RETURN>", *next);
        }
        return screens;
    }

    OndrelTest::TerminalProcessHarness& harness() { return harness_; }

private:
    OndrelTest::TerminalProcessHarness harness_;
};

}  // namespace

#define SKIP_WITHOUT_VTTEST() \
    if (!std::filesystem::exists(kVttest)) FAIL() << "vttest is not installed (package vttest)"

// Menu 6: the VT100 reports. vttest checks the status and cursor position reports itself (also in origin
// mode) and decodes the device attributes.
TEST(VttestReports, DeviceStatusAndAttributes) {
    SKIP_WITHOUT_VTTEST();
    VttestSession vttest;
    ASSERT_TRUE(vttest.start());
    ASSERT_TRUE(vttest.enter({{"6", "Menu 6: Terminal Reports/Responses"}}));
    const std::string menu = "Menu 6: Terminal Reports/Responses";

    std::string dsr = vttest.report("3", menu);
    EXPECT_NE(dsr.find("Report is: <27> [ 0 n -- means \"TERMINAL OK\""), std::string::npos) << dsr;
    // Asked once without and once with origin mode inside a scroll region; both answers are right.
    size_t first = dsr.find("Report is: <27> [ 5 ; 1 R -- OK");
    ASSERT_NE(first, std::string::npos) << dsr;
    EXPECT_NE(dsr.find("Report is: <27> [ 5 ; 1 R -- OK", first + 1), std::string::npos) << dsr;

    std::string primary = vttest.report("4", menu);
    EXPECT_NE(primary.find("Report is: <27> [ ? 6 5 ; 4 ; 1 ; 2 ; 6 ; 2 1 ; 2 2 ; 1 7 ; 2 8 c VT500 family"),
              std::string::npos)
        << primary;
    for (const char* feature : {"4 = Sixel graphics", "22 = color", "28 = rectangular editing"}) {
        EXPECT_NE(primary.find(feature), std::string::npos) << feature << "\n" << primary;
    }

    std::string secondary = vttest.report("5", menu);
    for (const char* line : {"<27> [ > 6 5 ; 2 0 ; 1 c", "Pp=65 (VT525)", "Pv=20, firmware version 2.0",
                             "Pc=1, PC keyboard ok"}) {
        EXPECT_NE(secondary.find(line), std::string::npos) << line << "\n" << secondary;
    }
}

// Menu 11.3.7.3: the DEC status reports, each judged by vttest. The locator status is left out: vttest asks
// with CSI ? 53 n, which this terminal does not answer (it answers the CSI ? 55 n form).
TEST(VttestReports, DecStatusReports) {
    SKIP_WITHOUT_VTTEST();
    VttestSession vttest;
    ASSERT_TRUE(vttest.start());
    ASSERT_TRUE(vttest.enter({{"11", "Menu 11: Non-VT100 Tests"},
                              {"3", "Menu 11.3: VT420 Tests"},
                              {"7", "Menu 11.3.7: VT420 Reports"},
                              {"3", "Menu 11.3.7.3: VT420 Device Status Reports (DSR)"}}));
    const std::string menu = "Menu 11.3.7.3";
    struct Case {
        const char* choice;
        const char* verdict;
    };
    const Case cases[] = {
        {"2", "<27> [ ? 1 0 n Printer ready"},
        {"3", "<27> [ ? 2 1 n UDKs locked"},
        {"4", "<27> [ ? 2 7 ; 1 ; 0 ; 0 n North American/ASCII"},
        {"6", "<27> [ 0 * { ok"},
        {"7", "<27> P 1 ! ~ 0 0 0 0 <27> \\ ok"},
        {"8", "<27> [ ? 7 0 n No communication errors"},
        {"9", "<27> [ ? 8 3 n SSU sessions not ready"},
        {"12", "<27> [ ? 2 ; 1 ; 1 R Line 2, Column 1, Page 1"},
    };
    for (const Case& entry : cases) {
        std::string screens = vttest.report(entry.choice, menu);
        EXPECT_NE(screens.find(entry.verdict), std::string::npos) << "choice " << entry.choice << "\n" << screens;
    }
}

// Menu 11.3.7.2.2: DECRQM over every ANSI and DEC mode vttest knows; vttest prints the state each reply
// gives, which must be the terminal's state at that point.
TEST(VttestReports, ModeReports) {
    SKIP_WITHOUT_VTTEST();
    VttestSession vttest;
    ASSERT_TRUE(vttest.start());
    ASSERT_TRUE(vttest.enter({{"11", "Menu 11: Non-VT100 Tests"},
                              {"3", "Menu 11.3: VT420 Tests"},
                              {"7", "Menu 11.3.7: VT420 Reports"},
                              {"2", "Menu 11.3.7.2: VT420 Presentation State Reports"},
                              {"2", "Menu 11.3.7.2.2"}}));
    const std::string menu = "Menu 11.3.7.2.2";

    std::string ansi = vttest.report("1", menu);
    for (const char* line : {"2: KAM <27> [ 2 ; 2 $ y reset", "4: IRM <27> [ 4 ; 2 $ y reset",
                             "12: SRM <27> [ 1 2 ; 1 $ y set", "20: LNM <27> [ 2 0 ; 2 $ y reset",
                             "1: GATM <27> [ 1 ; 4 $ y permanently reset"}) {
        EXPECT_NE(ansi.find(line), std::string::npos) << line << "\n" << ansi;
    }

    // Two pages of DEC modes.
    std::string dec = vttest.report("2", menu);
    for (const char* line : {"1: DECCKM <27> [ ? 1 ; 2 $ y reset", "6: DECOM <27> [ ? 6 ; 2 $ y reset",
                             "7: DECAWM <27> [ ? 7 ; 1 $ y set", "25: DECTCEM <27> [ ? 2 5 ; 1 $ y set",
                             "66: DECNKM <27> [ ? 6 6 ; 2 $ y reset", "69: DECLRMM <27> [ ? 6 9 ; 2 $ y reset"}) {
        EXPECT_NE(dec.find(line), std::string::npos) << line << "\n" << dec;
    }
    EXPECT_EQ(dec.find("failed"), std::string::npos) << dec;
}

// Menus 11.3.7.2.3 and its VT320 part: DECRQSS for the settings this terminal reports; vttest checks that
// each reply is a valid one for the request.
TEST(VttestReports, StatusStringReports) {
    SKIP_WITHOUT_VTTEST();
    VttestSession vttest;
    ASSERT_TRUE(vttest.start());
    ASSERT_TRUE(vttest.enter({{"11", "Menu 11: Non-VT100 Tests"},
                              {"3", "Menu 11.3: VT420 Tests"},
                              {"7", "Menu 11.3.7: VT420 Reports"},
                              {"2", "Menu 11.3.7.2: VT420 Presentation State Reports"},
                              {"3", "Menu 11.3.7.2.3: VT420 Status-Strings Reports"}}));
    std::string margins = vttest.report("4", "Menu 11.3.7.2.3:");
    EXPECT_NE(margins.find("<27> P 1 $ r 1 ; 8 0 s <27> \\ ok (valid request)"), std::string::npos) << margins;

    ASSERT_TRUE(vttest.enter({{"1", "Menu 11.3.7.2.3.1: VT320 Status-String Reports"}}));
    struct Case {
        const char* choice;
        const char* verdict;
    };
    const Case cases[] = {
        {"2", "<27> P 1 $ r \" q <27> \\ ok (valid request)"},
        {"3", "<27> P 1 $ r 6 5 ; 1 \" p <27> \\ ok (valid request)"},
        {"7", "<27> P 1 $ r 1 ; 2 4 r <27> \\ ok (valid request)"},
        {"8", "<27> P 1 $ r 0 m <27> \\ ok (valid request)"},
    };
    for (const Case& entry : cases) {
        std::string screens = vttest.report(entry.choice, "Menu 11.3.7.2.3.1");
        EXPECT_NE(screens.find(entry.verdict), std::string::npos) << "choice " << entry.choice << "\n" << screens;
    }
}
