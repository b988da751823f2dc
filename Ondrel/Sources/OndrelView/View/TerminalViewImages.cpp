// The view's side of inline pictures: OSC 1337 files and Kitty payloads are decoded under the terminal's
// limits, decoded bitmaps (sixel, raw Kitty pixels) are premultiplied once, and every picture is sized in
// cells, cut into one stripe per text row and attached to consecutive buffer lines from the cursor down.
// Kitty placements get their covered grid, their placement record, or a refusal through the placement
// context. All stripes count against the terminal's stripe budget.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/TerminalKittyGraphics.h"
#include "OndrelView/View/TerminalView.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "OndrelView/Images/InlineImageDecoder.h"
#include "OndrelView/Images/InlineImagePainter.h"
#include "OndrelView/Images/InlineImageStripe.h"
#include "OndrelView/Images/InlineImageStripeBudget.h"

namespace Ondrel {

namespace {

// The greatest width or height of a Kitty placement in logical pixels. A larger one is refused,
// while other pictures are reduced to their own configured limit.
constexpr double kittyDisplayLimit = 32768;

// Also rejects NaN and infinity. Sizes pass through this before they are used as divisors or
// turned into integers.
bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// A picture ready to be placed: premultiplied pixels, the size it stands for in logical pixels, and the
// size of its pixels.
struct Picture {
    QImage image;
    // Supplies the aspect ratio for every picture, and the automatic size for those without a
    // Kitty context.
    QSizeF size;
    // Supplies the automatic size of Kitty placements, which go by the pixel count and not by the
    // size the decoder reports.
    QSizeF naturalSize;
};

// Turns one side of a size request into logical pixels. 50 percent of a frame 800 wide is 400; an
// automatic side of 200 natural pixels at scale 2 is 100. Aspect ratio is left to the caller, as
// each side is worked out alone here.
double requestedExtent(ImageSizeRequest request, double cell, double frame, double natural, double scale) {
    switch (request.kind) {
    case ImageSizeRequest::Case::cells:
        return double(request.value) * cell;
    case ImageSizeRequest::Case::pixels:
        return double(request.value);
    case ImageSizeRequest::Case::percent:
        return double(request.value) * 0.01 * frame;
    case ImageSizeRequest::Case::auto_:
        break;
    }
    return natural / scale;
}

// Sizes `picture` in cells and attaches its stripes from the cursor down. False when the picture is refused;
// the buffer is then unchanged.
bool insertImage(TerminalView& view, Terminal& terminal, InlineImageStripeBudget& budget, const Picture& picture,
                 ImageSizeRequest widthRequest, ImageSizeRequest heightRequest, bool preserveAspectRatio) {
    // A present context marks the picture as a Kitty placement. It selects the limits below, and
    // results are written back into it, hence the reference.
    std::optional<KittyPlacementContext>& context = terminal.kittyPlacementContext();
    const bool kitty = context.has_value();
    const InlineImageConfiguration& inlineConfig = terminal.options.inlineImages;
    const int64_t cellLimit = terminal.options.kittyGraphics.maximumPlacementCells();
    if (kitty ? cellLimit < 1 : inlineConfig.maximumDisplayDimension() < 1 || inlineConfig.maximumDisplayRows() < 1) {
        return false;
    }

    const double scale = view.getImageScale();
    const auto cellSize = view.cellDimension();
    // These values are divided by or multiplied into every later size, so one bad value refuses
    // the picture before anything is computed from it.
    if (!finitePositive(scale) || !cellSize || !finitePositive(cellSize->width()) || !finitePositive(cellSize->height())
        || !finitePositive(picture.size.width()) || !finitePositive(picture.size.height())) {
        return false;
    }
    const double cellWidth = cellSize->width();
    const double cellHeight = cellSize->height();
    const QSizeF natural = kitty ? picture.naturalSize : picture.size;

    double width = requestedExtent(widthRequest, cellWidth, view.width(), natural.width(), scale);
    double height = requestedExtent(heightRequest, cellHeight, view.height(), natural.height(), scale);
    const bool widthAuto = widthRequest.kind == ImageSizeRequest::Case::auto_;
    const bool heightAuto = heightRequest.kind == ImageSizeRequest::Case::auto_;
    // Only when both sides are fixed can the box disagree with the picture's shape; the picture is
    // then fitted inside the box instead of stretched to it.
    const bool letterbox = preserveAspectRatio && !widthAuto && !heightAuto;
    if (preserveAspectRatio && !widthAuto && heightAuto) {
        // The automatic side follows the requested one. A picture of 400 by 200 asked to be 100
        // wide becomes 50 high.
        height = width * picture.size.height() / picture.size.width();
    } else if (preserveAspectRatio && widthAuto && !heightAuto) {
        width = height * picture.size.width() / picture.size.height();
    }
    // Checked again after the requests are applied, since a request for zero cells or zero percent
    // gives an extent of 0.
    if (!finitePositive(width) || !finitePositive(height)) return false;
    if (kitty) {
        if (width > kittyDisplayLimit || height > kittyDisplayLimit) return false;
    } else {
        const double limit = double(inlineConfig.maximumDisplayDimension());
        if (width > limit || height > limit) {
            if (preserveAspectRatio) {
                // One factor for both sides keeps the ratio. Under a limit of 1000, a picture of
                // 2000 by 500 shrinks by 0.5 to 1000 by 250. Without the ratio, each side is cut
                // to the limit on its own.
                const double shrink = std::min(limit / width, limit / height);
                width *= shrink;
                height *= shrink;
            } else {
                width = std::min(width, limit);
                height = std::min(height, limit);
            }
        }
    }

    // A partly covered cell counts as a whole one: height 50 over cells of 16 is 3.125, so 4 rows.
    // The row count is compared with its limit while still a double, before it is converted and
    // used as the loop bound.
    const double rowsExact = std::ceil(height / cellHeight);
    const double colsExact = std::ceil(width / cellWidth);
    const double rowLimit = double(kitty ? cellLimit : inlineConfig.maximumDisplayRows());
    if (rowsExact < 1 || colsExact < 1 || rowsExact > rowLimit || (kitty && colsExact > double(cellLimit))) {
        return false;
    }
    const auto rows = int64_t(rowsExact);
    const auto cols = int64_t(colsExact);
    const int64_t stripeWidth = std::max<int64_t>(int64_t(std::ceil(width)), 1);
    const int64_t stripeHeight = std::max<int64_t>(int64_t(std::ceil(cellHeight)), 1);

    // Stripes are made at the device scale so they stay sharp on dense screens.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Takes the denser of the primary screen and the view's own scale. Without a screen the scale
    // is used, but not below 1.
    const double G = screen ? std::max(screen->devicePixelRatio(), scale) : std::max(scale, 1.0);
    if (kitty) {
        const int64_t pixelLimit = terminal.options.kittyGraphics.maximumPlacementStripePixels();
        // Counts the pixels of all stripes for the Kitty limit. A width of 100 at density 2 with
        // cells 16 high and 4 rows is 200 * 32 * 4 = 25600. An overflowing product is refused like
        // one above the limit.
        const auto H = std::max<int64_t>(int64_t(std::ceil(width * G)), 1);
        const auto V = std::max<int64_t>(int64_t(std::ceil(G * cellHeight)), 1);
        int64_t area = 0;
        if (pixelLimit < 1 || __builtin_mul_overflow(H, V, &area) || __builtin_mul_overflow(area, rows, &area)
            || area > pixelLimit) {
            return false;
        }
    }
    const auto deviceWidth = int64_t(std::ceil(double(stripeWidth) * G));
    const auto deviceHeight = int64_t(std::ceil(double(stripeHeight) * G));
    int64_t totalBytes = 0;
    // Pixels take 4 bytes, so the width is held to INT_MAX / 4 to keep a row's byte count within
    // int. `reserve` comes last in the chain, so the budget is asked only once every size has
    // passed. Nothing in the buffer or the placement records has changed up to here.
    if (deviceWidth > INT_MAX / 4 || deviceHeight > INT_MAX || __builtin_mul_overflow(deviceWidth * 4, deviceHeight, &totalBytes)
        || __builtin_mul_overflow(totalBytes, rows, &totalBytes) || !budget.reserve(terminal, totalBytes)) {
        return false;
    }

    // Where the whole picture lands inside its box: stretched to it, or fitted and centred.
    const QRectF box(0, 0, width, height);
    const QRectF drawn = letterbox ? kittyAspectFitRect(picture.size, box) : box;

    Buffer& buffer = terminal.getBuffer();
    // The column is kept because each stripe starts there, whatever the line feeds do to the
    // cursor.
    const int64_t x = buffer.x();
    const int64_t startRow = buffer.y() + buffer.yBase();
    if (kitty) {
        // The grid is reported for every accepted Kitty placement, but a record is stored only
        // when both ids are known. A record with the same key is replaced, so placing the same
        // pair again moves it.
        context->actualPlacementGrid = KittyPlacementGrid{cols, rows};
        if (context->imageId && context->placementId) {
            KittyPlacementRecord record;
            record.imageId = *context->imageId;
            record.placementId = *context->placementId;
            record.parentImageId = context->parentImageId;
            record.parentPlacementId = context->parentPlacementId;
            record.parentOffsetH = context->parentOffsetH;
            record.parentOffsetV = context->parentOffsetV;
            record.pixelOffsetX = context->pixelOffsetX;
            record.pixelOffsetY = context->pixelOffsetY;
            record.col = x;
            record.row = startRow;
            record.cols = cols;
            record.rows = rows;
            record.zIndex = context->zIndex;
            record.isVirtual = false;
            record.isAlternateBuffer = terminal.isCurrentBufferAlternate();
            terminal.kittyGraphicsState().placementsByKey.insert_or_assign(record.key(), record);
        }
    }

    // Two marks taken before the line feeds show afterwards whether the buffer scrolled: the base
    // row, and the first line for the case where the base stays but the oldest line was dropped.
    // The pointer is only compared, never followed.
    const int64_t yBaseBefore = buffer.yBase();
    const BufferLine* topBefore = buffer.lines().count() > 0 ? buffer.lines()[0].get() : nullptr;
    std::vector<std::shared_ptr<InlineImageStripe>> stripes;
    for (int64_t i = 0; i < rows; i++) {
        QImage pixels(int(deviceWidth), int(deviceHeight), QImage::Format_ARGB32_Premultiplied);
        if (pixels.isNull()) continue;
        // With the density set on the image, the painter below works in logical coordinates and
        // the stripe still holds device pixels.
        pixels.setDevicePixelRatio(G);
        pixels.fill(Qt::transparent);
        {
            // The inner scope ends the painter before `pixels` is moved away; a painter must not
            // be active on an image that changes hands.
            QPainter painter(&pixels);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // The clip is set before the translation, so it stays on this stripe's own cell row
            // and does not travel with the picture.
            painter.setClipRect(QRectF(0, 0, width, cellHeight));
            // Shifts the picture up so that band `i` falls on the stripe. For stripe 2 with cells
            // 16 high the shift is 32, which brings 32 to 48 of the picture onto 0 to 16.
            painter.translate(0, -double(i) * cellHeight);
            painter.drawImage(drawn, picture.image);
        }
        auto stripe = std::make_shared<InlineImageStripe>(std::move(pixels), stripeWidth, stripeHeight, x);
        if (kitty) {
            // Every stripe carries the origin and grid of the whole placement, not just its own
            // row.
            stripe->isKitty = true;
            stripe->imageId = context->imageId;
            stripe->imageNumber = context->imageNumber;
            stripe->placementId = context->placementId;
            stripe->zIndex = context->zIndex;
            stripe->kittyColumn = x;
            stripe->kittyFirstRow = startRow;
            stripe->cols = cols;
            stripe->rows = rows;
            stripe->pixelOffsetX = context->pixelOffsetX;
            stripe->pixelOffsetY = context->pixelOffsetY;
        }
        // Buffer and cursor are read anew for each stripe, because the previous line feed may have
        // scrolled and changed the base row.
        Buffer& current = terminal.getBuffer();
        current.attachImage(stripe, current.y() + current.yBase());
        stripes.push_back(std::move(stripe));
        // Must come before the line feed, while the cursor is still on the row that received the
        // stripe.
        terminal.updateRange(current.y());
        terminal.cmdLineFeedBasic();
        terminal.getBuffer().setX(x);
    }
    budget.add(stripes);

    Buffer& after = terminal.getBuffer();
    const BufferLine* topAfter = after.lines().count() > 0 ? after.lines()[0].get() : nullptr;
    // After a scroll every visible row shows different content, so marking only the stripe rows
    // would leave the others out of date.
    if (after.yBase() != yBaseBefore || topAfter != topBefore) terminal.updateFullScreen();
    if (kitty && context->cursorPolicy == 0 && !context->isRelative) {
        // The cursor goes to the column after the picture and the row below it. From column 5 and
        // row 103, with 10 columns, 4 rows and base 100, that is column 15 and screen row 7.
        // Either can pass the screen's edge, so the cursor is restricted afterwards.
        after.setX(x + cols);
        after.setY(startRow + rows - after.yBase());
        terminal.restrictCursor();
    }
    return true;
}

// Does nothing without a Kitty context, so for other pictures a refusal leaves no mark.
void rejectKittyPlacement(Terminal& terminal) {
    if (auto& context = terminal.kittyPlacementContext()) context->placementRejected = true;
}

} // namespace

InlineImageStripeBudget& TerminalView::inlineImageBudget() {
    // Made on first use; all pictures of this view then share the one budget.
    if (!inlineImageBudget_) inlineImageBudget_ = std::make_shared<InlineImageStripeBudget>();
    return *inlineImageBudget_;
}

void TerminalView::installImageDecoder() {
    // The byte limit is read from the options when this runs.
    terminal_->kittyGraphics().setOtherFormatsDecoder(
        std::make_shared<QtKittyImageDecoder>(terminal_->options.kittyGraphics.maximumImageBytes()));
}

void TerminalView::createImage(Terminal& source, const std::vector<uint8_t>& data, ImageSizeRequest width,
                               ImageSizeRequest height, bool preserveAspectRatio) {
    std::optional<DecodedInlineImage> decoded = decodeInlineImage(data, source, std::nullopt);
    if (!decoded) {
        rejectKittyPlacement(source);
        return;
    }
    // The pixel size is read before the image is moved into the picture on the next line.
    const QSizeF pixels(decoded->image.width(), decoded->image.height());
    const Picture picture{std::move(decoded->image), decoded->pointSize, pixels};
    if (!insertImage(*this, source, inlineImageBudget(), picture, width, height, preserveAspectRatio)) {
        rejectKittyPlacement(source);
    }
}

void TerminalView::createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width,
                                         int64_t height) {
    int64_t needed = 0;
    // QImage takes the bytes per line as an int, which is why the width stops at INT_MAX / 4. A
    // buffer longer than needed is accepted, a shorter one is refused: 10 by 10 pixels need 400
    // bytes.
    if (width <= 0 || height <= 0 || width > INT_MAX / 4 || height > INT_MAX
        || __builtin_mul_overflow(width * 4, height, &needed) || int64_t(bytes.size()) < needed) {
        rejectKittyPlacement(source);
        return;
    }
    // The engine hands straight RGBA; this is the one place it is premultiplied.
    const QImage straight(bytes.data(), int(width), int(height), int(width * 4), QImage::Format_RGBA8888);
    // The image above only borrows `bytes`. Converting to another format makes an image with its
    // own pixels, so the picture does not depend on the vector.
    QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (premultiplied.isNull()) {
        rejectKittyPlacement(source);
        return;
    }
    const QSizeF size{double(width), double(height)};
    const Picture picture{std::move(premultiplied), size, size};
    ImageSizeRequest widthRequest = ImageSizeRequest::auto_();
    ImageSizeRequest heightRequest = ImageSizeRequest::auto_();
    bool preserveAspectRatio = true;
    if (const auto& context = source.kittyPlacementContext()) {
        widthRequest = context->widthRequest;
        heightRequest = context->heightRequest;
        preserveAspectRatio = context->preserveAspectRatio;
    } else if (double(this->width()) < double(width)) {
        // A bitmap wider than the view is fitted to it, and the automatic height follows: 1600 by
        // 800 in a view 800 wide is shown as 800 by 400. Narrower ones keep their natural size.
        widthRequest = ImageSizeRequest::percent(100);
    }
    if (!insertImage(*this, source, inlineImageBudget(), picture, widthRequest, heightRequest, preserveAspectRatio)) {
        rejectKittyPlacement(source);
    }
}

void TerminalView::paintInlineImages(QPainter& painter, InlineImageLayer layer) {
    const auto cell = cellDimension();
    if (!cell) return;
    Buffer& buffer = terminal_->getBuffer();
    // Checked before the painter is built, so a terminal without pictures pays almost nothing for
    // either layer.
    if (!buffer.hasAnyImages() && terminal_->kittyGraphicsState().placementsByKey.empty()) return;
    InlineImagePainter images(*terminal_, *cell, getImageScale());
    const QRectF area(0, 0, width(), height());
    images.drawRows(painter, area, buffer.yDisp(),
                    layer == InlineImageLayer::belowText ? InlineImagePainter::Layer::belowText
                                                         : InlineImagePainter::Layer::aboveText);
}

} // namespace Ondrel
