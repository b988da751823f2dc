#pragma once

// Draws a terminal view's screen through the GPU. From the view's buffer it builds, per visible row,
// ready-made records (backgrounds, custom glyphs, text glyphs from two atlases, decorations, image quads),
// keeps them in a row cache between frames (a row that moved on the screen keeps its records, moved with
// it), joins each record layer of all rows in one GPU buffer that only changed rows are written to, and adds
// the cursor every frame. Where the encoder draws the cell grid, the backgrounds and grayscale glyphs that
// fit their cells leave the layers for the grid's texture, whose rows are written when their row changes. It
// owns the shaping, glyph, custom glyph and image texture caches and the two glyph atlases. Geometry is in
// device pixels with y growing upward from the view's bottom edge. The view is held weakly: without it a
// frame is empty. GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Graphics/KittyPlacement.h"
#include "Ondrel/Unicode/Bidi.h"

#include <QColor>
#include <QPointer>
#include <QRawFont>
#include <QRectF>

#include "OndrelView/GL/Device/BufferPool.h"
#include "OndrelView/GL/FlatHashMap.h"
#include "OndrelView/GL/GLFrameLayer.h"
#include "OndrelView/GL/GLBufferingMode.h"
#include "OndrelView/GL/Device/GLDevice.h"
#include "OndrelView/GL/GLDrawData.h"
#include "OndrelView/GL/Device/GLError.h"
#include "OndrelView/GL/GLFrame.h"
#include "OndrelView/GL/GLRecords.h"
#include "OndrelView/GL/GlyphAtlas.h"
#include "OndrelView/GL/GlyphEntry.h"
#include "OndrelView/GL/GlyphRasterizer.h"
#include "OndrelView/GL/ShaperCache.h"
#include "OndrelView/Drawing/GlyphSlotFit.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"

namespace Ondrel {

class Buffer;
class InlineImageStripe;
class TerminalImage;
class TerminalView;
class ViewTimer;
struct KittyGraphicsImage;

// Identifies the pixels behind a cached Kitty texture: kind 1 encoded, 2 raw RGBA.
struct KittyImageSignature {
    uint8_t kind = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t byteCount = 0;
    uint32_t headHash = 0;
    uint64_t storeSerial = 0;
    friend bool operator==(const KittyImageSignature&, const KittyImageSignature&) = default;
};

struct KittyCacheStamp {
    int64_t imagesCount = 0;
    int64_t placementsCount = 0;
    uint32_t nextImageId = 0;
    uint32_t nextPlacementId = 0;
    friend bool operator==(const KittyCacheStamp&, const KittyCacheStamp&) = default;
};

// Everything whose change invalidates every cached row. Where the rows are on the screen is not part of
// it: a row that moved keeps its records, moved by whole rows.
struct CacheSignature {
    double scale = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    double viewWidth = 0;
    double viewHeight = 0;
    int64_t rows = 0;
    int64_t cols = 0;
    QString fontName;
    double fontSize = 0;
    bool isAltBuffer = false;
    KittyCacheStamp kittyStamp;
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    // What a row's records take from the view besides its text runs.
    QRgb foreground = 0;
    QRgb background = 0;
    bool antiAliasBlocks = false;
    bool fontSmoothing = true;
    double imageScale = 1;
    bool cellGrid = false;
    friend bool operator==(const CacheSignature&, const CacheSignature&) = default;
};

// The records of version `replaced`, built in a row's place, differed from the row's records only in the device
// pixel columns [x0, x1) (`replaced` 0: not known, the whole width may differ).
struct ColumnChange {
    uint64_t replaced = 0;
    float x0 = 0;
    float x1 = 0;
};

struct RowCacheEntry {
    uint64_t lineRef = 0; // the line object's serial
    uint64_t generation = 0;
    std::optional<int64_t> bidiParagraphRevision;
    // The line was a paragraph of its own when the revision was taken.
    bool aloneInParagraph = false;
    std::optional<RowDrawData> data;
    // The text runs the records were built from (without the row's pictures), and the screen row they
    // were placed on.
    std::optional<ViewLineInfo> info;
    int64_t screenRow = 0;
    // Changes whenever the records do.
    uint64_t version = 0;
    // The device pixel rows the records reach, with the row's own band.
    float bottom = 0;
    float top = 0;
    // This frame moved the records of version `movedFrom` by `movedBy` device pixels up (0: not moved).
    uint64_t movedFrom = 0;
    float movedBy = 0;
    // The view state the runs were built or last found unchanged under (see `runsEpoch_`).
    uint64_t runsEpoch = 0;
    // Built from the row's cells without its runs (`info` is absent then).
    bool builtFromCells = false;
    // Where these records differ from the ones they replaced in this row's place.
    ColumnChange change;
    // What of the records went into the cell grid (`data` keeps the rest), and whether the row was offered
    // to it at all.
    GridRow grid;
    bool inGrid = false;
};

class GLTerminalRenderer {
public:
    using VirtualPlacements = std::map<uint32_t, std::vector<KittyPlacementRecord>>;

    // The colour atlas starts small and doubles as colour glyphs arrive: every view keeps one, hidden ones
    // included, at four bytes a texel, and most screens never show a colour glyph.
    static constexpr int atlasStartSize = 1024;
    static constexpr int colorAtlasStartSize = 256;
    static constexpr int frameRetryLimit = 5;

    // Caches, rasteriser and both atlases on `device`; `atlasUnavailable` when an atlas cannot be made.
    static GLResult<std::unique_ptr<GLTerminalRenderer>> make(GLDevice& device, TerminalView& view);
    ~GLTerminalRenderer();

    // --- Frames
    // When backgrounds and glyphs that fit their cells are drawn through the cell grid: never (until the
    // owner knows its encoder draws it), for cells of at most `smallCellPixels` device pixels, or always. The
    // grid shades every pixel of the rows holding something, the records only around their glyphs: with
    // Mesa's llvmpipe, whose fragment stage costs by the pixel, the grid is the cheaper only for small cells.
    // A change builds every row again at the next frame.
    enum class CellGridUse : uint8_t { never, forSmallCells, always };
    static constexpr double smallCellPixels = 512;
    void setCellGridUse(CellGridUse use) { cellGridUse_ = use; }
    CellGridUse cellGridUse() const { return cellGridUse_; }
    // The grid the last frame used; absent when it drew records only.
    const std::optional<CellGridGeometry>& cellGridGeometry() const { return gridGeometry_; }
    // The glyphs and cell backgrounds the last frame's grid held.
    int64_t gridGlyphsLastFrame() const { return gridGlyphs_; }
    int64_t gridBackgroundsLastFrame() const { return gridBackgrounds_; }
    // Draws one frame into `surface`. While the previous frame is still on the GPU nothing is drawn: the
    // request is remembered and drawn once that frame completes.
    void draw(GLFrameSurface& surface);
    // Completes the frame on the GPU once its fence has signalled: its pooled buffers become spare, and a
    // remembered request turns into one display request. True when no frame is in flight any more.
    bool pollFrameCompletion(GLFrameSurface& surface);
    // The draws of one frame in their layer order.
    void encodeFrame(const DrawData& data, GLCommandEncoder& encoder, Float2 viewport);
    // Starts or stops the 0.7 s blink of a blinking cursor.
    void updateCursorBlinkTimer(bool shouldBlink);
    bool cursorBlinkTimerRunning() const;
    bool pendingRedraw() const { return pendingRedraw_; }
    bool frameInFlight() const { return inFlight_ != nullptr; }
    int64_t framesDrawn() const { return framesDrawn_; }
    BufferPool& bufferPool() { return bufferPool_; }
    // Asked for a new frame by the cursor blink; set by the owner.
    std::function<void()> onDisplayRequest;

    // --- One frame's records: at most six passes, the last with frozen atlases when glyphs keep moving them.
    DrawData buildDrawData(double scale);
    DrawData buildDrawDataPass(double scale);

    // --- Rows
    // `info`, when given, holds the row's text runs already built. With `grid`, what fits the cell grid goes
    // there instead of into the records (nothing when `recordsOnly`).
    RowDrawData buildRowDrawData(int64_t row, Buffer& buffer, int64_t yDisp, double cellWidth, double cellHeight,
                                 double yOffset, double viewWidthPx, double scale,
                                 const VirtualPlacements& virtualPlacementsByImageId,
                                 const ViewLineInfo* info = nullptr, GridRow* grid = nullptr, bool recordsOnly = false);
    // Every record and image quad of a row moved up by `dy` device pixels.
    static void translateRow(RowDrawData& data, float dy);
    // The same records for a row whose runs are its cells' own attributes, built from the cells without the
    // runs; absent for any other row (see TerminalRowRuns::plainCells).
    std::optional<RowDrawData> buildRowFromCells(int64_t row, Buffer& buffer, int64_t yDisp, double cellWidth,
                                                 double cellHeight, double yOffset, double viewWidthPx, double scale,
                                                 const VirtualPlacements& virtualPlacementsByImageId,
                                                 GridRow* grid = nullptr, bool recordsOnly = false);

    // --- Cursor
    CursorDrawData buildCursorDrawData(double scale, double cellWidth, double cellHeight, double lineDescent,
                                       double lineLeading, int64_t yDisp, int64_t firstRow, int64_t lastRow);

    // --- Underlines and strike-throughs
    static void appendUnderlineSegments(double x0, double x1, double yCenter, double thickness, Float4 color,
                                        UnderlineStyle style, double patternScale, BufferLine::RenderLineMode mode,
                                        const std::optional<ClipRect>& clip, double pivotY,
                                        std::vector<ColorCell>& output);

    // --- Glyphs
    // `font` at `scale` times its pixel size, made once.
    const QRawFont& scaledFontFor(const QRawFont& font, double scale);
    std::optional<GlyphEntry> glyphEntry(const QRawFont& scaledFont, quint32 glyph);
    // The same for a face of the shaping cache at `scale`, found by numbers: the row builder's path.
    const GlyphEntry* glyphEntry(int face, double scale, quint32 glyph);
    // Where a glyph of a face of the shaping cache sits in a slot of `columnWidth` cells.
    const GlyphSlotFit& slotFit(int face, quint32 glyph, int columnWidth);
    std::optional<CustomGlyphEntry> customGlyphEntry(uint32_t codePoint, int cellWidthPx, int cellHeightPx,
                                                     double scale, int baseThicknessPx, bool antiAlias);
    void handleAtlasChange(const GlyphAtlas& atlas, int previousSize);

    // --- Images
    // The texture of a row's picture, made once per picture.
    std::shared_ptr<GLTexture> texture(const std::shared_ptr<const InlineImageStripe>& image);
    std::shared_ptr<GLTexture> kittyTexture(uint32_t imageId);
    static KittyImageSignature kittySignature(const KittyGraphicsImage& image);
    static uint32_t hashBytes(std::span<const uint8_t> bytes, size_t limit);
    void pruneKittyTextureCache();
    // `rect` in view points, `uvRect` normalised; absent when a clip leaves nothing.
    static std::optional<ImageDraw> imageDraw(std::shared_ptr<GLTexture> texture, const QRectF& rect,
                                              const QRectF& uvRect, BufferLine::RenderLineMode mode,
                                              const std::optional<ClipRect>& clip, double pivotY, double scale);
    struct TexturedRect {
        float left, bottom, right, top;
        float uLeft, vBottom, uRight, vTop;
        friend bool operator==(const TexturedRect&, const TexturedRect&) = default;
    };
    static std::optional<TexturedRect> clipRect(const TexturedRect& rect, const std::optional<ClipRect>& clip);
    static std::optional<ClipRect> clipRect(const ClipRect& rect, const std::optional<ClipRect>& clip);
    static Float4 colorToSIMD(const QColor& color);

    // --- State read by the frame and by tests
    GLDevice& device() { return device_; }
    GlyphAtlas& grayscaleAtlas() { return *grayscaleAtlas_; }
    GlyphAtlas& colorAtlas() { return *colorAtlas_; }
    GlyphRasterizer& rasterizer() { return rasterizer_; }
    ShaperCache& shaperCache() { return shaperCache_; }
    const std::map<int64_t, RowCacheEntry>& rowCache() const { return rowCache_; }
    // Rows of the last frame whose records were moved with their row rather than built.
    int64_t rowsMovedLastFrame() const { return rowsMoved_; }
    // Whether the last frame moved the drawable's pixels and drew only what changed over them.
    bool pixelsMovedLastFrame() const { return pixelsMoved_; }
    // Records written to the GPU by the record layers, since the renderer was made.
    size_t layerRecordsWritten() const;
    std::optional<GLBufferingMode> cacheBufferingMode() const { return cacheBufferingMode_; }
    size_t glyphCacheSize() const { return glyphCache_.size(); }
    size_t customGlyphCacheSize() const { return customGlyphCache_.size(); }
    size_t imageTextureCacheSize() const { return imageTextureCache_.size(); }
    size_t kittyTextureCacheSize() const { return kittyTextureCache_.size(); }
    bool atlasInvalidatedDuringBuild() const { return atlasInvalidatedDuringBuild_; }
    // The blink phase in which a blinking cursor is drawn.
    bool cursorBlinkOn = true;
    // Rows whose records the last frame built anew, and the passes it took.
    int64_t rowsBuiltLastFrame() const { return rowsBuilt_; }
    int passesLastFrame() const { return passes_; }

private:
    GLTerminalRenderer(GLDevice& device, TerminalView& view, std::unique_ptr<GlyphAtlas> grayscale,
                       std::unique_ptr<GlyphAtlas> color);

    struct RowSetUp;
    RowSetUp rowSetUp(const BufferLine& line, int64_t screenRow, double cellWidth, double cellHeight, double yOffset,
                      double viewWidthPx, double scale) const;
    void appendCustomGlyphs(const ViewLineInfo& info, const RowSetUp& row, RowDrawData& out);
    void appendRunGeometry(const std::vector<ShapedSegment>& shaped, const RowSetUp& row, RowDrawData& out);
    // A run's background from output column `startCol` to `endCol`, unless it is the view's own.
    void appendBackground(const TextAttributes& attributes, int startCol, int endCol, const RowSetUp& row,
                          RowDrawData& out);
    void appendBackgroundColor(Float4 color, int startCol, int endCol, const RowSetUp& row);
    // What the cells of one attribute draw with, as its attributes give it for this row's colours; a plain
    // row's runs look it up instead of their attributes.
    struct RunStyle {
        Attribute attribute;
        Float4 foreground;
        bool drawsBackground = false;
        Float4 background;
        bool decorated = false;
        // The renderer's number for the run's font (`runFonts_`).
        int font = 0;
    };
    const RunStyle& runStyle(const Attribute& attribute, const RowSetUp& row);
    // The glyphs a character of a font shapes to: none, one (kept here) or more (shaped again when drawn).
    struct CellGlyph {
        int count = 0;
        int face = -1;
        quint32 glyph = 0;
        QPointF position;
        // A lone grayscale glyph on the baseline, as the grid takes it: its image's size, bearing and atlas texel.
        bool inGrayAtlas = false;
        int width = 0;
        int height = 0;
        int bearingX = 0;
        int bearingY = 0;
        int atlasX = 0;
        int atlasY = 0;
    };
    // The cell a run's last glyph was drawn in and that glyph's x offset in its cluster.
    struct ClusterPlacement {
        int column = -1;
        double x = 0;
    };
    // One glyph of the cluster of the cell at output `column`, at `position` from the cluster's origin.
    void appendGlyph(int face, quint32 glyph, QPointF position, int column, int columnWidth, Float4 fg,
                     ClusterPlacement& cluster, const RowSetUp& row, RowDrawData& out);
    // An entry of a run (a glyph, or a cluster without ink): its cell's output column and baseline offset.
    struct DecorationEntry {
        int column = 0;
        double y = 0;
    };
    void appendDecorations(const TextAttributes& attributes, const std::vector<DecorationEntry>& entries,
                           int columnWidth, const RowSetUp& row, std::vector<ColorCell>& out);
    void appendImages(const ViewLineInfo& info, const RowSetUp& row, RowDrawData& out);
    void appendPlaceholders(int64_t row, const BufferLine& line, const RowSetUp& setUp,
                            const VirtualPlacements& placements, RowDrawData& out);
    std::shared_ptr<GLTexture> uploadImage(const QImage& image);
    void appendCursorGlyphs(const CharData& cell, double x0, double y0, double x1, double y1, double rowBottom,
                            double scale, double cellWidth, double cellHeight, double baselineLift, double factor,
                            int charWidth, int64_t cursorX, CursorDrawData& out);
    CacheSignature cacheSignatureFor(double scale) const;
    // The record layers of this frame's rows on the GPU; a layer whose records all fit in a square of
    // `pointSideLimit` pixels may be drawn as point sprites.
    RecordLayers updateLayers(const std::vector<const RowCacheEntry*>& rows, float pointSideLimit);
    // Writes the rows of the grid's texture whose row changed; the grid of this frame, absent when the
    // texture could not be written.
    std::optional<CellGridDraw> updateGrid(const std::vector<const RowCacheEntry*>& rows);
    // The grid's glyph areas of the rows that reach `band` (all without one), each cut where the row's glyphs
    // leave blank stretches; `updateGrid` gave one whole area per row.
    void cutGlyphAreas(CellGridDraw& grid, const std::vector<const RowCacheEntry*>& rows,
                       const std::optional<GLBand>& band);
    // The grid a row of this set-up may go into: none while the grid is off, or for a row that is not of one
    // cell's height and width.
    const CellGridGeometry* gridFor(const RowSetUp& row) const;
    void releaseLayers();
    // Only the draws that reach `band`, when there is one.
    void drawImageBatches(const std::vector<ImageDraw>& draws, GLCommandEncoder& encoder, Float2 viewport,
                          const std::optional<GLBand>& band = std::nullopt);
    void completeFrame(GLFrameSurface& surface);
    // The frame on the GPU is done: its buffers go back to the pool.
    void releaseInFlightFrame();
    double atlasSide(GlyphAtlasKind kind) const;

    GLDevice& device_;
    QPointer<TerminalView> terminalView_;
    ShaperCache shaperCache_;
    std::unique_ptr<GlyphAtlas> grayscaleAtlas_;
    std::unique_ptr<GlyphAtlas> colorAtlas_;
    GlyphRasterizer rasterizer_;
    // Faces at a pixel size of their own, numbered; glyph entries are keyed by that number and the glyph.
    struct ScaledFace {
        QRawFont source;
        double pixelSize = 0;
        QRawFont font;
    };
    int scaledFaceIndex(const QRawFont& font, double pixelSize);
    std::vector<ScaledFace> scaledFaces_;
    // The scaled face of each face of the shaping cache at `scaledFacesScale_`, -1 when not looked up yet.
    std::vector<int> scaledFaceOfFace_;
    double scaledFacesScale_ = 0;
    FlatHashMap<GlyphEntry> glyphCache_;
    FlatHashMap<GlyphSlotFit> slotFits_;
    std::unordered_map<CustomGlyphKey, CustomGlyphEntry, CustomGlyphKeyHash> customGlyphCache_;
    struct ImageTexture {
        std::weak_ptr<const InlineImageStripe> image;
        std::shared_ptr<GLTexture> texture;
    };
    std::unordered_map<qint64, ImageTexture> imageTextureCache_;
    struct KittyTexture {
        KittyImageSignature signature;
        std::shared_ptr<GLTexture> texture;
    };
    std::unordered_map<uint32_t, KittyTexture> kittyTextureCache_;
    std::map<int64_t, RowCacheEntry> rowCache_;
    // This frame's entries in screen order, kept for its allocation.
    std::vector<const RowCacheEntry*> frameRows_;
    // Run styles by their attribute's hash and the fonts they name, and the glyphs of one character of a font
    // by the font's number and the character. Emptied whenever what they are made from may have changed.
    FlatHashMap<RunStyle> runStyles_;
    QColor runStylesForeground_;
    QColor runStylesBackground_;
    std::vector<QFont> runFonts_;
    FlatHashMap<CellGlyph> cellGlyphs_;
    double cellGlyphsScale_ = 0;
    CellGlyph cellGlyphScratch_;
    // Scratch lists of the row builders, kept to spare their allocations.
    std::vector<PlainRowCell> plainCells_;
    std::vector<DecorationEntry> decorationEntries_;
    // The lists of the last row whose records were given up, emptied for the next row built.
    RowDrawData spareRow_;
    void recycleRow(std::optional<RowDrawData>& data);
    RowDrawData takeSpareRow();
    std::optional<GLBufferingMode> cacheBufferingMode_;
    std::optional<CacheSignature> cacheSignature_;
    // The view's font the signature last named, and its key.
    mutable QFont signatureFont_;
    mutable std::optional<QString> signatureFontKey_;
    bool atlasInvalidatedDuringBuild_ = false;
    // What the drawable shows after the last frame committed: each screen row's records (their version and
    // the device pixel rows they reach) and the cursor.
    struct DrawnRow {
        uint64_t version = 0;
        float bottom = 0;
        float top = 0;
        // As the entry's (`RowCacheEntry::change`).
        ColumnChange change;
    };
    struct DrawnFrame {
        Float2 size;
        Float4 clear;
        std::vector<DrawnRow> rows;
        CursorDrawData cursor;
    };
    std::optional<DrawnFrame> drawnFrame_;
    std::vector<DrawnRow> pendingDrawnRows_;
    bool partialFrameAllowed_ = false;
    bool pixelMoveAllowed_ = false;
    // What rows' runs are built from, and a count that grows whenever that changes (or cannot be compared):
    // a row whose line is unchanged since its runs were built under the current count has those runs.
    std::optional<TerminalRowRuns::StateSnapshot> runsState_;
    uint64_t runsEpoch_ = 0;
    bool pixelsMoved_ = false;
    // The band a frame must draw again to show `rows` and `cursor` over the drawn frame; absent when it
    // must draw everything.
    std::optional<GLBand> damageSince(const DrawnFrame& drawn, const std::vector<DrawnRow>& rows,
                                      const CursorDrawData& cursor, float height) const;
    // The same once the drawn frame's pixels have moved `dy` rows up: the rows whose records moved by as
    // much keep their pixels.
    std::optional<GLBand> damageAfterMove(const DrawnFrame& drawn, const std::vector<const RowCacheEntry*>& rows,
                                          const CursorDrawData& cursor, float height, float dy) const;
    // Every row's records of the layers drawn, instead of those reaching the band.
    void drawAllRows(RecordLayers& layers) const;
    int64_t rowsBuilt_ = 0;
    int64_t rowsMoved_ = 0;
    int passes_ = 0;
    uint64_t nextRowVersion_ = 1;
    CellGridUse cellGridUse_ = CellGridUse::never;
    // The texture could not be made or written: records only from then on.
    bool cellGridFailed_ = false;
    std::optional<CellGridGeometry> gridGeometry_;
    // A row's grid cells before it is built again in place, to find the columns that changed.
    std::vector<GridCell> priorCells_;
    std::shared_ptr<GLTexture> gridTexture_;
    // The row version each texture row holds (0: empty).
    std::vector<uint64_t> gridUploaded_;
    std::vector<GridCell> gridStaging_;
    // The area lists of the last frame's grid, for the next frame's.
    std::vector<ClipRect> spareBackgroundAreas_;
    std::vector<ClipRect> spareGlyphAreas_;
    // The row of each whole glyph area `updateGrid` gave, and the list the areas are cut into.
    std::vector<int> glyphAreaRows_;
    std::vector<ClipRect> cutGlyphAreas_;
    int64_t gridGlyphs_ = 0;
    int64_t gridBackgrounds_ = 0;
    GLFrameLayer<ColorCell> backgroundLayer_;
    GLFrameLayer<ColorCell> powerlineJoinLayer_;
    GLFrameLayer<TextCell> glyphGrayLayer_;
    GLFrameLayer<TextCell> glyphColorLayer_;
    GLFrameLayer<ColorCell> decorationLayer_;
    BufferPool bufferPool_;
    std::unique_ptr<GLFence> inFlight_;
    std::vector<std::shared_ptr<GLBuffer>> inFlightBuffers_;
    bool pendingRedraw_ = false;
    std::unique_ptr<ViewTimer> cursorBlinkTimer_;
    int64_t framesDrawn_ = 0;
};

} // namespace Ondrel
