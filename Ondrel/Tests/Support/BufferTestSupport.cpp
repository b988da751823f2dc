/*
 * Drives a Buffer with text, reads it back as strings, and captures standard output in a temporary
 * file. print decodes UTF-8, sends printable ASCII in runs and other scalars one cell at a time,
 * and calls buffer.scroll when a line feed meets the bottom margin, so a handler such as the one
 * from installScroll must be in place by then. rowText and logicalLines share cellsText, which
 * turns empty cells into spaces that can be trimmed afterwards.
 */
#include "Support/BufferTestSupport.h"

#include <fcntl.h>

namespace OndrelTest {

using namespace Ondrel;

void installScroll(Buffer& buffer) {
    // The closure holds a reference to the buffer, so the buffer must stay at the same address for
    // as long as it may scroll.
    buffer.scroll = [&buffer](bool isWrapped) {
        auto& lines = buffer.lines();
        if (lines.isFull()) {
            // A full line list reuses a row instead of growing, so yBase stays put here; with
            // scrollback, linesTop counts the row that was given up.
            lines.recycle(Attribute{});
            if (buffer.hasScrollback()) buffer.linesTop++;
            const BufferLineRef& line = lines[lines.count() - 1];
            if (line->count() < buffer.cols()) line->resize(buffer.cols(), CharData::Null);
            line->setIsWrapped(isWrapped);
        } else {
            lines.push(buffer.getBlankLine(Attribute{}, isWrapped));
            buffer.setYBase(buffer.yBase() + 1);
        }
        buffer.setYDisp(buffer.yBase());
    };
}

int widthOf(char32_t c) {
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
        (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x20000 && c <= 0x3FFFD)) {
        return 2;
    }
    return 1;
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c;
        int extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b >> 5) == 6) { c = b & 0x1F; extra = 1; }
        else if ((b >> 4) == 14) { c = b & 0x0F; extra = 2; }
        else { c = b & 0x07; extra = 3; }
        i++;
        // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        for (int k = 0; k < extra && i < text.size(); k++, i++) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        out += c;
    }
    return out;
}

void print(Buffer& buffer, std::string_view text) {
    buffer.modes().wraparound = true;
    std::u32string scalars = decodeUtf8(text);
    std::string ascii;
    auto flush = [&] {
        if (ascii.empty()) return;
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size());
        buffer.insertAsciiRun(bytes, Attribute{}, nullptr);
        ascii.clear();
    };
    for (char32_t c : scalars) {
        if (c == U'\n') {
            // Pending ASCII belongs to the row the cursor is still on, so it must go out before
            // the cursor moves.
            flush();
            buffer.setX(0);
            if (buffer.y() < buffer.scrollBottom()) {
                buffer.setY(buffer.y() + 1);
            } else {
                buffer.scroll(false);
            }
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            ascii += static_cast<char>(c);
            continue;
        }
        flush();
        CharData cell(Attribute{}, static_cast<int32_t>(c), static_cast<int8_t>(widthOf(c)));
        buffer.insertCharacter(cell, nullptr);
    }
    flush();
}

namespace {

std::string cellsText(const BufferLine& line, int64_t end) {
    auto provider = [](const CharData& cell) {
        std::string s;
        CharData::appendUtf8(s, cell.code == 0 ? U' ' : cell.getCharacter());
        return s;
    };
    return line.translateToString(false, 0, end, true, provider);
}

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

} // namespace

std::string rowText(Buffer& buffer, int64_t row, bool trimRight) {
    const BufferLine& line = *buffer.lines()[row];
    std::string text = cellsText(line, -1);
    return trimRight ? rstrip(text) : text;
}

std::vector<std::string> logicalLines(Buffer& buffer, int64_t firstRow) {
    std::vector<std::string> out;
    auto& lines = buffer.lines();
    for (int64_t row = firstRow; row < lines.count(); row++) {
        const BufferLine& line = *lines[row];
        const BufferLine* next = row + 1 < lines.count() ? lines[row + 1].get() : nullptr;
        const bool continues = next && next->isWrapped();
        // A row that continues is cut at its wrapped length, but its spaces are not stripped: they
        // may lie in the middle of the logical line, which is stripped once its last row has been
        // added.
        int64_t end = continues ? Buffer::getWrappedLineTrimmedLength(line, next, buffer.cols()) : -1;
        std::string text = cellsText(line, end);
        if (line.isWrapped() && !out.empty() && row > firstRow) {
            out.back() += text;
        } else {
            out.push_back(text);
        }
        if (!continues) out.back() = rstrip(out.back());
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

StdoutCapture::StdoutCapture() {
    // Text buffered before the capture is pushed to the real output first, so it does not end up
    // in the captured file.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    // Makes a second call return an empty string, so the destructor can follow an explicit finish
    // without closing anything twice.
    if (done_) return {};
    done_ = true;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::string out;
    // The redirected descriptor shares its offset with file_, so after the writes the position has
    // to be reset before reading.
    std::rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
    std::fclose(file_);
    return out;
}

} // namespace OndrelTest
