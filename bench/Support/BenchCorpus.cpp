/*
 * Builds the text the benchmarks feed in: log lines, colour-heavy output, mixed scripts,
 * pseudo-random CJK, numbered lines. The generators that take a byte size compose a block of whole
 * lines and hand it to repeatTo, which tiles and cuts it to length; those that take a line count
 * return whole lines. Nothing depends on a clock or a random device, so each run measures the same
 * bytes. Only numberedLinesFile touches the disk and keeps state between calls.
 */
#include "BenchCorpus.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace OndrelBench {

std::string repeatTo(const std::string& unit, std::size_t size) {
    std::string text;
    while (text.size() < size) text += unit;
    // Cuts the last copy wherever the size falls, so the text may end inside a line, an escape
    // sequence or a UTF-8 character. An empty unit with a nonzero size would loop forever.
    text.resize(size);
    return text;
}

std::string logLines(std::size_t size) {
    std::string unit;
    for (int i = 0; i < 50; i++) {
        // Seconds run from 10 to 59, so they keep two digits without padding.
        unit += "2026-12-15 05:40:" + std::to_string(10 + i) + " INFO request served path=/api/v1/items/" +
            std::to_string(i * 37) + " status=200 bytes=" + std::to_string(1000 + i * 13) + "\r\n";
    }
    return repeatTo(unit, size);
}

std::string sgrDenseLines(std::size_t size) {
    std::string unit;
    for (int i = 0; i < 40; i++) {
        unit += "\x1b[1;3" + std::to_string(i % 8) + "m" + "M\x1b[0m src/file" + std::to_string(i) + ".cpp " +
            "\x1b[38;5;" + std::to_string(i * 6 % 256) + "m+" + std::to_string(i) + "\x1b[0m " +
            "\x1b[48;2;" + std::to_string(i * 5) + ";40;80m\x1b[38;2;250;250;" + std::to_string(i * 3) +
            "mhighlight\x1b[m \x1b[4mlink\x1b[24m \x1b[7mrev\x1b[27m\r\n";
    }
    return repeatTo(unit, size);
}

std::string unicodeLines(std::size_t size) {
    std::string unit;
    for (int i = 0; i < 20; i++) {
        unit += "日本語のテキストを表示します 中文字符 한국어 문장 "
                "caf\xC3\xA9 e\xCC\x81 a\xCC\x88\xCC\x81 "
                "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 "
                "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 \xE2\x9C\x85 \xF0\x9F\x9A\x80 "
                "\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n";
    }
    return repeatTo(unit, size);
}

namespace {

// Encodes one code point without checking it, so callers must pass valid scalar values. For
// example, 0x3001 takes the three-byte branch and gives E3 80 81.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string cjkLines(std::size_t size) {
    static constexpr char32_t punctuation[] = {0x3001, 0x3002, 0xFF0C, 0xFF01, 0xFF1F, 0x300C, 0x300D, 0xFF1A};
    static constexpr char32_t emoji[] = {0x1F600, 0x1F680, 0x1F389, 0x2705};
    static constexpr char32_t kana[] = {0x304B, 0x305F, 0x306F, 0x30AB, 0x30BF};
    // The xorshift state must not be zero, or it would stay zero. The fixed seed makes the text
    // repeatable, but adding or reordering calls to next() changes everything after them.
    uint32_t state = 0x2545F491;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string unit;
    for (int line = 0; line < 200; line++) {
        const int length = 20 + int(next() % 40);
        for (int i = 0; i < length; i++) {
            const uint32_t pick = next() % 100;
            if (pick < 84) {
                appendUtf8(unit, 0x4E00 + next() % (0x9FFF - 0x4E00));
            } else if (pick < 96) {
                appendUtf8(unit, punctuation[next() % std::size(punctuation)]);
            } else if (pick < 98) {
                appendUtf8(unit, emoji[next() % std::size(emoji)]);
            } else {
                appendUtf8(unit, kana[next() % std::size(kana)]);
                // A combining voiced mark after the kana makes one visible character of two code
                // points.
                appendUtf8(unit, 0x3099);
            }
        }
        unit += "\r\n";
    }
    return repeatTo(unit, size);
}

std::string warmUpLines(int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "warm-up line " + std::to_string(i) + "\r\n";
    return text;
}

std::string colouredLines(int count, const std::string& lineEnd) {
    std::string text;
    for (int i = 0; i < count; i++) {
        for (int run = 0; run < 10; run++) {
            text += "\x1b[38;5;" + std::to_string(16 + (i * 7 + run * 11) % 216) + ";48;5;" +
                    std::to_string(16 + (i * 3 + run * 5) % 216) + "m";
            for (int c = 0; c < 20; c++) text += char('!' + (i + run * 20 + c) % 94);
        }
        text += "\x1b[0m" + lineEnd;
    }
    return text;
}

// The cache is keyed by prefix alone: a later call with the same prefix returns the first file,
// whatever its size. The returned reference stays valid because map nodes do not move on
// insertion.
const std::string& numberedLinesFile(const std::string& prefix, std::size_t size) {
    static std::map<std::string, std::string> written;
    auto found = written.find(prefix);
    if (found != written.end()) return found->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))).string();
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (std::size_t i = 0, done = 0; done < size; ++i) {
        line = "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog 0123456789\n";
        // Shortens the last line so the file holds exactly size bytes.
        line.resize(std::min(line.size(), size - done));
        out << line;
        done += line.size();
    }
    return written.emplace(prefix, path).first->second;
}

}  // namespace OndrelBench
