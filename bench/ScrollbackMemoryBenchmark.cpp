// What a terminal's history costs in memory, side by side with reference terminals on one private X server
// (Xvfb with openbox): each terminal, started afresh for each corpus and set to keep 200,000 lines of history
// (alacritty: its most, 100,000), prints the corpus in /bin/sh, and its resident memory is read from /proc
// before and after, once the memory settles. The corpora: `seq 1 200000` on a grid of 120 by 40 cells, and
// 200,000 lines of 200 cells in ten runs of 256-colour foreground and background each, on 200 by 40 cells.
// Corvane's history is its setting (the preferences file of its home folder holds 200,000 lines).
//
// Knobs: SCROLLBACK_MEMORY_PEERS (a comma-separated choice of corvane, xterm, kitty, alacritty; default all
// installed), SCROLLBACK_MEMORY_LINES (lines of each corpus, default 200,000), SCROLLBACK_MEMORY_OTHER_CORVANE
// (the path of another build of the application, measured alongside and named after
// SCROLLBACK_MEMORY_OTHER_LABEL, default "other build").
#include "BenchCorpus.h"
#include "KeyToPixelProbe.h"
#include "TerminalUnderTest.h"
#include "Support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace OndrelBench;
using namespace std::chrono_literals;

namespace {

// Font and size go to the reference terminals on their command lines. Cells can still differ in
// pixels, so measure sizes each grid by rows and columns, not by window size.
constexpr const char* fontFamily = "DejaVu Sans Mono";
constexpr int fontPoints = 14;
constexpr int historyLines = 200'000;

// These three are filled in by main before corpora() and peers() run: the first writes into
// corpusFolder, the second looks for programs by way of display.
std::string display;
std::unique_ptr<KeyToPixelProbe> probe;
std::string corpusFolder;

// Changes only how much is printed, not the history setting: with 50,000 lines the terminals are
// still set up with historyLines.
int corpusLines() { return envInt("SCROLLBACK_MEMORY_LINES", historyLines); }

bool chosen(const std::string& peer) { return peerChosen("SCROLLBACK_MEMORY_PEERS", peer); }

// The command is typed into the terminal's shell once the grid has the given rows and columns; the
// name is also the key of the results and part of the benchmark's name.
struct Corpus {
    std::string name;
    int rows;
    int cols;
    std::string command;
};

// Written once, before a terminal starts, so generating the text is not part of a timing; the
// terminals only run cat on it.
std::string writeColouredCorpus(int lines) {
    const std::string path = corpusFolder + "/coloured";
    std::ofstream out(path, std::ios::binary);
    out << colouredLines(lines, "\n");
    return path;
}

std::vector<Corpus> corpora() {
    const int lines = corpusLines();
    return {{"seq", 40, 120, "seq 1 " + std::to_string(lines)},
            {"coloured 200-column lines", 40, 200, "cat " + writeColouredCorpus(lines)}};
}

// A terminal to measure. The name keys its results, so it must be unique; history is just the text
// of the table's column, and corvane selects how measure gets to a shell.
struct Peer {
    std::string key;
    std::string name;
    std::string history;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    HomeFiles files;
    bool corvane = false;
};

// Builds the list in the order of the table's rows. A reference terminal that is chosen but not
// installed is left out without an error.
std::vector<Peer> peers() {
    std::vector<Peer> out;
    const std::string lines = std::to_string(historyLines);
    if (chosen("xterm") && installedOn(display, "xterm")) {
        out.push_back({"xterm", "xterm", lines,
                       {"xterm", "-fa", std::string(fontFamily) + ":size=" + std::to_string(fontPoints), "-sl", lines,
                        "-e", "/bin/sh"},
                       {}, {}, false});
    }
    if (chosen("corvane")) {
        out.push_back({"corvane", "Corvane", lines, {CORVANE_EXECUTABLE}, {"QT_QPA_PLATFORM=xcb"},
                       {{"config/Kelvary/user-defaults.json", "{\"terminalScrollbackLines\": " + lines + "}\n"}}, true});
        // Another build of the application measured in the same run, such as the one before a change.
        if (const char* other = std::getenv("SCROLLBACK_MEMORY_OTHER_CORVANE"); other && *other) {
            const char* label = std::getenv("SCROLLBACK_MEMORY_OTHER_LABEL");
            // Starts as a copy, so both builds get the same environment and preferences file. The
            // name has to differ, or one build's readings would overwrite the other's.
            Peer otherPeer = out.back();
            otherPeer.key = "corvane-other";
            otherPeer.name = "Corvane (" + std::string(label && *label ? label : "other build") + ")";
            otherPeer.argv = {other};
            out.push_back(otherPeer);
        }
    }
    if (chosen("kitty") && installedOn(display, "kitty")) {
        out.push_back({"kitty", "kitty", lines,
                       {"kitty", "-o", std::string("font_family=") + fontFamily, "-o",
                        "font_size=" + std::to_string(fontPoints), "-o", "scrollback_lines=" + lines, "-o",
                        "remember_window_size=no", "/bin/sh"},
                       {"KITTY_CONFIG_DIRECTORY=/nonexistent"}, {}, false});
    }
    if (chosen("alacritty") && installedOn(display, "alacritty")) {
        // With 200,000 lines printed, this history can hold only the last half, so its growth is
        // not for the same number of lines as the others'.
        out.push_back({"alacritty", "alacritty", "100000 (its most)",
                       {"alacritty", "-o", std::string("font.normal.family=") + fontFamily, "-o",
                        "font.size=" + std::to_string(fontPoints), "-o", "scrolling.history=100000", "-e", "/bin/sh"},
                       {"LIBGL_ALWAYS_SOFTWARE=1"}, {}, false});
    }
    return out;
}

struct Reading {
    double beforeMiB = 0;
    double afterMiB = 0;
    double seconds = 0;
};
// Keyed by terminal name, then corpus name; a case that failed or was filtered out has no entry,
// which printTable relies on.
std::map<std::string, std::map<std::string, Reading>> readings;
std::vector<std::string> order;

// The resident memory once two reads a second apart agree within 1 %.
long settledKiB(const TerminalUnderTest& terminal, std::chrono::seconds limit) {
    long last = terminal.residentKiB();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        const long now = terminal.residentKiB();
        // Whole-number form of the 1 % test: from 100,000 KiB, 100,900 settles (90,000 is at most
        // 100,000) and 101,100 does not. Each read is compared with the one before it; if the
        // limit passes first, the latest read is returned.
        if (std::abs(now - last) * 100 <= last) return now;
        last = now;
    }
    return last;
}

// Starts a fresh terminal for this one corpus, so no earlier history is in its memory. The set-up
// steps share failure: the first one that fails skips the rest and is reported.
void measure(benchmark::State& state, const Peer& peer, const Corpus& corpus) {
    auto terminal = std::make_unique<TerminalUnderTest>(display, peer.argv, peer.environment, peer.files);
    std::string failure;
    if (!terminal->window(60s)) failure = "no window";
    if (failure.empty()) {
        terminal->moveAndResize(0, 0, 2400, 1000);
        terminal->focus();
        std::this_thread::sleep_for(1s);
        // The reference terminals are started with a shell, while Corvane first needs a tab opened
        // for one.
        const bool ready = peer.corvane ? terminal->openCorvaneTab(*probe, "ready")
                                        : terminal->shellAnswers(*probe, "ready");
        if (!ready) failure = "the shell did not answer";
    }
    if (failure.empty() && !terminal->fitShell(*probe, corpus.rows, corpus.cols)) {
        failure = "the grid could not be sized to " + std::to_string(corpus.cols) + " by " + std::to_string(corpus.rows);
    }
    if (!failure.empty()) {
        state.SkipWithError((peer.name + ": " + failure).c_str());
        // After SkipWithError the loop body does not run; the case ends with the error and no
        // reading.
        for (auto _ : state) {}
        return;
    }
    Reading reading;
    // Read after the shell is up and the grid is sized, so the cost of window, font and shell is
    // not counted as growth.
    reading.beforeMiB = double(settledKiB(*terminal, 10s)) / 1024.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The shell creates the file only after the corpus command has ended, so its appearance
        // marks the end of the output.
        probe->type(corpus.command + "; echo done > finished{Return}");
        if (!terminal->awaitFile("finished", 20min)) {
            state.SkipWithError((peer.name + ": the corpus did not finish printing").c_str());
            return;
        }
        reading.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(reading.seconds);
    }
    // The terminal may still be working through its last output when the file appears, hence the
    // longer limit for settling.
    reading.afterMiB = double(settledKiB(*terminal, 30s)) / 1024.0;
    state.counters["before_MiB"] = reading.beforeMiB;
    state.counters["after_MiB"] = reading.afterMiB;
    state.counters["growth_MiB"] = reading.afterMiB - reading.beforeMiB;
    if (std::find(order.begin(), order.end(), peer.name) == order.end()) order.push_back(peer.name);
    readings[peer.name][corpus.name] = reading;
}

// Prints a Markdown table with one row per terminal and one column per corpus. Rows follow the
// order of measured; order only tells whether there is anything to print.
void printTable(const std::vector<Peer>& measured, const std::vector<Corpus>& printed) {
    if (order.empty()) return;
    std::printf("\nResident memory after printing %d lines (MiB; growth over the fresh terminal in brackets):\n",
                corpusLines());
    std::printf("| terminal | history kept |");
    for (const Corpus& corpus : printed) std::printf(" %s |", corpus.name.c_str());
    std::printf("\n|---|---|");
    for (size_t i = 0; i < printed.size(); i++) std::printf("---|");
    std::printf("\n");
    for (const Peer& peer : measured) {
        const auto found = readings.find(peer.name);
        if (found == readings.end()) continue;
        std::printf("| %s | %s |", peer.name.c_str(), peer.history.c_str());
        for (const Corpus& corpus : printed) {
            const auto reading = found->second.find(corpus.name);
            if (reading == found->second.end()) {
                // Fills the cell of a corpus without a reading, so later columns stay in place.
                std::printf(" — |");
                continue;
            }
            // A terminal that went from 80 to 230 MiB shows as "230 (+150)".
            std::printf(" %.0f (+%.0f) |", reading->second.afterMiB, reading->second.afterMiB - reading->second.beforeMiB);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Declared first so that it is destroyed last among main's objects: the desktop and the
    // terminals need the display.
    OndrelTest::XvfbServer server("2560x1440x24");
    display = server.display();
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start (package xvfb)\n");
        return 1;
    }
    MeasuringDesktop desktop = startMeasuringDesktop(display);
    if (desktop.error) {
        std::fprintf(stderr, "%s\n", desktop.error->c_str());
        return 1;
    }
    probe = std::move(desktop.probe);
    corpusFolder = makeTemporaryFolder("scrollback-corpus");
    // Static because the registered lambdas keep references to the elements; the vectors must not
    // change after registration.
    static const std::vector<Corpus> printed = corpora();
    static const std::vector<Peer> measured = peers();
    for (const Corpus& corpus : printed) {
        for (const Peer& peer : measured) {
            const std::string name = "scrollbackMemory/" + corpus.name + "/" + peer.name;
            // One iteration, since a second would print into a history that is already filled and
            // show little growth. Manual time takes the seconds that measure reports.
            benchmark::RegisterBenchmark(name.c_str(), [&peer, &corpus](benchmark::State& state) {
                measure(state, peer, corpus);
            })->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable(measured, printed);
    // The probe is a global and would otherwise outlive the X server, which ends when main
    // returns.
    probe.reset();
    removeFolder(corpusFolder);
    return 0;
}
