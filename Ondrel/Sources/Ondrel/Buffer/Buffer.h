#pragma once

// One screen of the terminal with its history: the ring of rows, the cursor, scroll region and margins,
// the saved cursor, tab stops, the history size, the count of rows carrying images and the per-screen
// prompt-group state. Rows are addressed by ring index (0 = oldest row kept); screen row r is ring
// index yBase + r, viewport row r is ring index yDisp + r. Resize and the reflow of wrapped rows live
// here too.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Buffer/CircularList.h"
#include "Ondrel/ObjectSerial.h"
#include "Ondrel/Cells/Position.h"
#include "Ondrel/Buffer/SemanticPrompt.h"
#include "Ondrel/Buffer/TerminalImage.h"
#include "Ondrel/Unicode/TinyAtom.h"
#include "Ondrel/Buffer/WriteModes.h"

namespace Ondrel {

class Buffer {
public:
    // A translation table of a character set: byte to the character that replaces it.
    using CharsetTable = std::map<uint8_t, std::string>;
    using PayloadResolver = std::function<std::optional<TinyAtom>()>;

    // The prompt origin on the active group's start line.
    struct SemanticOrigin {
        BufferLineRef line;
        SemanticPromptKind kind;
        int64_t column;
    };

    // Lines one narrowing-reflowed group adds, and where they go.
    struct InsertionSet {
        std::vector<BufferLineRef> lines;
        int64_t start = 0;
        bool isNull = false;
    };

    Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
           BidiPresentationState bidiState = BidiPresentationState::defaultState);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    BufferHandle weakHandle() const { return handle_; }
    // Never shared with another buffer, even one at the same address later; caches key on it.
    uint64_t serial() const { return serial_; }

    // The ring of rows; `clear()` replaces it, so do not keep this reference across a clear.
    CircularBufferLineList& lines() { return *_lines; }

    // Cursor, viewport and region. Setters of these ignore negative values.
    int64_t x() const { return _x; }
    // Every move of the cursor ends a pending wrap; only writes set one.
    void setX(int64_t v) {
        if (v < 0) return;
        _x = v;
        _wrapPending = false;
    }
    int64_t y() const { return _y; }
    void setY(int64_t v) { if (v >= 0) _y = v; }
    int64_t yDisp() const { return _yDisp; }
    // Moving the viewport lets go of the cells history rows decoded for reading (see releaseDecodedRows).
    void setYDisp(int64_t v) {
        if (v < 0) return;
        if (v != _yDisp && !decodedRows_.empty()) releaseDecodedRows();
        _yDisp = v;
    }
    int64_t yBase() const { return _yBase; }
    void setYBase(int64_t v) { if (v >= 0) _yBase = v; }
    int64_t scrollTop() const { return _scrollTop; }
    void setScrollTop(int64_t v) { if (v >= 0) _scrollTop = v; }
    int64_t scrollBottom() const { return _scrollBottom; }
    void setScrollBottom(int64_t v) { if (v >= 0) _scrollBottom = v; }
    int64_t marginLeft() const { return _marginLeft; }
    void setMarginLeft(int64_t v) { _marginLeft = v; }
    int64_t marginRight() const { return _marginRight; }
    void setMarginRight(int64_t v) { _marginRight = v; }

    int64_t cols() const { return _cols; }
    int64_t rows() const { return _rows; }
    std::optional<int64_t> scrollback() const { return _scrollback; }
    bool hasScrollback() const { return _hasScrollback; }
    bool isReflowEnabled() const { return _hasScrollback; }
    bool hasAnyImages() const { return _linesWithImagesCount > 0; }
    int64_t linesWithImagesCount() const { return _linesWithImagesCount; }
    int64_t totalLinesTrimmed() const { return linesTop; }
    // True while the cursor stands just past the last cell a write filled (the screen's last column, or
    // the right margin in margin mode): the next character wraps first. The cell written last is the
    // one left of the cursor.
    bool isWrapPending() const { return _x >= _cols || (_wrapPending && _x == rightLimit() + 1); }
    // Whether the cursor's row is inside the rows the view shows.
    bool isCursorInViewPort() const;

    int64_t getCorrectBufferLength(int64_t rows) const;

    BufferLineRef getBlankLine(const Attribute& attribute, bool isWrapped = false);
    CharData getNullCell(std::optional<Attribute> attribute = std::nullopt) const;
    void fillViewportRows(std::optional<Attribute> attribute = std::nullopt);
    // Viewport row, and ring row, lookups; a column outside the line reads CharData::Null.
    CharData getChar(const Position& at);
    CharData getCharAtBufferRelative(const Position& at);
    std::optional<int64_t> findRow(int64_t near, const std::function<bool(const BufferLine&)>& where);

    void changeHistorySize(std::optional<int64_t> scrollback);
    void clearScrollback();

    void setupTabStops(int64_t index, int64_t tabStopWidth);
    int64_t previousTabStop(int64_t index = -1) const;
    int64_t nextTabStop(bool marginMode, int64_t index = -1) const;
    void tabSet(int64_t pos);
    void tabClear(int64_t pos);

    // History rows are kept in their compact form; reading one by reference decodes its cells, and the
    // row tells its buffer. The buffer lets those cells go when the viewport moves and after a resize, so
    // a history that is scrolled through costs no more than the rows on show; a reference to a decoded cell
    // is therefore good only until then.
    void noteDecodedRow(std::weak_ptr<const BufferLine> row) { decodedRows_.push_back(std::move(row)); }
    void releaseDecodedRows();
    // Puts every history row not yet compact into its compact form.
    void compactHistory();

    void attachImage(std::shared_ptr<TerminalImage> image, int64_t toLineAt);
    void clearImagesFromLine(int64_t at);
    void recalculateLinesWithImagesCount();

    void clear();
    void softReset();

    // Prompt groups: where the active shell prompt starts and how rows relate to it.
    struct SemanticPromptAnchor {
        Position position;
        SemanticPromptKind kind;
    };
    std::optional<int64_t> semanticPromptStartRow();
    void beginSemanticPromptGroup(int64_t originRow);
    bool canReuseSemanticGroup(int64_t atRow);
    void setSemanticMark(SemanticPromptKind kind, int64_t row, int64_t column);
    std::vector<SemanticPromptAnchor> semanticPromptMarks(int64_t at);
    std::optional<Position> activeSemanticPromptOrigin();
    std::optional<SemanticPromptKind> semanticRowKind(int64_t at);
    bool rowContinuesActiveGroupHard(int64_t row);
    std::optional<Position> semanticPromptRelativeOrigin(const Position& p);
    std::optional<SemanticOrigin> rawSemanticOrigin() const;

    // Printing (the terminal's print path calls these).
    void insertCharacter(const CharData& charData, const PayloadResolver& resolvePayload);
    int64_t insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute,
                           const PayloadResolver& resolvePayload);

    void resize(int64_t newCols, int64_t newRows);

    // Reflow of soft-wrapped rows to a new width; run by `resize` before it stores the new width.
    void reflowWider(int64_t oldCols, int64_t newCols, int64_t newRows);
    void reflowNarrower(int64_t oldCols, int64_t newCols, int64_t newRows);
    std::vector<int64_t> getLinesToRemove(int64_t oldCols, int64_t newCols, int64_t bufferAbsoluteY,
                                          const CharData& nullChar);
    static std::vector<int64_t> getNewLineLengths(const std::vector<BufferLineRef>& wrappedLines, int64_t oldCols,
                                                  int64_t newCols);
    static int64_t getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, int64_t cols);
    void rearrange(const std::vector<InsertionSet>& toInsert, int64_t countToInsert);

    int64_t xDisp = 0;
    int64_t xBase = 0;
    int64_t linesTop = 0;
    std::vector<bool> tabStops;
    int64_t savedX = 0;
    int64_t savedY = 0;
    bool savedOriginMode = false;
    bool savedMarginMode = false;
    bool savedWraparound = false;
    bool savedReverseWraparound = false;
    Attribute savedAttr{};
    std::optional<CharsetTable> savedCharset;
    // Attribute of the filler cells the buffer writes itself.
    const Attribute curAttr = Attribute::empty;
    // The terminal's insert, margin and autowrap modes, shared with it (see WriteModes).
    WriteModes& modes() { return *modes_; }
    const WriteModes& modes() const { return *modes_; }
    void shareModes(std::shared_ptr<WriteModes> shared) { modes_ = std::move(shared); }

    SemanticContent semanticContent = SemanticContent::none();
    SemanticInputState semanticInput = SemanticInputState::idle;
    SemanticPromptClickMode semanticClickMode = SemanticPromptClickMode::none();
    bool semanticUsesSpecialCursorKeys = false;
    BufferLineRef semanticPromptStartLine;
    int64_t semanticPromptStartRowCache = 0;
    int64_t semanticPromptRowScanCount = 0;
    uint64_t semanticGroupCounter = 0;
    uint64_t activeSemanticGroupID = 0;

    BidiPresentationState defaultBidiState;

    // The terminal's scroll; it installs its own right after creating the buffer.
    std::function<void(bool isWrapped)> scroll;

private:
    void setupLinesCallbacks();
    std::unique_ptr<CircularBufferLineList> makeRing(int64_t capacity);
    BufferLineRef makeResizeLine(int64_t cols) const;
    void wrapToNextRow();
    int64_t rightLimit() const { return modes_->marginMode ? _marginRight : _cols - 1; }
    std::vector<BufferLineRef> wrappedGroup(int64_t first, int64_t end);
    bool rowInRing(int64_t row) const { return row >= 0 && row < _lines->count(); }
    uint64_t nextSemanticGroupID() const;
    std::optional<int64_t> findSemanticPromptRebindRow();
    bool rowHasGroupOpeningMark(int64_t row);
    std::optional<uint64_t> originMarkGroup(int64_t row, std::optional<int64_t> activeOrigin);
    std::optional<uint64_t> joiningMarkGroup(int64_t row);
    static int64_t groupTrimmedLength(const std::vector<BufferLineRef>& group, size_t index, int64_t cols);

    std::shared_ptr<Buffer* const> handle_;
    std::shared_ptr<WriteModes> modes_ = std::make_shared<WriteModes>();
    std::unique_ptr<CircularBufferLineList> _lines;
    int64_t _yDisp = 0;
    int64_t _x = 0;
    bool _wrapPending = false;
    int64_t _y = 0;
    int64_t _yBase = 0;
    int64_t _linesWithImagesCount = 0;
    int64_t _scrollBottom;
    int64_t _scrollTop = 0;
    int64_t _marginLeft = 0;
    int64_t _marginRight;
    bool _hasScrollback;
    int64_t _cols;
    int64_t _rows;
    std::optional<int64_t> _scrollback;
    std::vector<std::weak_ptr<const BufferLine>> decodedRows_;
    const uint64_t serial_ = nextObjectSerial();
};

} // namespace Ondrel
