// What one piece of a terminal's output costs the GUI thread while its tab is hidden: the piece size the
// process host hands a background terminal (LocalProcess::backgroundPieceBytes), fed into a 120x40 view whose
// history (the application's default 10,000 lines) is already full, so that every line feed moves a row into
// a full history as a long-running `yes` does. Floods: `yes` ("y" lines), `seq` (numbers), coloured lines
// (SGR runs, 256 and true colour) and 300-column lines that wrap. `view` 1 feeds a hidden TerminalView (the
// engine, the view's per-line work and its scroll bar); 0 feeds the engine alone. The event loop runs
// between pieces, outside the time, as it does between slices. Counters: GUI-thread CPU per piece (mean,
// median, 99th percentile) and per line feed.
#include "OndrelView/View/TerminalView.h"
#include "BenchCorpus.h"
#include "Ondrel/Process/LocalProcess.h"
#include "Ondrel/Terminal.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>
#include <QWidget>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Ondrel;

namespace {

constexpr int gridRows = 40;
constexpr int gridCols = 120;
constexpr int64_t historyRows = 10'000;
constexpr std::size_t corpusBytes = 4 << 20;

double backgroundThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::string floodCorpus(int64_t kind) {
    std::string text;
    text.reserve(corpusBytes + 512);
    switch (kind) {
    case 0:
        while (text.size() < corpusBytes) text += "y\r\n";
        break;
    case 1:
        for (int i = 1; text.size() < corpusBytes; i++) text += std::to_string(i) + "\r\n";
        break;
    case 2:
        text = OndrelBench::sgrDenseLines(corpusBytes);
        break;
    default: {
        std::string line;
        for (int c = 0; c < 300; c++) line += char('!' + c % 94);
        line += "\r\n";
        text = OndrelBench::repeatTo(line, corpusBytes);
        break;
    }
    }
    return text;
}

const char* floodName(int64_t kind) {
    static const char* const names[] = {"yes", "seq", "coloured", "wrapping"};
    return names[std::clamp<int64_t>(kind, 0, 3)];
}

class HiddenView : public TerminalView, public TerminalViewDelegate {
public:
    explicit HiddenView(QWidget* parent) : TerminalView(parent, QFont("DejaVu Sans Mono", 14)) {
        terminalDelegate = anchored<TerminalViewDelegate>(this);
    }
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t>) override {}
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    using TerminalView::scrolled;
    using TerminalView::send;
    using TerminalView::setTerminalTitle;
    using TerminalView::sizeChanged;
};

void backgroundPiece(benchmark::State& state) {
    const int64_t kind = state.range(0);
    const bool withView = state.range(1) != 0;
    const std::string corpus = floodCorpus(kind);
    const std::size_t piece = LocalProcess::backgroundPieceBytes;

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    HiddenView* view = nullptr;
    std::unique_ptr<Terminal> engine;
    std::function<void(std::string_view)> feed;
    if (withView) {
        view = new HiddenView(&window);
        layout->addWidget(view);
        const QSizeF cell = view->cellDimension().value_or(QSizeF(8, 17));
        window.resize(int(cell.width() * gridCols) + 20, int(cell.height() * gridRows) + 1);
        window.show();
        for (int i = 0; i < 20; i++) QApplication::processEvents();
        view->changeScrollback(historyRows);
        // Another tab is in front: the view is hidden as a tab page's is.
        view->hide();
        for (int i = 0; i < 20; i++) QApplication::processEvents();
        feed = [view](std::string_view bytes) { view->feed(bytes); };
    } else {
        TerminalOptions options;
        options.cols = gridCols;
        options.rows = gridRows;
        options.scrollback = historyRows;
        engine = std::make_unique<Terminal>(std::make_shared<OndrelBench::NullTerminalHost>(), options);
        feed = [&engine](std::string_view bytes) {
            engine->feed(bytes);
            engine->clearUpdateRange();
        };
    }
    // A full history first, of the flood itself.
    const std::size_t fill = std::min(corpus.size(), std::size_t(historyRows + gridRows) * 8 * 40);
    for (std::size_t at = 0; at < fill; at += 4096) feed(std::string_view(corpus).substr(at, 4096));
    for (int i = 0; i < 20; i++) QApplication::processEvents();

    std::size_t offset = 0;
    std::vector<double> cpu;
    int64_t lineFeeds = 0;
    for (auto _ : state) {
        if (offset + piece > corpus.size()) offset = 0;
        const std::string_view bytes = std::string_view(corpus).substr(offset, piece);
        lineFeeds += std::count(bytes.begin(), bytes.end(), '\n');
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = backgroundThreadCpu();
        feed(bytes);
        cpu.push_back(backgroundThreadCpu() - cpuStart);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        offset += piece;
        QApplication::processEvents();
    }
    state.SetLabel(std::string(floodName(kind)) + (withView ? ", hidden view" : ", engine"));
    if (!cpu.empty()) {
        double sum = 0;
        for (double c : cpu) sum += c;
        state.counters["cpu_us_per_piece"] = sum * 1e6 / double(cpu.size());
        state.counters["cpu_ns_per_line"] = sum * 1e9 / double(std::max<int64_t>(lineFeeds, 1));
        std::sort(cpu.begin(), cpu.end());
        state.counters["cpu_us_median"] = cpu[cpu.size() / 2] * 1e6;
        state.counters["cpu_us_p99"] = cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)] * 1e6;
    }
}
BENCHMARK(backgroundPiece)
    ->ArgNames({"flood", "view"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
