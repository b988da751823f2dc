// Test labels: ondrel
// The terminal compared cell by cell with libvterm, an independent terminal library: the same bytes go
// through both, then every cell's characters, width, foreground, background and bold flag, and the
// cursor, must agree. The streams are a corpus of realistic output and seeded random streams that use
// only what both implement: printable ASCII and UTF-8, CR, LF, BS, TAB, CUP/CUU/CUD/CUF/CUB, ED, EL,
// SGR (basic, 256 and truecolour), DECSTBM, IL, DL, ICH and DCH.
//
// Deliberate differences, kept out of the random streams or evened out by the comparison:
// - Emoji and other characters whose width changed in recent Unicode versions: libvterm 0.1.4 carries an
//   old width table, this terminal follows the current one.
// - A combining mark with no base cell before it (start of a row, or after a cursor move): libvterm
//   attaches it to whatever cell the cursor sits on after, this terminal to the cell before the cursor.
// - libvterm keeps the first six scalars of a cell's cluster (a letter with many combining marks), this
//   terminal all of them: only the first six are compared.
// - Cell colours are compared as the SGR set them (palette index or RGB); SGR 1 does not brighten. The
//   foreground and bold flag of a blank cell are not compared: libvterm leaves its pen there, ours the
//   default, and neither can be seen. The trailing half of a wide character takes its colours from the
//   leading half, so only the leading half's are compared.
// - IL and DL with the cursor outside the scroll region: xterm and this terminal ignore them, libvterm
//   does not; ICH and DCH there: libvterm ignores them, xterm and this terminal do not. The random streams
//   move the cursor into the region first.
// - ICH, DCH, IL and DL with a background colour set: this terminal fills the opened cells with it, as
//   xterm does, libvterm with the default; the random streams reset the background before those edits.
// - CUU and CUD stop at the scroll region's margins in xterm and here, not in libvterm: the random streams
//   move vertically only without a region.
// - A wide character cut in two by printing over one half, ICH or DCH: libvterm keeps the other half (a
//   wide character in one column, or a lone trailing half), xterm and this terminal blank it, keeping the
//   character's background. The comparison blanks libvterm's lone halves the same way; the background of a
//   lone trailing half is not compared (libvterm keeps none for it). A DCH that cuts two wide characters,
//   one at each end, is left out: libvterm joins the remaining halves into one character.
// - Erasing from the trailing half of a wide character erases the whole character in both; libvterm gives
//   its first half the default background, this terminal the erase background like every erased cell.
// - The pending-wrap position, after the last column was written: libvterm's cursor stays on the first
//   column of that last character (one column further left after a wide one), this terminal's is one past
//   the last column, as the comparison takes into account. There EL 0 and ED 0 erase the last character
//   in libvterm and nothing here; BS, HT and CUB land on different columns; a line feed that scrolls keeps
//   libvterm's pending wrap (xterm and this terminal leave it), and after a wide character a line feed, CUU
//   or CUD keeps libvterm's column, one left of this terminal's (and xterm's). The random streams put a CR
//   before those.

#include <gtest/gtest.h>

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Ondrel/Terminal.h"
#include "Ondrel/Unicode/UnicodeUtil.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::TerminalFixture;

namespace {

constexpr int kCols = 30;
constexpr int kRows = 10;

// One cell in a form both terminals can be brought to.
struct Cell {
    std::u32string text;  // "" for an empty cell, "\x1" for the trailing half of a wide character
    int width = 1;
    std::string fg;
    std::string bg;
    bool bold = false;

    friend bool operator==(const Cell&, const Cell&) = default;
};

std::string describe(const std::u32string& text) {
    std::ostringstream out;
    for (char32_t c : text) {
        if (c >= 0x20 && c < 0x7f) out << static_cast<char>(c);
        else out << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(c) << std::dec;
    }
    return out.str();
}

std::string describe(const Cell& cell) {
    return "'" + describe(cell.text) + "' w" + std::to_string(cell.width) + " fg=" + cell.fg + " bg=" + cell.bg +
        (cell.bold ? " bold" : "");
}

std::string colorName(const Attribute::Color& color) {
    if (color.isAnsi256()) return "i" + std::to_string(color.code());
    if (color.isTrueColor()) {
        return "rgb(" + std::to_string(color.red) + "," + std::to_string(color.green) + "," +
            std::to_string(color.blue) + ")";
    }
    return "default";
}

std::string colorName(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return "default";
    if (VTERM_COLOR_IS_INDEXED(&color)) return "i" + std::to_string(color.indexed.idx);
    return "rgb(" + std::to_string(color.rgb.red) + "," + std::to_string(color.rgb.green) + "," +
        std::to_string(color.rgb.blue) + ")";
}

struct Snapshot {
    std::vector<Cell> cells;  // row-major
    int cursorCol = 0;
    int cursorRow = 0;
    bool pendingWrap = false;  // ours only
};

Snapshot ondrelSnapshot(const std::string& bytes) {
    TerminalFixture fixture(optionsWithSize(kCols, kRows));
    Terminal& terminal = *fixture.terminal;
    terminal.feed(std::string_view(bytes));
    Buffer& buffer = terminal.getBuffer();
    Snapshot snapshot;
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            CharData data = buffer.getChar(Position(col, row));
            Cell cell;
            if (data.width == 0) {
                cell.text = U"\x1";
            } else if (data.code != 0) {
                cell.text = terminal.getCharacter(data);
                if (cell.text == U" ") cell.text.clear();
                // libvterm keeps at most this many scalars of a cluster.
                if (cell.text.size() > VTERM_MAX_CHARS_PER_CELL) cell.text.resize(VTERM_MAX_CHARS_PER_CELL);
            }
            cell.width = data.width == 2 ? 2 : 1;
            cell.fg = colorName(data.attribute.fg);
            cell.bg = colorName(data.attribute.bg.isDefaultInverted() ? Attribute::Color::defaultColor()
                                                                      : data.attribute.bg);
            cell.bold = data.attribute.style.contains(CharacterStyle::bold);
            if (cell.text.empty() || cell.text == U"\x1") {
                cell.bg = cell.text.empty() ? cell.bg : "trailing";
                cell.fg = "blank";
                cell.bold = false;
            }
            snapshot.cells.push_back(cell);
        }
    }
    snapshot.cursorCol = static_cast<int>(std::min<int64_t>(buffer.x(), kCols - 1));
    snapshot.pendingWrap = buffer.x() >= kCols;
    snapshot.cursorRow = static_cast<int>(buffer.y());
    return snapshot;
}

// libvterm keeps the half of a wide character that printing, ICH or DCH cut off: a wide character shown in
// one column, or a trailing half after something else. xterm and this terminal turn that half into a blank
// that keeps the character's background; `backgrounds` are libvterm's, trailing halves included.
void blankLoneHalves(Snapshot& snapshot, const std::vector<std::string>& backgrounds) {
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            const int index = row * kCols + col;
            Cell& cell = snapshot.cells[index];
            // A narrow character followed by a lone trailing half is given width 2.
            bool wide = !cell.text.empty() && UnicodeUtil::scalarWidth(cell.text[0]) == 2;
            if (cell.width == 2 && !wide) cell.width = 1;
            bool loneLeading = cell.width == 1 && wide;
            bool loneTrailing = cell.text == U"\x1" &&
                (col == 0 || snapshot.cells[index - 1].width != 2 || snapshot.cells[index - 1].text == U"\x1");
            if (!loneLeading && !loneTrailing) continue;
            cell = Cell{};
            cell.fg = "blank";
            // A trailing half has no colours of its own in libvterm: that blank's background is not compared.
            cell.bg = loneTrailing ? "any" : backgrounds[index];
        }
    }
}

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

VTerm* newLibvterm() {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    return vt;
}

Snapshot libvtermSnapshot(const std::string& bytes) {
    std::unique_ptr<VTerm, VTermDeleter> vt(newLibvterm());
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    vterm_input_write(vt.get(), bytes.data(), bytes.size());
    Snapshot snapshot;
    std::vector<std::string> backgrounds;
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            VTermScreenCell raw{};
            vterm_screen_get_cell(screen, VTermPos{row, col}, &raw);
            Cell cell;
            cell.width = raw.width == 2 ? 2 : 1;
            if (raw.chars[0] == static_cast<uint32_t>(-1)) {
                cell.text = U"\x1";
                cell.width = 1;  // libvterm may give a trailing half the width of what follows it
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i]; i++) cell.text += raw.chars[i];
                if (cell.text == U" ") cell.text.clear();
            }
            cell.fg = colorName(raw.fg, true);
            cell.bg = colorName(raw.bg, false);
            cell.bold = raw.attrs.bold;
            backgrounds.push_back(cell.bg);
            if (cell.text.empty() || cell.text == U"\x1") {
                cell.bg = cell.text.empty() ? cell.bg : "trailing";
                cell.fg = "blank";
                cell.bold = false;
            }
            snapshot.cells.push_back(cell);
        }
    }
    blankLoneHalves(snapshot, backgrounds);
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &cursor);
    snapshot.cursorCol = cursor.col;
    snapshot.cursorRow = cursor.row;
    return snapshot;
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) out += "\\e";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\b') out += "\\b";
        else if (c == '\t') out += "\\t";
        else out += static_cast<char>(c);
    }
    return out;
}

// Compares the two screens; reports the first few cells that differ.
void expectSameScreen(const std::string& name, const std::string& bytes) {
    Snapshot ours = ondrelSnapshot(bytes);
    Snapshot theirs = libvtermSnapshot(bytes);
    for (int i = 0; i < kRows * kCols; i++) {
        if (theirs.cells[i].bg == "any") theirs.cells[i].bg = ours.cells[i].bg;
    }
    int reported = 0;
    for (int i = 0; i < kRows * kCols && reported < 5; i++) {
        if (ours.cells[i] == theirs.cells[i]) continue;
        ADD_FAILURE() << name << ": cell (" << i % kCols << "," << i / kCols << ") ours " << describe(ours.cells[i])
                      << ", libvterm " << describe(theirs.cells[i]) << "\n  bytes: " << printable(bytes);
        reported++;
    }
    // libvterm's pending-wrap cursor stays on the first column of the last character, a wide one included.
    if (ours.pendingWrap && theirs.cursorCol == kCols - 2) theirs.cursorCol = kCols - 1;
    EXPECT_EQ(ours.cursorCol, theirs.cursorCol) << name << " cursor column\n  bytes: " << printable(bytes);
    EXPECT_EQ(ours.cursorRow, theirs.cursorRow) << name << " cursor row\n  bytes: " << printable(bytes);
}

std::string csi(const std::string& body) { return "\x1b[" + body; }

struct CorpusCase {
    const char* name;
    std::string bytes;
};

std::vector<CorpusCase> corpus() {
    std::string shellSession = "user@host:~$ ls -l\r\ntotal 8\r\n"
                               "drwxr-xr-x 2 user user 4096 Jan  1 00:00 \x1b[01;34mdocs\x1b[0m\r\n"
                               "-rwxr-xr-x 1 user user   42 Jan  1 00:00 \x1b[01;32mrun.sh\x1b[0m\r\n"
                               "user@host:~$ echo done\r\ndone\r\nuser@host:~$ ";
    std::string scrolling;
    for (int i = 0; i < 25; i++) scrolling += "line " + std::to_string(i) + "\r\n";
    std::string statusBar = csi("2J") + csi("1;9r") + csi("10;1H") + csi("7m") + " status " + csi("m") +
        csi("9;1H");
    for (int i = 0; i < 15; i++) statusBar += "\r\nlog " + std::to_string(i);
    std::string editor = csi("H") + csi("2J") + "first line\r\nsecond line\r\nthird line" + csi("2;1H") +
        csi("2L") + "inserted" + csi("4;3H") + csi("3P") + csi("1;1H") + csi("4@") + "NEW" + csi("5;1H") +
        csi("M") + csi("3;5H") + csi("K") + csi("1;8H") + csi("1K");
    std::string colours = csi("31mred ") + csi("1;32mbold green ") + csi("22;94mbright ") +
        csi("38;5;208morange ") + csi("48;5;17mnavy ") + csi("38;2;255;128;0mtrue ") +
        csi("48;2;1;2;3mbg ") + csi("39;49mdefault ") + csi("43m") + csi("K") + csi("0m\r\n") + csi("44m") +
        csi("J") + csi("m");
    std::string unicode = "caf\xC3\xA9 na\xC3\xAFve e\xCC\x81 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                          "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xE2\x82\xAC\xC2\xA3 \xCE\xB1\xCE\xB2\xCE\xB3\r\n"
                          "\xEF\xBC\xA1\xEF\xBC\xA2 a\xCC\x88\xCC\x81 x";
    std::string wideAtEdge = csi("1;29H") + "\xE6\x97\xA5\xE6\x9C\xAC" + csi("3;30H") + "\xE4\xB8\xAD";
    std::string cursorMoves = csi("5;5H") + "X" + csi("2A") + "U" + csi("3B") + "D" + csi("4C") + "R" +
        csi("6D") + "L" + csi("99;99H") + "E" + csi("0;0H") + "H" + csi("10A") + csi("50D") + "O";
    std::string tabsAndBackspace = "a\tb\tc\t\t\t\t\t\td\r\nabc\b\bX\b\b\b\bY\r\n" + std::string(30, '=') +
        "\b" + "Z";
    std::string autowrap = std::string(65, 'w') + "\r\n" + std::string(30, 'q') + "\r\nafter";
    std::string regionEdits = csi("3;7r") + csi("3;1H") + "top" + csi("7;1H") + "bottom" + csi("5;1H") +
        csi("2L") + csi("3;1H") + csi("M") + csi("7;1H") + "\n\n\nscrolled" + csi("r") + csi("10;1H") + "end";
    std::string redraw;
    for (int frame = 0; frame < 3; frame++) {
        redraw += csi("H");
        for (int row = 1; row <= kRows; row++) {
            redraw += csi(std::to_string(row) + ";1H") + csi(std::to_string(31 + (row + frame) % 7) + "m") +
                "row " + std::to_string(row) + " frame " + std::to_string(frame) + csi("K");
        }
        redraw += csi("m");
    }
    return {
        {"shell session", shellSession},
        {"scrolling", scrolling},
        {"status bar with a scroll region", statusBar},
        {"editor edits", editor},
        {"colours", colours},
        {"unicode text", unicode},
        {"wide characters at the right edge", wideAtEdge},
        {"cursor movement and clamping", cursorMoves},
        {"tabs and backspace", tabsAndBackspace},
        {"autowrap", autowrap},
        {"edits inside a scroll region", regionEdits},
        {"full-screen redraw", redraw},
    };
}

TEST(LibvtermDifferential, CorpusMatches) {
    for (const auto& entry : corpus()) expectSameScreen(entry.name, entry.bytes);
}

// A random stream of the features both terminals implement.
class StreamGenerator {
public:
    explicit StreamGenerator(uint32_t seed) : random(seed) {}

    std::string stream(int tokens) {
        std::string out;
        bool afterBase = false;
        for (int i = 0; i < tokens; i++) out += fed(token(afterBase));
        return out;
    }

private:
    std::mt19937 random;
    int regionTop = 1;
    int regionBottom = kRows;
    // Both terminals follow the stream so far, to tell where the cursor is and what the cells hold.
    TerminalFixture shadow{optionsWithSize(kCols, kRows)};
    std::unique_ptr<VTerm, VTermDeleter> libvtermShadow{newLibvterm()};

    std::string fed(std::string token) {
        shadow.terminal->feed(std::string_view(token));
        vterm_input_write(libvtermShadow.get(), token.data(), token.size());
        return token;
    }

    // Erasing from the pending-wrap position: libvterm's cursor is then still on the last column and erases
    // it, this terminal's is past it and erases nothing there. Erasing from a trailing half: both erase the
    // whole character, libvterm gives its first half the default background, this terminal the erase
    // background as for every erased cell. Such erases start after a CR instead.
    std::string eraseFromCursor(const std::string& final) {
        std::string mode = param(0, 2);
        bool fromCursor = mode.empty() || mode == "0";
        Buffer& buffer = shadow.terminal->getBuffer();
        bool onTrailingHalf = !pendingWrap() && buffer.getChar(Position(buffer.x(), buffer.y())).width == 0;
        return (fromCursor && (pendingWrap() || onTrailingHalf) ? "\r" : "") + csi(mode + final);
    }

    bool pendingWrap() const { return shadow.terminal->getBuffer().x() >= kCols; }

    // After a wide character in the last two columns libvterm's cursor is on its first half, this
    // terminal's (as xterm's) on the last column, and a vertical move keeps the column: those moves start
    // after a CR.
    std::string afterWideAtEdge() const {
        Buffer& buffer = shadow.terminal->getBuffer();
        bool wideAtEdge = pendingWrap() && buffer.getChar(Position(kCols - 1, buffer.y())).width == 0;
        return wideAtEdge ? "\r" : "";
    }

    bool cutsTwoWideCharacters(int row, int col, int count) {
        Buffer& buffer = shadow.terminal->getBuffer();
        VTermScreen* screen = vterm_obtain_screen(libvtermShadow.get());
        auto trailing = [&](int at) { return at < kCols && buffer.getChar(Position(at, row)).width == 0; };
        auto libvtermTrailing = [&](int at) {
            VTermScreenCell cell{};
            return at < kCols && vterm_screen_get_cell(screen, VTermPos{row, at}, &cell) &&
                cell.chars[0] == static_cast<uint32_t>(-1);
        };
        return (trailing(col) && trailing(col + count)) || (libvtermTrailing(col) && libvtermTrailing(col + count));
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    std::string param(int low, int high) {
        // Now and then leave the parameter out, or give 0, both meaning the default.
        int choice = pick(0, 9);
        if (choice == 0) return "";
        if (choice == 1) return "0";
        return std::to_string(pick(low, high));
    }

    std::string sgr() {
        switch (pick(0, 8)) {
        case 0: return csi("m");
        case 1: return csi(std::to_string(pick(30, 37)) + "m");
        case 2: return csi(std::to_string(pick(40, 47)) + "m");
        case 3: return csi(std::to_string(pick(90, 97)) + ";" + std::to_string(pick(100, 107)) + "m");
        case 4: return csi("38;5;" + std::to_string(pick(0, 255)) + "m");
        case 5: return csi("48;5;" + std::to_string(pick(0, 255)) + "m");
        case 6: {
            std::string slot = pick(0, 1) ? "38" : "48";
            return csi(slot + ";2;" + std::to_string(pick(0, 255)) + ";" + std::to_string(pick(0, 255)) + ";" +
                       std::to_string(pick(0, 255)) + "m");
        }
        case 7: return csi(pick(0, 1) ? "1m" : "22m");
        default: return csi(pick(0, 1) ? "39m" : "49m");
        }
    }

    // Text that is certain to have the same width in both: ASCII, Latin and Greek letters, CJK ideographs
    // and combining marks right after a letter.
    std::string text(bool& afterBase) {
        static const char* const pieces[] = {"\xC3\xA9", "\xC3\xB1", "\xCE\xBB", "\xD0\x96", "\xE6\x97\xA5",
                                             "\xE8\xAA\x9E", "\xED\x95\x9C", "\xEF\xBC\xA1"};
        std::string out;
        int length = pick(1, 12);
        for (int i = 0; i < length; i++) {
            int kind = pick(0, 9);
            if (kind < 6) {
                out += static_cast<char>(pick(0x21, 0x7e));
                afterBase = true;
            } else if (kind < 9) {
                out += pieces[pick(0, 7)];
                afterBase = true;
            } else if (afterBase) {
                out += "\xCC\x81";  // combining acute, only ever after a letter just printed
            }
        }
        return out;
    }

    std::string token(bool& afterBase) {
        int kind = pick(0, 19);
        if (kind < 7) return text(afterBase);
        afterBase = false;
        switch (kind) {
        case 7: return "\r";
        case 8: return pick(0, 1) ? (pendingWrap() ? "\r\n" : "\n") : "\r\n";
        case 9: {
            // BS and HT from the pending-wrap position land apart (see above); a CR there instead.
            std::string control = pick(0, 1) ? "\b" : "\t";
            return pendingWrap() ? "\r" : control;
        }
        case 10: return csi(param(1, kRows + 2) + ";" + param(1, kCols + 2) + "H");
        case 11: {
            // Vertical moves only without a region: libvterm's CUU and CUD do not stop at its margins.
            static const char finals[] = "ABCD";
            bool wholeScreen = regionTop == 1 && regionBottom == kRows;
            char final = finals[pick(wholeScreen ? 0 : 2, 3)];
            // CUB from the pending-wrap position, like BS, starts after a CR.
            std::string before = final == 'D' && pendingWrap() ? "\r" : final <= 'B' ? afterWideAtEdge() : "";
            return before + csi(param(1, 12) + final);
        }
        case 12: return eraseFromCursor("J");
        case 13: return eraseFromCursor("K");
        case 14:
        case 15: return sgr();
        case 16: {
            if (pick(0, 3) == 0) {
                regionTop = 1;
                regionBottom = kRows;
                return csi("r");
            }
            regionTop = pick(1, kRows - 1);
            regionBottom = pick(regionTop + 1, kRows);
            return csi(std::to_string(regionTop) + ";" + std::to_string(regionBottom) + "r");
        }
        case 17: {
            // Inside the region: outside it xterm and this terminal ignore IL and DL, libvterm does not.
            std::string move = csi(std::to_string(pick(regionTop, regionBottom)) + ";" +
                                   std::to_string(pick(1, kCols)) + "H");
            return move + csi("49m") + csi(param(1, 4) + (pick(0, 1) ? "L" : "M"));
        }
        default: {
            // Inside the region too: libvterm ignores ICH and DCH outside it.
            int row = pick(regionTop, regionBottom);
            int col = pick(1, kCols);
            std::string move = csi(std::to_string(row) + ";" + std::to_string(col) + "H") + csi("49m");
            std::string count = param(1, 6);
            bool deletion = pick(0, 1) == 0;
            // A deletion that cuts two wide characters, one at each end: libvterm joins the leading half
            // of the first to the trailing half of the second, xterm and this terminal blank both.
            if (deletion && cutsTwoWideCharacters(row - 1, col - 1, std::max(std::atoi(count.c_str()), 1))) {
                return move;
            }
            return move + csi(count + (deletion ? "P" : "@"));
        }
        }
    }
};

// The streams follow the seeds 1 ... 200 here; ONDREL_LIBVTERM_SEEDS=N runs seeds 1 ... N instead (thousands
// are worth running after a change to the print path or the editing functions).
TEST(LibvtermDifferential, SeededRandomStreamsMatch) {
    uint32_t seeds = 200;
    if (const char* requested = std::getenv("ONDREL_LIBVTERM_SEEDS")) {
        seeds = static_cast<uint32_t>(std::max(1L, std::strtol(requested, nullptr, 10)));
    }
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        StreamGenerator generator(seed);
        expectSameScreen("seed " + std::to_string(seed), generator.stream(60));
        if (HasFailure()) break;  // one failing stream says enough; the rest would repeat it
    }
}

}  // namespace
