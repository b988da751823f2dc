/*
 * Turns buffer cells back into UTF-8 text. Everything rests on translateBufferLineToString, which
 * reads one row; getSelectedLines calls it for the rows of a range and groups the pieces into
 * logical lines, and getText orders and clamps the two ends before joining those lines.
 * getBufferAsData goes through the rows on its own and converts each one with ICU.
 * getSelectedLines indexes the buffer without a check, so its caller must pass rows that exist.
 */
#include "Ondrel/Interpreter/TerminalTextExtraction.h"

#include <memory>
#include <optional>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

bool isUncoloured(const Attribute::Color& color) { return color.isDefault() || color.isDefaultInverted(); }

// A cell counts as empty when it has neither a character nor visible styling; code 0 on a coloured
// background is content, and so is a space character.
bool isEmptyCell(const CharData& cell) {
    const Attribute& a = cell.attribute;
    return cell.code == 0 && isUncoloured(a.fg) && isUncoloured(a.bg) && a.style == CharacterStyle::none &&
           a.underlineStyle == UnderlineStyle::none && !a.underlineColor;
}

bool isBlankRow(const BufferLine& line) {
    std::vector<CharData> scratch;
    for (const CharData& cell : line.readCells(scratch)) {
        if (!isEmptyCell(cell)) return false;
    }
    return true;
}

// The newline belongs to the row it ends; column -1 marks it as having no cell of its own.
LineFragment lineEnd(int64_t row) { return LineFragment{std::string("\n"), row, -1, 1}; }

LineFragment textFragment(std::string text, int64_t row, int64_t location) {
    int64_t length = graphemeCount(text);
    return LineFragment{std::move(text), row, location, length};
}

} // namespace

int64_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the count falls back to code points, so an e followed by a combining
    // accent gives 2 instead of 1.
    if (U_FAILURE(status)) return text.countChar32();
    it->setText(text);
    int64_t count = 0;
    for (it->first(); it->next() != icu::BreakIterator::DONE;) count++;
    return count;
}

std::string translateBufferLineToString(Terminal& terminal, Buffer& buffer, int64_t line, int64_t start,
                                        int64_t end) {
    std::string out;
    if (line < 0 || line >= buffer.lines().count()) return out;
    const BufferLine& bufferLine = *buffer.lines()[line];
    // Copying a long selection reads every row once: a compact history row is not kept decoded.
    std::vector<CharData> scratch;
    const std::span<const CharData> row = bufferLine.readCells(scratch);
    if (end == -1) end = bufferLine.count();
    // Cells past the trimmed length are left out even when the range asks for them: trimmed length
    // 5 and end 80 give limit 5.
    const int64_t limit = std::min(bufferLine.getTrimmedLength(), end);
    start = std::max<int64_t>(start, 0);
    for (int64_t col = start; col < limit; col++) {
        const CharData& cell = row[size_t(col)];
        // The empty cell behind a wide character has no text of its own. The step at the end of
        // the loop body already jumps it, so this test matters when start falls on that second
        // half.
        if (cell.code == 0 && col >= 1 && row[size_t(col - 1)].width == 2) continue;
        for (char32_t scalar : terminal.getCharacter(cell)) {
            // A gap inside the text becomes a space, so later words keep their distance.
            CharData::appendUtf8(out, scalar == 0 ? U' ' : scalar);
        }
        if (cell.width == 2 && col + 1 < limit && row[size_t(col + 1)].code == 0) col++;
    }
    return out;
}

// Text, blank, text on rows 0 to 2, none of them wrapped, gives three Lines, the first two ending
// in a newline.
std::vector<Line> getSelectedLines(Terminal& terminal, const Position& start, const Position& end, Buffer& buffer) {
    std::vector<Line> result(1);
    std::vector<LineFragment> pending;
    auto rowText = [&](int64_t row, int64_t from, int64_t to) {
        return translateBufferLineToString(terminal, buffer, row, from, to);
    };
    auto rowAt = [&](int64_t row) -> const BufferLine& { return *buffer.lines()[row]; };
    auto commitPending = [&] {
        for (size_t i = 0; i < pending.size(); i++) {
            // A newline fragment carries the number of the row above, so the change of number
            // before the next text opens a new Line.
            if (i > 0 && pending[i].line != pending[i - 1].line) result.emplace_back();
            result.back().add(std::move(pending[i]));
        }
        pending.clear();
    };

    const int64_t r1 = start.row;
    const int64_t r2 = end.row;
    if (!isBlankRow(rowAt(r1))) {
        result.back().add(textFragment(rowText(r1, start.col, r1 < r2 ? -1 : end.col), r1, start.col));
    }
    for (int64_t r = r1 + 1; r < r2; r++) {
        const BufferLine& row = rowAt(r);
        std::string text = rowText(r, 0, -1);
        if (isBlankRow(row)) {
            // Blank rows wait in pending until a later row with content proves they are not the
            // tail of the range.
            if (!row.isWrapped()) pending.push_back(lineEnd(r - 1));
            pending.push_back(textFragment(std::move(text), r, 0));
            continue;
        }
        commitPending();
        if (!row.isWrapped()) {
            result.back().add(lineEnd(r - 1));
            result.emplace_back();
        }
        result.back().add(textFragment(std::move(text), r, 0));
    }
    if (r2 != r1) {
        const BufferLine& last = rowAt(r2);
        // Returning here without a commit is what drops the trailing blank rows.
        if (isBlankRow(last)) return result;
        commitPending();
        std::string text = rowText(r2, 0, end.col);
        if (!last.isWrapped()) {
            result.back().add(lineEnd(r2 - 1));
            result.emplace_back();
        }
        result.back().add(textFragment(std::move(text), r2, 0));
    }
    return result;
}

std::string getText(Terminal& terminal, Position start, Position end) {
    if (Position::compare(start, end) == Position::compareResult::after) std::swap(start, end);
    if (start == end) return {};
    Buffer& buffer = terminal.getBuffer();
    const int64_t count = buffer.lines().count();
    if (start.row < 0 || start.row >= count) return {};
    // Only the row is clamped; the column stays as passed.
    if (end.row > count - 1) end.row = count - 1;
    std::string out;
    for (const Line& line : getSelectedLines(terminal, start, end, buffer)) out += line.toString();
    return out;
}

std::vector<uint8_t> getBufferAsData(Terminal& terminal, TerminalBufferKind kind, std::string_view encoding) {
    Buffer& buffer = kind == TerminalBufferKind::normal ? terminal.getNormalBuffer()
                     : kind == TerminalBufferKind::alt  ? terminal.getAltBuffer()
                                                        : terminal.getBuffer();
    std::vector<uint8_t> out;
    UErrorCode status = U_ZERO_ERROR;
    std::string name(encoding);
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name.c_str(), &status), &ucnv_close);
    if (U_FAILURE(status)) return out;
    // The substitute callback then writes a space for whatever the encoding cannot hold, so a row with
    // one foreign character still reaches the dump.
    static const UChar space[] = {u' '};
    ucnv_setSubstString(converter.get(), space, 1, &status);
    if (U_FAILURE(status)) return out;
    std::vector<char> bytes;
    for (int64_t row = 0; row < buffer.lines().count(); row++) {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(translateBufferLineToString(terminal, buffer, row, 0, -1));
        status = U_ZERO_ERROR;
        // A first call without a target measures the row; its overflow status is the expected
        // result, not a failure.
        int32_t needed = ucnv_fromUChars(converter.get(), nullptr, 0, text.getBuffer(), text.length(), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) continue;
        // The extra byte leaves room for ICU's terminating zero, which is not copied to the
        // output.
        bytes.assign(size_t(needed) + 1, 0);
        status = U_ZERO_ERROR;
        needed = ucnv_fromUChars(converter.get(), bytes.data(), int32_t(bytes.size()), text.getBuffer(), text.length(),
                                 &status);
        if (U_FAILURE(status)) continue;
        out.insert(out.end(), bytes.begin(), bytes.begin() + needed);
        out.push_back(0x0A);
    }
    return out;
}

} // namespace Ondrel
