// A full 240x70 screen painted into a QImage at scale 1 and 2; the reported time is per frame. The mixed
// screen cycles through rows of ASCII, 256-colour text on 256-colour backgrounds, a true-colour gradient,
// CJK with emoji and right-to-left Arabic; the other screens fill every row with one of those kinds.
// `frame:0` draws every row each frame; `frame:1` paints as the view does, into an image kept from frame to
// frame where rows that did not change are left as they are, with one row changed before each frame.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Drawing/CellMetrics.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"
#include "OndrelView/Drawing/ViewColors.h"
#include "ScreenContent.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

using namespace Ondrel;

namespace {

constexpr int64_t screenCols = 240;
constexpr int64_t screenRows = 70;

class Host : public ViewColors::Host {
public:
    explicit Host(Terminal& terminal) : terminal_(terminal) {}
    const ColorList& ansiColors() const override { return terminal_.ansiColors; }
    bool reverseColors() const override { return terminal_.reverseColors; }
    void setTerminalForegroundColor(const Color&) override {}
    void setTerminalBackgroundColor(const Color&) override {}
    void installTerminalPalette(const std::vector<Color>&) override {}

private:
    Terminal& terminal_;
};

class NoDelegate : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t>) override {}
};

TerminalOptions options() {
    TerminalOptions o;
    o.cols = screenCols;
    o.rows = screenRows;
    return o;
}

using OndrelBench::ScreenContent;
using Content = ScreenContent;

struct Screen {
    std::shared_ptr<NoDelegate> delegate = std::make_shared<NoDelegate>();
    Terminal terminal{delegate, options()};
    Host host{terminal};
    ViewColors colors{host};
    CellMetrics metrics{QFont("monospace", 12)};
    TerminalRowRuns rowRuns{terminal, colors, metrics.fontSet()};
    TerminalDrawPass pass{terminal, rowRuns, metrics, colors};

    explicit Screen(Content content) { fill(content); }

    BufferLine& line(int64_t row) { return const_cast<BufferLine&>(*terminal.getBuffer().lines()[row]); }
    void fill(Content content) { OndrelBench::fillScreen(terminal, content); }
};

void touchRow(Screen& screen, int64_t row) { OndrelBench::touchLine(screen.line(row)); }

void drawScreen(benchmark::State& state) {
    const qreal scale = qreal(state.range(1));
    const bool viewFrames = state.range(2) != 0;
    Screen screen(Content(state.range(0)));
    screen.pass.reuseUnchangedRows = viewFrames;
    screen.metrics.measure(scale);
    const QSizeF cell = *screen.metrics.cellDimension();
    const QSizeF bounds(cell.width() * screenCols, cell.height() * screenRows);
    QImage image(int(std::ceil(bounds.width() * scale)), int(std::ceil(bounds.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    const auto frame = [&] {
        QPainter painter(&image);
        screen.pass.drawTerminalContents(painter, QRectF(QPointF(0, 0), bounds), bounds, 0, scale);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    };
    // The first frame shapes every cluster and faults in the image's pages; the loop measures the frames
    // after it, which is what a running terminal repaints.
    frame();
    int64_t row = 0;
    int64_t reused = 0;
    for (auto _ : state) {
        if (viewFrames) touchRow(screen, row++ % screenRows);
        frame();
        reused += screen.pass.reusedRowCount();
    }
    state.counters["reused_rows"] = benchmark::Counter(double(reused), benchmark::Counter::kAvgIterations);
}
BENCHMARK(drawScreen)
    ->ArgNames({"content", "scale", "frame"})
    ->ArgsProduct({{int64_t(Content::mixed), int64_t(Content::ascii), int64_t(Content::indexedColours),
                    int64_t(Content::gradient), int64_t(Content::cjkEmoji), int64_t(Content::rightToLeft)},
                   {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Reference for the ASCII screen: Qt's own cost of blending the same glyphs, handed over as one prepared
// glyph run per row, with the same clearing of the image. The pass cannot get below this.
void drawPreparedGlyphRuns(benchmark::State& state) {
    const qreal scale = qreal(state.range(0));
    Screen screen(Content::ascii);
    screen.metrics.measure(scale);
    const QSizeF cell = *screen.metrics.cellDimension();
    const QSizeF bounds(cell.width() * screenCols, cell.height() * screenRows);
    QImage image(int(std::ceil(bounds.width() * scale)), int(std::ceil(bounds.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    const QRawFont font = QRawFont::fromFont(screen.metrics.font());
    std::vector<QGlyphRun> rows;
    for (int64_t row = 0; row < screenRows; row++) {
        QString text;
        for (int64_t col = 0; col < screenCols; col++) text += QChar(char16_t('a' + (col + row) % 26));
        QList<QPointF> positions;
        const qreal baseline = cell.height() * qreal(row + 1) - screen.metrics.baselineOffset();
        for (int64_t col = 0; col < screenCols; col++) positions.append(QPointF(cell.width() * qreal(col), baseline));
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(font.glyphIndexesForString(text));
        run.setPositions(positions);
        rows.push_back(run);
    }
    image.fill(Qt::transparent);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(QPointF(0, 0), bounds), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(screen.colors.effectiveNativeForegroundColor());
        for (const QGlyphRun& run : rows) painter.drawGlyphRun(QPointF(0, 0), run);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(drawPreparedGlyphRuns)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
