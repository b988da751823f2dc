// From a key to its pixels, side by side with reference terminals on one private X server (Xvfb with openbox,
// no GPU: Mesa's llvmpipe draws the OpenGL renderer). Each terminal runs /bin/sh with a plain prompt on a grid
// of 120 by 40 cells in the same font; a small X client sends keys with XTest to the focused terminal,
// alternately "x" and BackSpace with random pauses of 50 to 150 ms, and times each until the pixels of the
// cells at the cursor change (woken by XDamage, read through shared memory). The terminals: Corvane with the
// QPainter pass and with ONDREL_RENDERER=opengl, and xterm, kitty and alacritty where installed; each also
// with another tab (or, for terminals without tabs, another window) printing `yes` meanwhile. Reported per
// terminal: min, median, p95 and max in milliseconds, the share of keys slower than one 60 Hz frame, the
// processor time and minor page faults per key of the terminal's main thread (Corvane's GUI thread) and of all
// its threads together (pauses and the shell's echo included, as the kernel counts them), the main thread's
// voluntary sleeps per key (each one a wake-up), and
// at the end a table with every terminal's median and p95 against xterm's of the same run.
//
// Knobs: KEY_TO_PIXEL_KEYS (keys per repetition, default 200), KEY_TO_PIXEL_PEERS (a comma-separated choice
// of corvane, corvane-gl, xterm, kitty, alacritty; default all installed), KEY_TO_PIXEL_BUSY=0 (only the quiet
// runs), KEY_TO_PIXEL_OTHER_CORVANE (the path of another build of the application, measured alongside with
// both renderers and named after KEY_TO_PIXEL_OTHER_LABEL), KEY_TO_PIXEL_TRACE (a folder: Corvane runs with
// ONDREL_PROFILE=1 and prints its hops there, one file per terminal, next to a file of the keys' press times
// and latencies on the same clock, for following a slow key hop by hop; with KEY_TO_PIXEL_TRACE_PROFILE=0 only
// the keys' file, for a scheduler trace read by Support/key_to_pixel_sched.py, which the profile's own writes
// would disturb by waking the benchmark), KEY_TO_PIXEL_CORVANE_ENV (a comma-separated list of NAME=value
// Corvane runs with, for experiments). Repetitions (2 by default) are interleaved at random across terminals,
// so a loaded machine slows all alike; the table joins the repetitions of each terminal.
#include "KeyToPixelProbe.h"
#include "TerminalUnderTest.h"
#include "Support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace OndrelBench;
using namespace std::chrono_literals;

namespace {

constexpr int gridRows = 40;
constexpr int gridCols = 120;
// Corvane's terminal face at its default size, which every peer is given too.
constexpr const char* fontFamily = "DejaVu Sans Mono";
constexpr int fontPoints = 14;

std::string display;
std::unique_ptr<KeyToPixelProbe> probe;

struct Samples {
    std::vector<double> milliseconds;
    size_t timeouts = 0;
};
std::map<std::string, Samples> samples;

// What the kernel has counted for the threads of a process: time on a processor and minor page faults.
struct ThreadUsage {
    double cpuSeconds = 0;
    long minorFaults = 0;
    long wakeUps = 0;
};

ThreadUsage usageOfThread(pid_t pid, const std::string& tid) {
    ThreadUsage usage;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + tid;
    std::ifstream schedstat(task + "/schedstat");
    unsigned long long runNs = 0;
    if (schedstat >> runNs) usage.cpuSeconds = double(runNs) * 1e-9;
    // The 10th field of stat, counted after the command's closing parenthesis (the name may hold spaces).
    std::ifstream statFile(task + "/stat");
    std::string line;
    std::getline(statFile, line);
    std::ifstream status(task + "/status");
    for (std::string entry; std::getline(status, entry);) {
        if (entry.rfind("voluntary_ctxt_switches:", 0) == 0) usage.wakeUps = std::atol(entry.c_str() + 24);
    }
    const size_t close = line.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 10 && fields >> field; i++) {
            if (i == 10) usage.minorFaults = std::atol(field.c_str());
        }
    }
    return usage;
}

// The main thread's usage and, second, the sum over all threads alive now.
std::pair<ThreadUsage, ThreadUsage> usageOf(pid_t pid) {
    ThreadUsage main = usageOfThread(pid, std::to_string(pid));
    ThreadUsage all;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* folder = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const ThreadUsage one = usageOfThread(pid, entry->d_name);
            all.cpuSeconds += one.cpuSeconds;
            all.minorFaults += one.minorFaults;
        }
        closedir(folder);
    }
    return {main, all};
}
std::vector<std::string> order;

bool installed(const std::string& program) {
    return installedOn(display, program);
}

bool chosen(const std::string& peer) { return peerChosen("KEY_TO_PIXEL_PEERS", peer); }

// What a measured terminal is started with and how it is brought to a shell prompt.
struct Peer {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    bool corvane = false;
    // Busy runs of terminals without tabs: this command in a second window prints meanwhile.
    std::vector<std::string> busyWindow;
    // Busy runs of kitty: a session file with a printing tab before the measured one.
    bool kittySession = false;
};

// The cells the keys change: where "x" appears and the cursor goes, and where BackSpace takes them back.
ScreenRect calibrate(TerminalUnderTest& terminal) {
    const auto frame = terminal.geometry();
    if (!frame) return {};
    const ScreenRect whole{frame->x, frame->y, frame->width, frame->height};
    probe->type("clear{Return}");
    std::this_thread::sleep_for(600ms);
    const ScreenPixels blank = probe->read(whole);
    probe->tap("x");
    std::this_thread::sleep_for(400ms);
    const ScreenPixels typed = probe->read(whole);
    probe->tap("BackSpace");
    std::this_thread::sleep_for(400ms);
    const ScreenPixels erased = probe->read(whole);
    const ScreenRect a = differingBox(blank, typed);
    const ScreenRect b = differingBox(typed, erased);
    if (a.empty() || b.empty()) return {};
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return ScreenRect{left, top, right - left, bottom - top};
}

std::string traceFolder() {
    const char* folder = std::getenv("KEY_TO_PIXEL_TRACE");
    return folder && *folder ? folder : "";
}

// A file name for a terminal's trace: its name without spaces and punctuation.
std::string traceName(const std::string& name) {
    std::string out;
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return out;
}

std::unique_ptr<TerminalUnderTest> startCorvane(const Peer& peer, bool busy, std::string& failure) {
    std::vector<std::string> environment = peer.environment;
    std::string output;
    if (!traceFolder().empty() && envInt("KEY_TO_PIXEL_TRACE_PROFILE", 1) != 0) {
        environment.push_back("ONDREL_PROFILE=1");
        output = traceFolder() + "/" + traceName(peer.name + (busy ? "-busy" : "-quiet")) + ".profile";
    }
    auto terminal = std::make_unique<TerminalUnderTest>(display, peer.argv, environment, HomeFiles{}, output);
    if (!terminal->window(60s)) {
        failure = "no window";
        return nullptr;
    }
    terminal->moveAndResize(0, 0, 1400, 1000);
    terminal->focus();
    std::this_thread::sleep_for(1s);
    const auto openTab = [&](const std::string& marker) { return terminal->openCorvaneTab(*probe, marker); };
    if (!openTab("first")) {
        failure = "the first tab's shell did not answer";
        return nullptr;
    }
    if (!terminal->fitShell(*probe, gridRows, gridCols)) {
        failure = "the grid could not be sized to 120 by 40";
        return nullptr;
    }
    if (busy) {
        if (!openTab("second")) {
            failure = "the second tab's shell did not answer";
            return nullptr;
        }
        probe->type("yes{Return}");
        std::this_thread::sleep_for(300ms);
        probe->tap("Prior", false, true);
        std::this_thread::sleep_for(500ms);
        if (!terminal->shellAnswers(*probe, "back")) {
            failure = "the first tab did not get the keyboard back";
            return nullptr;
        }
    }
    return terminal;
}

std::unique_ptr<TerminalUnderTest> startPeer(const Peer& peer, bool busy, std::string& failure,
                                             std::unique_ptr<BackgroundProgram>& printer) {
    std::vector<std::string> argv = peer.argv;
    std::string sessionHome;
    if (busy && peer.kittySession) {
        sessionHome = makeTemporaryFolder("key-to-pixel-session");
        std::ofstream(sessionHome + "/session") << "new_tab printing\nlaunch sh -c 'yes'\nnew_tab measured\n"
                                                   "launch /bin/sh\nfocus\n";
        argv.insert(argv.begin() + 1, {"--session", sessionHome + "/session"});
    }
    if (busy && !peer.busyWindow.empty()) {
        printer = std::make_unique<BackgroundProgram>(display, peer.busyWindow);
        std::this_thread::sleep_for(1500ms);
    }
    auto terminal = std::make_unique<TerminalUnderTest>(display, argv, peer.environment);
    // kitty reads its session file some time after it starts: the file goes once the window shows.
    const bool shown = terminal->window(30s).has_value();
    removeFolder(sessionHome);
    if (!shown) {
        failure = "no window";
        return nullptr;
    }
    terminal->moveAndResize(0, 0, 1400, 1000);
    terminal->focus();
    std::this_thread::sleep_for(800ms);
    if (!terminal->shellAnswers(*probe, "first")) {
        failure = "the shell did not answer";
        return nullptr;
    }
    if (!terminal->fitShell(*probe, gridRows, gridCols)) {
        failure = "the grid could not be sized to 120 by 40";
        return nullptr;
    }
    return terminal;
}

void measure(benchmark::State& state, const Peer& peer, bool busy) {
    const std::string name = peer.name + (busy ? ", another tab printing" : "");
    std::unique_ptr<BackgroundProgram> printer;
    std::string failure;
    std::unique_ptr<TerminalUnderTest> terminal =
        peer.corvane ? startCorvane(peer, busy, failure) : startPeer(peer, busy, failure, printer);
    ScreenRect watched;
    if (terminal) {
        watched = calibrate(*terminal);
        if (watched.empty()) failure = "no pixels changed at the cursor";
    }
    if (!failure.empty()) {
        state.SkipWithError((name + ": " + failure).c_str());
        for (auto _ : state) {}
        return;
    }
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    Samples& kept = samples[name];
    std::vector<double> run;
    size_t timeouts = 0;
    const int keys = envInt("KEY_TO_PIXEL_KEYS", 200);
    std::mt19937 random(uint32_t(keys * 7919 + int(name.size())));
    std::uniform_int_distribution<int> pause(50, 150);
    FILE* keysFile = nullptr;
    if (!traceFolder().empty()) {
        const std::string path = traceFolder() + "/" + traceName(name) + ".keys";
        keysFile = std::fopen(path.c_str(), "a");
    }
    // What the terminal does while nobody types (its caret blinking, timers): two seconds before the keys.
    const auto idleBefore = usageOf(terminal->pid());
    std::this_thread::sleep_for(2s);
    const auto idleAfter = usageOf(terminal->pid());
    state.counters["idle_main_cpu_us_per_s"] = (idleAfter.first.cpuSeconds - idleBefore.first.cpuSeconds) * 1e6 / 2;
    state.counters["idle_main_wakes_per_s"] = double(idleAfter.first.wakeUps - idleBefore.first.wakeUps) / 2;
    const auto usageBefore = usageOf(terminal->pid());
    for (auto _ : state) {
        for (int k = 0; k < keys; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const auto latency = probe->keyToPixel(k % 2 == 0 ? "x" : "BackSpace", watched, 1000ms);
            if (!latency) {
                timeouts++;
                // The line stays as the other key left it: the pair restarts with "x".
                probe->tap("BackSpace");
                std::this_thread::sleep_for(300ms);
                if (k % 2 == 0) k++;
                continue;
            }
            run.push_back(std::chrono::duration<double, std::milli>(*latency).count());
            if (keysFile) {
                const auto pressed = std::chrono::duration_cast<std::chrono::microseconds>(
                                         probe->lastPress().time_since_epoch()).count();
                const double damage =
                    probe->lastDamage() ? std::chrono::duration<double, std::milli>(*probe->lastDamage()).count() : -1;
                std::fprintf(keysFile, "%lld\t%.3f\t%.3f\n", static_cast<long long>(pressed), run.back(), damage);
            }
        }
        const LatencySummary summary = LatencySummary::of(run, timeouts);
        state.SetIterationTime(summary.median / 1000.0);
    }
    const auto usageAfter = usageOf(terminal->pid());
    if (keysFile) std::fclose(keysFile);
    const double sent = double(std::max<size_t>(run.size() + timeouts, 1));
    state.counters["main_cpu_us_per_key"] = (usageAfter.first.cpuSeconds - usageBefore.first.cpuSeconds) * 1e6 / sent;
    state.counters["main_faults_per_key"] = double(usageAfter.first.minorFaults - usageBefore.first.minorFaults) / sent;
    state.counters["main_wakes_per_key"] = double(usageAfter.first.wakeUps - usageBefore.first.wakeUps) / sent;
    state.counters["all_cpu_us_per_key"] = (usageAfter.second.cpuSeconds - usageBefore.second.cpuSeconds) * 1e6 / sent;
    state.counters["all_faults_per_key"] = double(usageAfter.second.minorFaults - usageBefore.second.minorFaults) / sent;
    kept.milliseconds.insert(kept.milliseconds.end(), run.begin(), run.end());
    kept.timeouts += timeouts;
    const LatencySummary summary = LatencySummary::of(run, timeouts);
    state.counters["min_ms"] = summary.min;
    state.counters["median_ms"] = summary.median;
    state.counters["p95_ms"] = summary.p95;
    state.counters["max_ms"] = summary.max;
    state.counters["over_frame_pct"] = summary.overOneFrame;
    state.counters["timeouts"] = double(summary.timeouts);
}

void printTable() {
    if (order.empty()) return;
    const auto reference = samples.find("xterm");
    std::optional<LatencySummary> xterm;
    if (reference != samples.end()) xterm = LatencySummary::of(reference->second.milliseconds, reference->second.timeouts);
    std::printf("\nKey to pixel, 120x40, all repetitions (ms):\n");
    std::printf("| terminal | keys | min | median | p95 | max | over one 60 Hz frame | median / xterm | p95 / xterm |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& name : order) {
        const Samples& s = samples[name];
        const LatencySummary summary = LatencySummary::of(s.milliseconds, s.timeouts);
        std::string ratios = "| | |";
        if (xterm && xterm->median > 0) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "| %.2f | %.2f |", summary.median / xterm->median, summary.p95 / xterm->p95);
            ratios = buffer;
        }
        std::printf("| %s | %zu | %.2f | %.2f | %.2f | %.1f | %.1f %% %s\n", name.c_str(), summary.count, summary.min,
                    summary.median, summary.p95, summary.max, summary.overOneFrame, ratios.c_str());
    }
}

std::string otherLabel() {
    const char* label = std::getenv("KEY_TO_PIXEL_OTHER_LABEL");
    return label && *label ? label : "other build";
}

std::vector<Peer> peers() {
    std::vector<Peer> out;
    const std::string font = std::string(fontFamily) + ":size=" + std::to_string(fontPoints);
    if (chosen("xterm") && installed("xterm")) {
        out.push_back({"xterm", {"xterm", "-fa", font, "-geometry", "120x40", "-e", "/bin/sh"}, {}, false,
                       {"xterm", "-iconic", "-e", "yes"}, false});
    }
    // Another build of the application measured in the same run, such as the one before a change.
    const char* other = std::getenv("KEY_TO_PIXEL_OTHER_CORVANE");
    for (const auto& [key, label, renderer] : {std::tuple{"corvane", "Corvane, QPainter", ""},
                                               std::tuple{"corvane-gl", "Corvane, ONDREL_RENDERER=opengl", "opengl"}}) {
        if (!chosen(key)) continue;
        Peer peer{label, {CORVANE_EXECUTABLE}, {"QT_QPA_PLATFORM=xcb"}, true, {}, false};
        if (const char* extra = std::getenv("KEY_TO_PIXEL_CORVANE_ENV"); extra && *extra) {
            std::stringstream items(extra);
            for (std::string item; std::getline(items, item, ',');) peer.environment.push_back(item);
        }
        if (*renderer) peer.environment.push_back(std::string("ONDREL_RENDERER=") + renderer);
        out.push_back(peer);
        if (other && *other) {
            Peer otherPeer = peer;
            otherPeer.name = std::string(label) + " (" + otherLabel() + ")";
            otherPeer.argv = {other};
            out.push_back(otherPeer);
        }
    }
    if (chosen("kitty") && installed("kitty")) {
        out.push_back({"kitty",
                       {"kitty", "-o", std::string("font_family=") + fontFamily, "-o",
                        "font_size=" + std::to_string(fontPoints), "-o", "cursor_blink_interval=0", "-o",
                        "remember_window_size=no", "/bin/sh"},
                       {"KITTY_CONFIG_DIRECTORY=/nonexistent"}, false, {}, true});
    }
    if (chosen("alacritty") && installed("alacritty")) {
        out.push_back({"alacritty",
                       {"alacritty", "-o", std::string("font.normal.family=") + fontFamily, "-o",
                        "font.size=" + std::to_string(fontPoints), "-e", "/bin/sh"},
                       {"LIBGL_ALWAYS_SOFTWARE=1"}, false, {"xterm", "-iconic", "-e", "yes"}, false});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    OndrelTest::XvfbServer server("2560x1600x24");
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
    if (!installed("xterm")) std::fprintf(stderr, "xterm is not installed (package xterm): no reference in this run\n");

    static std::vector<Peer> measured = peers();
    const bool busyRuns = envInt("KEY_TO_PIXEL_BUSY", 1) != 0;
    for (const Peer& peer : measured) {
        for (const bool busy : {false, true}) {
            if (busy && !busyRuns) continue;
            const std::string name = "keyToPixel/" + peer.name + (busy ? "/busy" : "/quiet");
            benchmark::RegisterBenchmark(name.c_str(), [&peer, busy](benchmark::State& state) { measure(state, peer, busy); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=2";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=false";
    const bool told = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::string(a).rfind("--benchmark_repetitions", 0) == 0;
    });
    if (!told) {
        args.push_back(repetitions.data());
        args.push_back(interleaving.data());
        args.push_back(aggregates.data());
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    probe.reset();
    return 0;
}
