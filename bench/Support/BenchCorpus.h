#pragma once

// Inputs shared by the benchmarks: repeated text corpora, a numbered-lines text file on disk, and a
// terminal host that discards what the terminal sends.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Ondrel/Terminal.h"
#include "Ondrel/TerminalDelegate.h"

namespace OndrelBench {

// `unit` repeated and cut to exactly `size` bytes.
std::string repeatTo(const std::string& unit, std::size_t size);

// A temporary file of `size` bytes of numbered text lines ending in "\n", written once per process and
// prefix; the path is returned. `prefix` names the file so concurrent benchmarks do not share it.
const std::string& numberedLinesFile(const std::string& prefix, std::size_t size);

// Terminal output of `size` bytes, repeated from a unit of lines ending in CR LF: log lines; colour-dense
// lines (bold, 256-colour, true-colour, underline and inverse runs); CJK, Hangul, combining marks, emoji
// sequences, Greek and Cyrillic.
std::string logLines(std::size_t size);
std::string sgrDenseLines(std::size_t size);
std::string unicodeLines(std::size_t size);
// Chinese prose: pseudo-random ideographs (a fixed seed, so every run feeds the same bytes) with full-width
// punctuation, now and then an emoji or a kana with a combining voicing mark.
std::string cjkLines(std::size_t size);
// `count` short numbered lines, to fill a scrollback before measuring.
std::string warmUpLines(int count);
// `count` lines of 200 printable ASCII cells in ten runs of twenty, each run with its own foreground and
// background of the 256-colour cube, then SGR 0 and `lineEnd`. Every line is a window of consecutive
// characters, so a text with a space or two letters out of order is found in none of them.
std::string colouredLines(int count, const std::string& lineEnd);

class NullTerminalHost : public Ondrel::TerminalDelegate {
public:
    void send(Ondrel::Terminal&, std::span<const uint8_t>) override {}
};

}  // namespace OndrelBench
