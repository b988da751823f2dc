/*
 * The constructor builds the view, brings its terminal to the asked grid and makes the renderer
 * last, so a test checks ready() before asking for records. Bytes passed to feed go to the view,
 * and row, rowFromCells and frame then have the renderer build records from the state at that
 * moment. Both row builders get the same offsets, scale and placements, so their results can be
 * compared directly. The free functions after the class prepare input for feed and reduce records
 * to rectangles.
 */
#pragma once

// A terminal view shown at a chosen grid with a GPU renderer on an in-memory device, fed real escape
// sequences, for checking the records a frame is made of (header only). Also what the geometry tests share:
// Kitty commands, UTF-8 text and the rectangles of records.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/Device/MemoryGLDevice.h"
#include "OndrelView/View/TerminalView.h"
#include "Support/GraphicsTestImages.h"

#include <QCoreApplication>
#include <QFont>
#include <QRectF>
#include <QWindow>

namespace OndrelViewTest {

class GLRendererHarness {
public:
    GLRendererHarness(int64_t cols, int64_t rows, const QFont& font = QFont("DejaVu Sans Mono", 14),
                      int maxTextureSize = 16384)
        : device_(maxTextureSize), view_(std::make_unique<Ondrel::TerminalView>(nullptr, font)) {
        const QSizeF cell = *view_->cellDimension();
        // Rounding up keeps the last column and row whole: 80 columns of 8.43 need 674.4, so the
        // width becomes 675, where truncating to 674 would cut the last one short.
        view_->resize(int(std::ceil(cell.width() * double(cols) + view_->scrollerWidth())),
                      int(std::ceil(cell.height() * double(rows))));
        view_->show();
        QCoreApplication::processEvents();
        // The layout may still settle on another grid, so the terminal is then resized directly.
        if (terminal().cols != cols || terminal().rows != rows) terminal().resize(cols, rows);
        // On failure renderer_ stays null, and renderer(), row, rowFromCells and frame dereference
        // it unchecked.
        auto made = Ondrel::GLTerminalRenderer::make(device_, *view_);
        if (made.ok()) renderer_ = std::move(made.value());
    }

    Ondrel::TerminalView& view() { return *view_; }
    Ondrel::Terminal& terminal() { return view_->getTerminal(); }
    Ondrel::Buffer& buffer() { return terminal().getBuffer(); }
    Ondrel::MemoryGLDevice& device() { return device_; }
    Ondrel::GLTerminalRenderer& renderer() { return *renderer_; }
    bool ready() const { return renderer_ != nullptr; }
    // The renderer and device live on. Members that go through view_, including row and a frame
    // without an explicit scale, must not be called afterwards.
    void destroyView() { view_.reset(); }

    void feed(std::string_view bytes) { view_->feed(bytes); }
    void feed(const std::vector<uint8_t>& bytes) { view_->feed(std::span<const uint8_t>(bytes)); }

    QSizeF cell() const { return *view_->cellDimension(); }
    double viewHeight() const { return double(view_->height()); }
    // The device pixel ratio the view's window paints at.
    double scale() const {
        const QWindow* window = view_->window()->windowHandle();
        // Without a native window handle there is no ratio to read, so 1.0 stands in.
        return window ? window->devicePixelRatio() : 1.0;
    }
    // Bottom edge of screen row `row` in device pixels at `scale`, y up.
    double rowBottomPx(int64_t row, double scale) const {
        // With a view 400 high, cells 20 high and scale 2, row 0 gives 2 * (400 - 20) = 760.
        return scale * (viewHeight() - cell().height() * double(row + 1));
    }

    // One screen row's records, built from its runs.
    Ondrel::RowDrawData row(int64_t screenRow, double scale = 0) {
        if (scale == 0) scale = this->scale();
        Ondrel::Buffer& b = buffer();
        // Adding yDisp turns the screen row into a buffer row: with yDisp at 100, screen row 3 is
        // buffer row 103.
        return renderer_->buildRowDrawData(b.yDisp() + screenRow, b, b.yDisp(), cell().width(), cell().height(),
                                           yOffset(), scale * view_->width(), scale, placements());
    }
    // The same built from its cells; absent when the row is not plain.
    std::optional<Ondrel::RowDrawData> rowFromCells(int64_t screenRow, double scale = 0) {
        if (scale == 0) scale = this->scale();
        Ondrel::Buffer& b = buffer();
        return renderer_->buildRowFromCells(b.yDisp() + screenRow, b, b.yDisp(), cell().width(), cell().height(),
                                            yOffset(), scale * view_->width(), scale, placements());
    }

    Ondrel::DrawData frame(double scale = 0) { return renderer_->buildDrawData(scale == 0 ? this->scale() : scale); }

private:
    double yOffset() const {
        const auto& metrics = view_->cellMetrics().fontMetrics();
        return std::ceil(metrics.descent + metrics.leading);
    }
    // Groups the virtual placements of the buffer now showing by image id, afresh on each call so
    // that newly fed commands count.
    Ondrel::GLTerminalRenderer::VirtualPlacements placements() {
        Ondrel::GLTerminalRenderer::VirtualPlacements found;
        for (const auto& [key, record] : terminal().kittyGraphicsState().placementsByKey) {
            if (record.isVirtual && record.isAlternateBuffer == terminal().isCurrentBufferAlternate()) {
                found[record.imageId].push_back(record);
            }
        }
        return found;
    }

    // Members are destroyed in reverse order, so the renderer goes before the view and device it
    // was made with.
    Ondrel::MemoryGLDevice device_;
    std::unique_ptr<Ondrel::TerminalView> view_;
    std::unique_ptr<Ondrel::GLTerminalRenderer> renderer_;
};

inline std::string kittyCommand(const std::string& control, const std::vector<uint8_t>& payload) {
    return "\x1b_G" + control + ";" + OndrelTest::base64Encode(payload) + "\x1b\\";
}

inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) Ondrel::CharData::appendUtf8(out, c);
    return out;
}

inline QRectF rectOf(const Ondrel::ColorCell& c) {
    return QRectF(c.position.x, c.position.y, c.size.x, c.size.y);
}
inline QRectF rectOf(const Ondrel::TextCell& c) {
    return QRectF(c.position.x, c.position.y, c.size.x, c.size.y);
}
// The rectangle of a six-vertex quad.
template <class Vertex>
QRectF quadRect(const std::vector<Vertex>& vertices, size_t first = 0) {
    double x0 = vertices[first].position.x, x1 = x0, y0 = vertices[first].position.y, y1 = y0;
    for (size_t i = first; i < first + 6 && i < vertices.size(); i++) {
        x0 = std::min<double>(x0, vertices[i].position.x);
        x1 = std::max<double>(x1, vertices[i].position.x);
        y0 = std::min<double>(y0, vertices[i].position.y);
        y1 = std::max<double>(y1, vertices[i].position.y);
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

} // namespace OndrelViewTest
