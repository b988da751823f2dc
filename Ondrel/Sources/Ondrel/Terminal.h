#pragma once

// The emulator's central object: it owns the normal and alternate screen buffers, the escape-sequence
// parser, the modes, the current attribute, the character-set slots, the palette and the range of rows
// that changed. Bytes come in through `feed`; everything it has to say to the program or the host goes
// through its delegate, which it holds weakly. No user interface, no process, no locks: one thread.

#include <any>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Ondrel/Cells/Attribute.h"
#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Unicode/CharSets.h"
#include "Ondrel/Cells/Colors.h"
#include "Ondrel/Parser/EscapeSequenceParser.h"
#include "Ondrel/Parser/EscapeSequences.h"
#include "Ondrel/Executor.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Interpreter/KittyKeyboardFlags.h"
#include "Ondrel/Graphics/KittyPlacement.h"
#include "Ondrel/Interpreter/LinkLookup.h"
#include "Ondrel/Buffer/SemanticPromptClick.h"
#include "Ondrel/TerminalDelegate.h"
#include "Ondrel/TerminalOptions.h"
#include "Ondrel/Unicode/TinyAtom.h"
#include "Ondrel/Buffer/WriteModes.h"

namespace Ondrel {

class SelectionService;

// A grapheme cluster as the terminal stores it: one or more scalars.
using GraphemeCluster = std::u32string;

class TerminalKittyGraphics;

class Terminal {
public:
    using ByteSpan = std::span<const uint8_t>;
    using Bytes = std::vector<uint8_t>;
    using Pars = std::span<const int64_t>;

    static constexpr int64_t MINIMUM_COLS = 2;
    static constexpr int64_t MINIMUM_ROWS = 1;
    // The APC cap is fixed; the OSC cap comes from the options.
    static constexpr int64_t maximumApcBytes = 0x4100000;
    // Codes from here up are indexes into the grapheme intern maps.
    static constexpr int32_t firstGraphemeIndex = CharData::graphemeIndexBase + 1;

    enum class MouseMode : uint8_t { off, x10, vt200, buttonEventTracking, anyEvent };
    enum class MouseProtocolEncoding : uint8_t { x10, utf8, sgr, urxvt, sgrPixel };
    enum class TerminalConformance : uint8_t { vt100, vt200, vt300, vt400, vt500 };
    enum class SemanticScanState : uint8_t { ground, escape, csi, ss3 };
    enum class BidiStateProperty : uint8_t { supportMode, autodetectDirection, fallbackDirection, boxMirroring };

    // Kitty keyboard flags of one screen and the flags pushed before them.
    struct KeyboardModeState {
        KittyKeyboardFlags flags;
        std::vector<KittyKeyboardFlags> stack;
    };

    // The open OSC 8 hyperlink: its text until the first character printed under it interns it, then
    // its atom; `Unavailable` when the atom table was full.
    struct HyperlinkPending {
        std::string text;
    };
    struct HyperlinkUnavailable {};
    using ActiveHyperlink = std::variant<HyperlinkPending, TinyAtom, HyperlinkUnavailable>;

    // The print path's view of the current run: bytes held back from the previous run (an incomplete
    // UTF-8 character) followed by the run being printed.
    struct ReadingBuffer {
        Bytes putbackBuffer;
        ByteSpan rest;
        int64_t idx = 0;
        int64_t count = 0;

        uint8_t at(int64_t i) const {
            auto held = static_cast<int64_t>(putbackBuffer.size());
            return i < held ? putbackBuffer[static_cast<size_t>(i)] : rest[static_cast<size_t>(i - held)];
        }
        void putback(uint8_t b);
        void done();
    };

    Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // A handle that is valid while this terminal lives; callbacks that must not keep it alive hold it.
    std::weak_ptr<Terminal* const> weakHandle() const { return handle_; }

    // The environment proposed for a program started in a terminal.
    static std::vector<std::string> getEnvironmentVariables(const std::optional<std::string>& termName,
                                                            bool trueColor) {
        return Ondrel::getEnvironmentVariables(termName, trueColor);
    }

    // --- Construction, buffers and palette

    void setup(bool isReset);
    void resetNormalBuffer();
    void activateNormalBuffer(bool clearAlt);
    void activateAltBuffer(std::optional<Attribute> fillAttr);
    void resizeBuffers(int64_t newColumns, int64_t newRows);
    void installPalette(const ColorList& colors);
    void rebuildAnsiPalette(bool notifyDelegate);
    void configureParser(EscapeSequenceParser& target);
    void registerOscHandler(int64_t code, std::function<void(ByteSpan)> handler);
    // Interns any value as a cell payload for an embedder; absent when the atom table is full.
    std::optional<TinyAtom> makePayload(std::any value);

    Buffer& getBuffer() { return *buffer; }
    Buffer& getNormalBuffer() { return *normalBuffer; }
    Buffer& getAltBuffer() { return *altBuffer; }
    bool isCurrentBufferAlternate() const { return buffer == altBuffer; }
    EscapeSequenceParser& getParser() { return parser; }

    // --- Read accessors

    BufferLineRef getLine(int64_t row);
    BufferLineRef getScrollInvariantLine(int64_t row);
    std::optional<CharData> getCharData(int64_t col, int64_t row);
    std::optional<GraphemeCluster> getCharacter(int64_t col, int64_t row);
    GraphemeCluster getCharacter(const CharData& cell) const { return character(cell.code); }
    // The cell's cluster as UTF-8, the form rows use to extract text.
    std::string getCharacterText(const CharData& cell) const;
    BufferLine::CharacterProvider characterProvider() const;
    std::pair<int64_t, int64_t> getCursorLocation() const { return {buffer->x(), buffer->y()}; }
    int64_t getTopVisibleRow() const { return buffer->yDisp(); }

    // --- Feed, replies, logging, dirty rows

    void feed(const Bytes& byteArray) { parser.parse(ByteSpan(byteArray)); }
    void feed(std::string_view text) { parser.parse(text); }
    void feed(ByteSpan bytes) { parser.parse(bytes); }
    void parse(ByteSpan bytes) { parser.parse(bytes); }

    void sendResponse(std::string_view text);
    // Joins the items into one reply: byte arrays and byte spans as they are, strings as UTF-8, single
    // bytes (uint8_t) as one byte. Anything else is skipped (and logged when not silent).
    template <typename... Items>
    void sendResponse(const Items&... items) {
        Bytes reply;
        (appendResponseItem(reply, items), ...);
        sendBytes(reply);
    }

    bool silentLog = true;
    // One diagnostic line, "Info: " and the message, while not silent.
    void log(std::string_view message) const;
    // One diagnostic line, written whatever `silentLog` holds and without a prefix.
    static void logAlways(std::string_view message);

    void updateRange(int64_t y, bool scrolling = false) { updateRange(*buffer, y, scrolling); }
    void updateRange(const Buffer& borrowing, int64_t y, bool scrolling = false) {
        if (!scrolling) {
            int64_t a = y + borrowing.yDisp();
            if (a >= 0) {
                if (a < scrollInvariantRefreshStart) scrollInvariantRefreshStart = a;
                if (a > scrollInvariantRefreshEnd) scrollInvariantRefreshEnd = a;
            }
        }
        if (y >= 0) {
            if (y < refreshStart) refreshStart = y;
            if (y > refreshEnd) refreshEnd = y;
        }
    }
    void updateFullScreen();
    std::optional<std::pair<int64_t, int64_t>> getUpdateRange() const;
    std::optional<std::pair<int64_t, int64_t>> getScrollInvariantUpdateRange() const;
    void clearUpdateRange();
    // Releases the hyperlink ids that no cell of either screen holds any more. Also run by the terminal
    // itself as ids are taken and rows holding links leave the history, and whenever the shared table is
    // full, so an id taken with `makePayload` must be stored in a cell before the next print.
    void garbageCollectPayload();
    // Ids taken or dropped with a row before the terminal collects at the latest.
    static constexpr int64_t minimumPayloadTurnover = 256;

    // --- Print path

    void handlePrint(ByteSpan data);
    int32_t code(const GraphemeCluster& cluster);
    GraphemeCluster character(int32_t code) const;
    CharData makeCharData(const Attribute& attribute, int32_t code, int8_t size) const;
    CharData makeCharData(const Attribute& attribute, const GraphemeCluster& cluster, int8_t size);
    CharData makeCharDataScalar(const Attribute& attribute, char32_t scalar, int8_t size) const;
    void updateCharData(CharData& cell, const GraphemeCluster& cluster, int8_t size);
    void updateCharData(CharData& cell, int32_t code, int8_t size) const;
    void setgLevel(uint8_t level);
    void setgCharset(uint8_t slot, const CharSets::TranslationTable* table);
    void selectCharset(ByteSpan bytes);
    std::optional<std::pair<int64_t, int64_t>> combiningTarget(Buffer& target);
    std::optional<TinyAtom> resolveActiveHyperlink();

    // --- Control-function dispatch (installed into the parser)

    void dispatchExecute(uint8_t code);
    void dispatchEsc(ByteSpan collect, uint8_t final);
    void dispatchCsi(uint8_t final, Pars pars, ByteSpan collect);
    void dispatchOsc(int64_t code, ByteSpan data);

    // The logging fallbacks every unhandled sequence ends in.
    void csiHandlerFallback(Pars pars, ByteSpan collect, uint8_t code);
    void escHandlerFallback(ByteSpan collect, uint8_t code);
    void executeHandlerFallback();
    void oscHandlerFallback(int64_t code);
    void apcHandlerFallback(uint8_t first);

    // Commands carried out by the dispatch itself.
    void cmdBell();
    void cmdTab();
    void cmdTabSet();
    void cmdShiftOut() { setgLevel(1); }
    void cmdShiftIn() { setgLevel(0); }
    void cmdNextLine();
    void cmdKeypadApplicationMode() { applicationKeypad = true; }
    void cmdKeypadNumericMode() { applicationKeypad = false; }
    void cmdReset();
    void cmdSelectDefaultCharset();
    void cmdSet7BitControls() { cc.send8bit = false; }
    void cmdSet8BitControls() { cc.send8bit = true; }
    void cmdXtermTitleModeReset(Pars pars) { setXtermTitleModes(pars, false); }
    void cmdXtermTitleModeSet(Pars pars) { setXtermTitleModes(pars, true); }
    void cmdSetShiftEscape(Pars pars);
    void cmdRestorePrivateModes(Pars pars);
    void applyCurrentBidiStateAtParagraphStart(const std::vector<BidiStateProperty>& properties);
    void oscSetTitle(ByteSpan data);

    // The default colours. Each assignment notifies the delegate once; a notification already running
    // for the same colour only stores the value, which is what lets the delegate's defaults store here.
    Color foregroundColor() const { return _foregroundColor; }
    void setForegroundColor(const Color& color);
    Color backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const Color& color);
    std::optional<Color> cursorColor() const { return _cursorColor; }
    void setCursorColor(std::optional<Color> color);
    void oscSetIconTitle(ByteSpan data);

    // Entry points of the inline-graphics protocols.
    void handleKittyGraphics(ByteSpan payload);
    void clearKittyImages(Buffer& in, bool isAlternateBuffer);
    void clearAllKittyImages();
    // After rows moved: recomputes the screen positions of placements made relative to another one.
    void updateKittyRelativePlacementsForCurrentBuffer();
    // The Kitty protocol's bookkeeping for this terminal, created on first use.
    TerminalKittyGraphics& kittyGraphics();
    KittyGraphicsState& kittyGraphicsState();
    std::optional<KittyPlacementContext>& kittyPlacementContext();

    // Commands whose behaviour lives with the modes, cursor, attributes, scrolling, editing, reports,
    // mouse, rectangle, column and OSC handlers. Each takes the parameters and the intermediates of its
    // sequence, or the data of its OSC.
    void cmdBackspace();
    void cmdLineFeedBasic();
    void cmdCarriageReturn();
    void cmdIndex();
    void reverseIndex();
    void cmdBackIndex();
    void cmdForwardIndex();
    void cmdSaveCursor(Pars pars, ByteSpan collect);
    void cmdRestoreCursor(Pars pars, ByteSpan collect);
    void resetToInitialState();
    void cmdSetDoubleHeightTop();
    void cmdSetDoubleHeightBottom();
    void cmdSingleWidthSingleHeight();
    void cmdDoubleWidthSingleHeight();
    void cmdScreenAlignmentPattern();
    void scroll(bool isWrapped);

    void cmdInsertChars(Pars pars, ByteSpan collect);
    void cmdCursorUp(Pars pars, ByteSpan collect);
    void cmdCursorDown(Pars pars, ByteSpan collect);
    void cmdCursorForward(Pars pars, ByteSpan collect);
    void cmdCursorBackward(Pars pars, ByteSpan collect);
    void cmdCursorNextLine(Pars pars, ByteSpan collect);
    void cmdCursorPrecedingLine(Pars pars, ByteSpan collect);
    void cmdCursorCharAbsolute(Pars pars, ByteSpan collect);
    void cmdCursorPosition(Pars pars, ByteSpan collect);
    void cmdCursorForwardTab(Pars pars, ByteSpan collect);
    void cmdEraseInDisplay(Pars pars, ByteSpan collect);
    void cmdEraseInLine(Pars pars, ByteSpan collect);
    void cmdInsertLines(Pars pars, ByteSpan collect);
    void cmdDeleteLines(Pars pars, ByteSpan collect);
    void cmdDeleteChars(Pars pars, ByteSpan collect);
    void cmdSelectPresentationDirection(Pars pars, ByteSpan collect);
    void cmdScrollUp(Pars pars, ByteSpan collect);
    void cmdScrollDown(Pars pars, ByteSpan collect);
    void cmdEraseChars(Pars pars, ByteSpan collect);
    void cmdCursorBackwardTab(Pars pars, ByteSpan collect);
    void cmdCharPosAbsolute(Pars pars, ByteSpan collect);
    void cmdHPositionRelative(Pars pars, ByteSpan collect);
    void cmdRepeatPrecedingCharacter(Pars pars, ByteSpan collect);
    void cmdSendDeviceAttributes(Pars pars, ByteSpan collect);
    void cmdLinePosAbsolute(Pars pars, ByteSpan collect);
    void cmdVPositionRelative(Pars pars, ByteSpan collect);
    void cmdHVPosition(Pars pars, ByteSpan collect);
    void cmdTabClear(Pars pars, ByteSpan collect);
    void cmdSetMode(Pars pars, ByteSpan collect);
    void cmdResetMode(Pars pars, ByteSpan collect);
    void cmdSelectCharacterPath(Pars pars, ByteSpan collect);
    void cmdCsiM(Pars pars, ByteSpan collect);
    void cmdDeviceStatus(Pars pars, ByteSpan collect);
    void csiPHandler(Pars pars, ByteSpan collect);
    void cmdXTVERSION(Pars pars, ByteSpan collect);
    void cmdSetCursorStyle(Pars pars, ByteSpan collect);
    void cmdSetScrollRegion(Pars pars, ByteSpan collect);
    void cmdSavePrivateModes(Pars pars, ByteSpan collect);
    void cmdSetMargins(Pars pars, ByteSpan collect);
    void cmdWindowOptions(Pars pars, ByteSpan collect);
    // True when the sequence was a Kitty keyboard protocol request and has been carried out.
    bool handleKittyKeyboardProtocol(Pars pars, ByteSpan collect);
    // The Kitty keyboard enhancements in force on the active screen; the view encodes keys by them.
    KittyKeyboardFlags keyboardEnhancementFlags() const {
        return isCurrentBufferAlternate() ? keyboardModeAlt.flags : keyboardModeNormal.flags;
    }
    void csiCopyRectangularArea(Pars pars, ByteSpan collect);
    void csiX(Pars pars, ByteSpan collect);
    void cmdDECRQCRA(Pars pars, ByteSpan collect);
    void csiZ(Pars pars, ByteSpan collect);
    void csiOpenBrace(Pars pars, ByteSpan collect);
    void csiCloseBrace(Pars pars, ByteSpan collect);
    void cmdDeleteColumns(Pars pars, ByteSpan collect);

    void oscChangeOrQueryColorIndex(ByteSpan data);
    void oscSetCurrentDocument(ByteSpan data);
    void oscSetCurrentDirectory(ByteSpan data);
    void oscHyperlink(ByteSpan data);
    void oscProgressReport(ByteSpan data);
    void oscSetColors(ByteSpan data, int64_t first);
    void oscClipboard(ByteSpan data);
    void oscResetColor(ByteSpan data);
    void oscSemanticPrompt(ByteSpan data);
    void oscNotification(ByteSpan data);
    void oscInlineImage(ByteSpan data);
    static std::optional<ProgressReport> parseProgressReport(ByteSpan data);
    void resetAllColors();
    void resetColor(int64_t index);
    void resetSemanticPromptState(bool clearingScreenMarks);
    void semanticNoteAlternateScreenSwitch();

    // --- Cursor, scrolling, editing, attributes and modes: shared routines

    void restrictCursor(bool limitToLastColumn = true);
    void setCursor(int64_t col, int64_t row);
    // Ends a pending wrap by putting the cursor back on the cell written last (see Buffer::isWrapPending).
    void settlePendingWrap();
    void cursorForward(int64_t count);
    void cursorBackward(int64_t count);
    void cmdSetConformanceLevel(Pars pars);
    void emitLineFeed();
    // The current attribute reduced to its background: what erased and inserted cells carry.
    Attribute eraseAttr() const;
    CharData eraseCell() const;
    void resetBufferLine(int64_t y, bool clearImages, std::optional<BidiPresentationState> bidiState);
    void setLineRenderMode(BufferLine::RenderLineMode mode);
    void setMode(int64_t mode, ByteSpan collect);
    void resetMode(int64_t mode, ByteSpan collect);
    void cmdDecRqm(Pars pars, bool decMode);
    void cmdSoftReset();
    void softReset() { cmdSoftReset(); }
    void setCursorStyle(CursorStyle style);
    const Attribute& currentAttribute() const { return curAttr; }
    // The translation table saved with the cursor of each screen.
    const CharSets::TranslationTable* savedCharsetNormal = nullptr;
    const CharSets::TranslationTable* savedCharsetAlt = nullptr;

    // --- Reports and titles

    // A DCS payload kept only while it stays within `limit` bytes; absent once it outgrew it.
    struct BoundedDcsPayload {
        int64_t limit = 0;
        std::optional<Bytes> bytes;
    };
    // The handler of one DECRQSS request.
    class DECRQSS;
    // The text the version report names this terminal by.
    static std::string xtVersionIdentity(const std::optional<std::string>& tag,
                                         const std::optional<std::string>& branch,
                                         const std::optional<std::string>& version);
    void setTitle(const std::string& text);
    void setIconTitle(const std::string& text);

    // --- Host operations: mouse, focus, size, scrollback, cursor, synchronized output

    static bool sendsModifiers(MouseMode mode) { return mode != MouseMode::off && mode != MouseMode::x10; }
    static bool sendMotionEvent(MouseMode mode) { return mode == MouseMode::anyEvent; }
    // Every assignment tells the delegate.
    void setMouseMode(MouseMode mode);
    int64_t encodeButton(int64_t button, bool release, bool shift, bool meta, bool control) const;
    // x and y are 0-based cells, pixelX and pixelY pixels; none may be negative.
    void sendEvent(int64_t buttonFlags, int64_t x, int64_t y) { sendEvent(buttonFlags, x, y, x, y); }
    void sendEvent(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY);
    void sendMotion(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY) {
        sendEvent(buttonFlags + 32, x, y, pixelX, pixelY);
    }
    static void encodeMouseUtf(Bytes& data, int64_t ch);
    void setTerminalFocus(bool focused);
    void sendFocusReport();
    std::pair<int64_t, int64_t> getDims() const { return {cols, rows}; }
    void resize(int64_t newCols, int64_t newRows);
    void clearScrollback();
    void changeScrollback(std::optional<int64_t> lines);
    void changeHistorySize(std::optional<int64_t> lines) { changeScrollback(lines); }
    void showCursor();
    void hideCursor();
    void refresh(int64_t startRow, int64_t endRow);
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);
    // Synchronized output ends by itself `synchronizedOutputTimeoutSeconds` after its latest start, on
    // this executor (none: it waits for the program or a resize to end it).
    void setExecutor(std::shared_ptr<Executor> scheduler) { executor = std::move(scheduler); }
    void scheduleSynchronizedOutputTimeout();
    void endSynchronizedOutput();

    // --- Column scrolling, insertion and deletion

    void columnIndex(bool back);
    void columnScroll(bool back, int64_t at);
    void insertColumns(Pars pars);

    // --- Rectangular areas

    // 0-based inclusive screen rows and columns.
    struct Rectangle {
        int64_t top = 0;
        int64_t left = 0;
        int64_t bottom = 0;
        int64_t right = 0;
    };
    // From 1-based Pt, Pl, Pb, Pr; absent when the rectangle is empty.
    std::optional<Rectangle> getRectangleFromRequest(Pars request) const;
    void cmdDECERA(Pars pars);
    void cmdSelectiveEraseRectangularArea(Pars pars);

    // --- Selections: registered services are held weakly and follow rows that move in place.

    void registerSelection(const std::shared_ptr<SelectionService>& selection);
    void selectionsAdjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines);
    void selectionsInvalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right);

    // --- Links: OSC 8 hyperlinks, and URLs and paths recognised in the text of the active buffer.

    using LinkMatch = Ondrel::LinkMatch;
    // Characters of joined rows that one lookup examines at most, and the regular-expression engine's
    // time limit (its steps are roughly milliseconds): a crafted line cannot stall the pointer.
    static constexpr int64_t implicitLinkCharacterLimit = 4096;
    static constexpr int32_t implicitLinkRegexTimeLimit = 25;
    std::optional<std::string> link(const LinkLookupLocation& at, LinkLookupMode mode);
    std::optional<LinkMatch> linkMatch(const LinkLookupLocation& at, LinkLookupMode mode);
    // The steps of `linkMatch`, for a view that keeps the match under the pointer.
    std::optional<Position> resolveLinkLocation(const LinkLookupLocation& location, Buffer& in) const;
    std::optional<LinkMatch> explicitLinkMatch(const Position& at, Buffer& in) const;
    std::optional<LinkMatch> implicitLinkMatch(const Position& at, Buffer& in) const;

    // --- Shell integration (OSC 133): prompt, input and output regions, and Enter in the user's bytes.

    // The host's way to send what the user typed: scanned for a submitted command, then sent unchanged.
    void sendUserInput(ByteSpan data);
    // True when the bytes hold a submission (Enter outside a bracketed paste); the scan's state carries
    // over between calls. A host with its own send path runs this and applies the same state change.
    bool scanUserInputForSubmission(ByteSpan data);
    void resetUserInputScanner();
    // Run after every line feed and index.
    void finishSemanticLineAdvance(bool movedToNextLine);
    void clearEchoedEnterContinuationBeforeOutput();
    void markCurrentSemanticPrompt(SemanticPromptKind kind);
    std::optional<SemanticContent> semanticContent(const Position& at);
    std::vector<Buffer::SemanticPromptAnchor> semanticPromptMarks(int64_t at) { return buffer->semanticPromptMarks(at); }
    std::optional<SemanticPromptKind> semanticRowKind(int64_t at) { return buffer->semanticRowKind(at); }
    std::optional<Position> activeSemanticPromptOrigin() { return buffer->activeSemanticPromptOrigin(); }
    BufferLineRef bufferLine(int64_t atRow);
    // Where a row remembered earlier now is; absent once the ring recycled it for other content.
    std::optional<int64_t> semanticRow(const BufferLine& forLineIdentity, uint64_t recycleGeneration);
    SemanticPromptClickMode semanticPromptClickMode() const { return buffer->semanticClickMode; }

    // --- Clicks inside a shell prompt, moving the shell's cursor.

    SemanticPromptClickBehavior semanticPromptClickBehavior = SemanticPromptClickBehavior::enabled();
    // The cheap test when the button goes up: true means hold the click back for the next call.
    bool mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                       const SemanticPromptPointerSnapshot& snapshot);
    bool handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers,
                                   const SemanticPromptPointerSnapshot& snapshot);
    // True when the click became bytes for the shell (it is consumed).
    bool handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers);

    // --- State. Groups belong to the behaviour that reads and writes them.

    int64_t cols = 80;
    int64_t rows = 25;
    int64_t tabStopWidth = 8;
    TerminalOptions options;
    std::vector<std::weak_ptr<SelectionService>> selections;

    std::shared_ptr<Buffer> normalBuffer;
    std::shared_ptr<Buffer> altBuffer;
    std::shared_ptr<Buffer> buffer;

    double synchronizedOutputTimeoutSeconds = 1.0;
    bool synchronizedOutputActive = false;
    bool applicationKeypad = false;
    bool applicationCursor = false;
    bool reverseColors = false;
    KeyboardModeState keyboardModeNormal;
    KeyboardModeState keyboardModeAlt;
    bool sendFocus = false;
    BidiPresentationState currentBidiState;
    bool bidiArrowKeySwap = false;
    std::map<int64_t, bool> savedBidiPrivateModes;
    bool cursorHidden = false;
    bool originMode = false;
    // Insert mode, left/right margin mode and autowrap live in one place that both buffers read.
    bool insertMode() const { return writeModes->insertMode; }
    void setInsertMode(bool on) { writeModes->insertMode = on; }
    bool marginMode() const { return writeModes->marginMode; }
    void setMarginMode(bool on) { writeModes->marginMode = on; }
    bool wraparound() const { return writeModes->wraparound; }
    void setWraparound(bool on) { writeModes->wraparound = on; }
    bool bracketedPasteMode = false;
    // The active translation table (a copy of gCharsets[gLevel]); null for plain ASCII.
    const CharSets::TranslationTable* charset = nullptr;
    std::array<const CharSets::TranslationTable*, 4> gCharsets{};
    int64_t gcharset = 0;
    bool reverseWraparound = false;
    std::weak_ptr<TerminalDelegate> tdel;
    Attribute curAttr{};

    struct ClusterHash {
        size_t operator()(const GraphemeCluster& cluster) const noexcept {
            return std::hash<std::u32string_view>{}(cluster);
        }
    };
    std::unordered_map<GraphemeCluster, int32_t, ClusterHash> charToIndexMap;
    std::unordered_map<int32_t, GraphemeCluster> indexToCharMap;
    int32_t lastCharIndex = firstGraphemeIndex;
    // The maps keep only clusters that some cell holds: they are collected once they reach the size the
    // last collection set, at least this.
    static constexpr int64_t minimumGraphemeEntries = 4096;
    uint8_t gLevel = 0;
    bool cursorBlink = false;
    bool allow80To132 = false;

    int64_t refreshStart = std::numeric_limits<int64_t>::max();
    int64_t refreshEnd = -1;
    int64_t scrollInvariantRefreshStart = std::numeric_limits<int64_t>::max();
    int64_t scrollInvariantRefreshEnd = -1;
    bool userScrolling = false;
    bool lineFeedMode = false;
    bool smoothScroll = false;

    ColorList installedColors;
    ColorList defaultAnsiColors;
    ColorList ansiColors;
    CC cc;
    std::optional<std::string> hostCurrentDirectory;
    std::optional<std::string> hostCurrentDocument;
    MouseProtocolEncoding mouseProtocol = MouseProtocolEncoding::x10;
    bool settingFgColor = false;
    bool settingBgColor = false;
    bool settingCursorColor = false;
    bool reportedFocusState = true;
    MouseMode mouseMode = MouseMode::off;
    bool mouseShiftCapture = false;
    bool xtermTitleSetUtf = false;
    bool xtermTitleSetHex = false;
    bool xtermTitleQueryUtf = false;
    bool xtermTitleQueryHex = false;
    TerminalConformance conformance = TerminalConformance::vt500;
    ReadingBuffer readingBuffer;
    SemanticScanState semanticScanState = SemanticScanState::ground;
    bool semanticScanInPaste = false;
    Bytes semanticScanParams;
    std::optional<ActiveHyperlink> activeHyperlink;
    std::unordered_set<uint16_t> payloadCodes;
    BufferLineRef blankLine;
    std::string terminalTitle;
    std::string iconTitle;
    std::vector<std::string> terminalTitleStack;
    std::vector<std::string> terminalIconStack;

private:
    int64_t graphemeCollectionAt = minimumGraphemeEntries;
    // Ids taken, and rows holding links dropped from the ring, since the last collection.
    int64_t payloadTurnover = 0;
    int64_t payloadTurnoverBudget = minimumPayloadTurnover;
    // Shared with every buffer this terminal makes; autowrap is switched on by `setup`.
    std::shared_ptr<WriteModes> writeModes = std::make_shared<WriteModes>();
    std::shared_ptr<TerminalKittyGraphics> kittyGraphicsBinding;
    std::shared_ptr<Executor> executor;
    std::shared_ptr<DelayedTask> synchronizedOutputTimeoutItem;
    // Calls `f` with the delegate when one is attached.
    template <typename F>
    void withDelegate(F&& f) {
        if (auto delegate = tdel.lock()) f(*delegate);
    }

    std::shared_ptr<Buffer> makeBuffer(int64_t bufferCols, int64_t bufferRows, std::optional<int64_t> scrollback);
    void bindScroll(Buffer& target);
    void fillWithBlankLines(Buffer& target, int64_t count, const Attribute& attribute);
    void setXtermTitleModes(Pars pars, bool value);
    void notifyMouseModeChanged();
    void registerGraphicsDcsHandlers(EscapeSequenceParser& target);
    void cmdCharAttributes(Pars pars);
    void hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count);
    void hardenBidiLineShiftBoundaries(int64_t firstChangedRow, std::optional<int64_t> firstMovedRow, int64_t lastRow);
    // Moves the margin cells of rows top..bottom by one row: up (the bottom row is filled) or down.
    void shiftMarginCells(int64_t top, int64_t bottom, bool up, const CharData& fill);
    void applyBidiChange(const std::vector<BidiStateProperty>& properties);
    void enterAltScreen();
    void leaveAltScreen(bool clear);
    void setDecMode(int64_t mode, bool value);
    void switchColumns(int64_t newCols);
    int64_t decModeStatus(int64_t mode);
    int64_t ansiModeStatus(int64_t mode);

    void registerReportDcsHandlers(EscapeSequenceParser& target);
    // Interns a payload, collecting first when due and once more when the shared table is full.
    std::optional<TinyAtom> internPayload(const std::any& value);
    void releaseUnusedPayloads();
    int32_t nextGraphemeIndex();
    void collectGraphemes();
    void notePayloadTurnover();
    static bool lineHoldsPayload(const BufferLine& line);
    void popTitle(std::vector<std::string>& stack, bool icon);
    int64_t columnShiftRight() const;
    void forEachRectangleCell(const Rectangle& area, const std::function<void(BufferLine&, int64_t)>& body);
    // Shifts the cells `from` ... the right edge of every scroll-region row by `by` columns (right when
    // positive), filling the vacated cells with `fill`.
    void shiftRegionColumns(int64_t from, int64_t by, bool unwrap, const CharData& fill);
    void windowReport(TerminalDelegate& delegate, const WindowManipulationCommand& command,
                      const std::string& fallback);

    void sendBytes(const Bytes& reply);
    template <typename T>
    void appendResponseItem(Bytes& reply, const T& item) {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, Bytes>) {
            reply.insert(reply.end(), item.begin(), item.end());
        } else if constexpr (std::is_same_v<D, ByteSpan> || std::is_same_v<D, std::span<uint8_t>>) {
            reply.insert(reply.end(), item.begin(), item.end());
        } else if constexpr (std::is_same_v<D, uint8_t>) {
            reply.push_back(item);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            std::string_view text(item);
            reply.insert(reply.end(), text.begin(), text.end());
        } else {
            logUnsupportedResponseItem(describeResponseItem(item));
        }
    }
    template <typename T>
    static std::string describeResponseItem(const T& item) {
        if constexpr (std::is_arithmetic_v<T>) {
            return std::to_string(item);
        } else {
            return typeid(T).name();
        }
    }
    void logUnsupportedResponseItem(const std::string& description) const;

    // Print path pieces.
    void printGeneral(ByteSpan data);
    void printScalar(char32_t scalar, int64_t width);
    // The cell code of a cluster of one scalar.
    int32_t scalarCode(char32_t scalar) {
        return scalar < 0x10000 ? static_cast<int32_t>(scalar) : code(GraphemeCluster(1, scalar));
    }
    // Whether the cluster the cell holds ends in a zero width joiner, read without copying it.
    bool endsWithJoiner(int32_t cellCode) const;
    // Whether the cell holds one flag half and nothing else.
    bool isLoneFlagHalf(int32_t cellCode) const;
    void attachToTarget(char32_t scalar, int64_t width, int64_t targetY, int64_t targetX);
    void insertNewCell(int32_t cellCode, int64_t width);
    const Buffer::PayloadResolver& hyperlinkResolver() const { return resolver_; }

    // A dispatch route whose command is carried out elsewhere but not here yet: the sequence is logged
    // through its table's fallback, as any unknown one.
    void pendingCsi(uint8_t final, Pars pars, ByteSpan collect) { csiHandlerFallback(pars, collect, final); }
    void pendingEsc(ByteSpan collect, uint8_t final) { escHandlerFallback(collect, final); }
    void pendingOsc(int64_t code) { oscHandlerFallback(code); }
    void pendingExecute() { executeHandlerFallback(); }

    std::shared_ptr<Terminal* const> handle_;
    Color _foregroundColor;
    Color _backgroundColor;
    std::optional<Color> _cursorColor;
    EscapeSequenceParser parser;
    Buffer::PayloadResolver resolver_;
};

}  // namespace Ondrel
