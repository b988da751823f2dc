// What the terminal view itself costs a typed key on the GUI thread: the key event, the echo of a program that
// answers at once (fed back while the key is handled, as a local shell's is), its display and the repaint of
// the row. The view is 40 rows of the default face in a window 1400 pixels wide (about 120 columns), alternately
// typing "x" and taking it back with BackSpace ("\b \b"), which is what the key-to-pixel benchmark sends.
// Everything outside the process (the pseudo-terminal, the program, the X server) is left out, so a change
// to the view's own path shows here without the noise of a whole system; `QT_QPA_PLATFORM=xcb` with a
// DISPLAY measures Qt's X11 backing store too (its hand-over of each repaint to the server included).
// Counters: paints of the view per key, the share of the view's height they covered, and per key the GUI
// thread's own processor time and its minor page faults (a key after a pause that costs far more than one
// after another shows in these whether it waited, ran longer, or faulted memory in again).
#include "OndrelView/View/TerminalView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <vector>

using namespace Ondrel;

namespace {

constexpr int gridRows = 40;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A program in the terminal that echoes every key the moment it is sent.
class EchoingView : public TerminalView, public TerminalViewDelegate {
public:
    explicit EchoingView(QWidget* parent) : TerminalView(parent, QFont("DejaVu Sans Mono", 14)) { terminalDelegate = anchored<TerminalViewDelegate>(this); }

    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t> data) override { sent_.append(data.begin(), data.end()); }
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    using TerminalView::scrolled;
    using TerminalView::send;
    using TerminalView::setTerminalTitle;
    using TerminalView::sizeChanged;

    int paints = 0;
    int64_t paintedRows = 0;

protected:
    void keyInputSent() override {
        std::string echo;
        for (const char c : sent_) echo += c == '\x7f' ? std::string("\b \b") : std::string(1, c);
        sent_.clear();
        feed(std::string_view(echo));
    }
    void paintEvent(QPaintEvent* event) override {
        TerminalView::paintEvent(event);
        paints++;
        paintedRows += event->rect().height();
    }

private:
    std::string sent_;
};

void typeAndTakeBack(benchmark::State& state) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new EchoingView(&window);
    layout->addWidget(view);
    const QSizeF cell = view->cellDimension().value_or(QSizeF(8, 17));
    window.resize(1400, int(cell.height() * gridRows) + 1);
    window.show();
    for (int i = 0; i < 20; i++) QApplication::processEvents();
    view->setFocus();
    // The caret the application's terminals have: a steady block.
    view->getTerminal().setCursorStyle(CursorStyle::steadyBlock);
    view->feed(std::string_view("$ "));
    for (int i = 0; i < 20; i++) QApplication::processEvents();
    // On X11 the window's first exposure (a paint of all of it) comes when the server gets to it; it must
    // not land in the first keys' time.
    const auto exposed = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (view->paints == 0 && std::chrono::steady_clock::now() < exposed) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; i++) QApplication::processEvents();
    view->paints = 0;
    view->paintedRows = 0;

    const auto pause = std::chrono::milliseconds(state.range(0));
    int64_t keys = 0;
    double cpuSeconds = 0;
    long minorFaults = 0;
    std::vector<double> keyCpu;
    for (auto _ : state) {
        // A pause as a typist makes, spent in the event loop as the application spends it (the view's timers
        // fire in it): the processor's caches hold other work's data when the key comes.
        if (pause.count() > 0) {
            QEventLoop idle;
            QTimer::singleShot(pause, Qt::PreciseTimer, &idle, &QEventLoop::quit);
            idle.exec();
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        const long faultsStart = threadMinorFaults();
        const bool typing = keys % 2 == 0;
        QKeyEvent press(QEvent::KeyPress, typing ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                        typing ? QStringLiteral("x") : QStringLiteral("\x7f"));
        QApplication::sendEvent(view, &press);
        // What the key left for the event loop (the caret's and the window's own updates) belongs to it.
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        keyCpu.push_back(threadCpuSeconds() - cpuStart);
        cpuSeconds += keyCpu.back();
        minorFaults += threadMinorFaults() - faultsStart;
        keys++;
    }
    state.counters["paints_per_key"] = benchmark::Counter(double(view->paints) / double(std::max<int64_t>(keys, 1)));
    state.counters["cpu_us_per_key"] = benchmark::Counter(cpuSeconds * 1e6 / double(std::max<int64_t>(keys, 1)));
    if (!keyCpu.empty()) {
        std::nth_element(keyCpu.begin(), keyCpu.begin() + ptrdiff_t(keyCpu.size() / 2), keyCpu.end());
        state.counters["cpu_us_median"] = benchmark::Counter(keyCpu[keyCpu.size() / 2] * 1e6);
    }
    state.counters["minor_faults_per_key"] =
        benchmark::Counter(double(minorFaults) / double(std::max<int64_t>(keys, 1)));
    state.counters["painted_height_share"] =
        benchmark::Counter(double(view->paintedRows) / double(std::max<int64_t>(keys, 1)) / double(view->height()));
}
BENCHMARK(typeAndTakeBack)->ArgName("pause_ms")->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
