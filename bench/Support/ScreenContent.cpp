/*
 * Writes test rows straight into the cells of a terminal's buffer, so the content itself passes
 * through no parser. Filling and scrolling share one row writer, whose colours and characters
 * follow from content, column and row alone, so equal calls give equal rows. Only the scroll feeds
 * bytes to the terminal, before it fills the new rows.
 */
#include "ScreenContent.h"

#include <string>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/CharData.h"

namespace OndrelBench {

using namespace Ondrel;

namespace {

// Row `row` of a screen of `content` into `l`.
void fillRow(BufferLine& l, int64_t cols, int64_t row, ScreenContent content) {
    const std::u32string cjk = U"\u4E2D\u6587\u5B57\u7B26\U0001F600\U0001F680";
    const std::u32string arabic = U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
    for (int64_t col = 0; col < cols;) {
        Attribute a;
        // A single kind is its enum value less one: ascii, 1, gives case 0 and rightToLeft, 5,
        // gives case 4. The enum's order and the cases must change together.
        const int64_t kind = content == ScreenContent::mixed ? row % 5 : int64_t(content) - 1;
        switch (kind) {
        case 0: // plain text
            l.set(col, CharData(a, int32_t('a' + (col + row) % 26), 1));
            col++;
            break;
        case 1: // 256-colour
            a.fg = Attribute::Color::ansi256(uint8_t(col % 256));
            a.bg = Attribute::Color::ansi256(uint8_t((col * 7) % 256));
            l.set(col, CharData(a, int32_t('A' + col % 26), 1));
            col++;
            break;
        case 2: // true-colour gradient
            a.bg = Attribute::Color::trueColor(uint8_t(col), uint8_t(row * 3), uint8_t(255 - col));
            l.set(col, CharData(a, int32_t('#'), 1));
            col++;
            break;
        case 3: // CJK and emoji
            // A wide character needs two columns, so the last column of an odd width gets a space:
            // at 81 columns, column 80.
            if (col + 1 >= cols) {
                l.set(col, CharData(a, ' ', 1));
                col++;
                break;
            }
            l.set(col, CharData(a, int32_t(cjk[size_t(col / 2) % cjk.size()]), 2));
            l.set(col + 1, CharData(a, 0, 0));
            col += 2;
            break;
        default: // right to left
            l.set(col, CharData(a, int32_t(arabic[size_t(col) % arabic.size()]), 1));
            col++;
            break;
        }
    }
}

} // namespace

void fillScreen(Terminal& terminal, ScreenContent content) {
    Buffer& buffer = terminal.getBuffer();
    for (int64_t row = 0; row < buffer.rows(); row++) {
        fillRow(const_cast<BufferLine&>(*buffer.lines()[buffer.yBase() + row]), buffer.cols(), row, content);
    }
}

void scrollScreen(Terminal& terminal, int lines, int64_t& next) {
    Buffer& buffer = terminal.getBuffer();
    // From the bottom row each newline scrolls; from higher up the first ones would only move the
    // cursor.
    terminal.feed("\x1b[" + std::to_string(buffer.rows()) + ";1H");
    for (int i = 0; i < lines; i++) terminal.feed(std::string_view("\n"));
    for (int64_t row = buffer.rows() - lines; row < buffer.rows(); row++) {
        fillRow(const_cast<BufferLine&>(*buffer.lines()[buffer.yBase() + row]), buffer.cols(), next++,
                ScreenContent::mixed);
    }
}

void touchLine(BufferLine& line) {
    CharData cell = line[0];
    const int32_t other = cell.width == 2 ? 0x4E00 : 'x';
    // An 'a' becomes 'x', then 'y', then 'x' again, so each call leaves a changed cell.
    cell.code = cell.code == other ? (cell.width == 2 ? 0x4E01 : 'y') : other;
    line.set(0, cell);
}

} // namespace OndrelBench
