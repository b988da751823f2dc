// Construction, setup, the switch between the normal and alternate screens, the palette, the parser
// wiring and the read accessors of the terminal.

#include "Ondrel/Terminal.h"

#include <algorithm>
#include <cstdio>

namespace Ondrel {

namespace {

// The process-wide colour sets are shared objects; a terminal keeps its own copies so that changing one
// of its palette entries can never reach another terminal.
ColorList copyColors(const ColorList& colors) {
    ColorList copies;
    copies.reserve(colors.size());
    for (const auto& color : colors) copies.push_back(std::make_shared<Color>(*color));
    return copies;
}

}  // namespace

// Both buffers start at a provisional 80 by 25, and setup then resizes them to the size in the
// options. The parameter has been moved from by the time the parser is built, hence this->options.
Terminal::Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options)
    : options(std::move(options)),
      tdel(std::move(delegate)),
      handle_(std::make_shared<Terminal* const>(this)),
      _foregroundColor(*Color::defaultForeground()),
      _backgroundColor(*Color::defaultBackground()),
      parser(this->options.maximumOscBytes, maximumApcBytes) {
    resolver_ = [this] { return resolveActiveHyperlink(); };
    installedColors = copyColors(Color::terminalAppColors());
    defaultAnsiColors = Color::generatePalette(this->options.ansi256PaletteStrategy, installedColors,
                                               _backgroundColor, _foregroundColor);
    ansiColors = defaultAnsiColors;

    // Must be set before the buffers are made, because makeBuffer passes it to them.
    currentBidiState = this->options.initialBidiState;
    bidiArrowKeySwap = this->options.initialBidiArrowKeySwap;
    blankLine = BufferLine::make(0);

    normalBuffer = makeBuffer(80, 25, this->options.scrollback);
    fillWithBlankLines(*normalBuffer, 25, Attribute{});
    // Gets no scrollback and no lines yet; activateAltBuffer fills it if it is still empty when
    // shown.
    altBuffer = makeBuffer(80, 25, std::nullopt);
    buffer = normalBuffer;
    cc.send8bit = false;

    configureParser(parser);
    normalBuffer->setupTabStops(-1, tabStopWidth);
    altBuffer->setupTabStops(-1, tabStopWidth);
    setup(false);
}

Terminal::~Terminal() {
    // The atoms are process-wide; the cells that referred to them die with this terminal.
    if (!payloadCodes.empty()) TinyAtom::release(payloadCodes);
}

// Gives every buffer it makes the shared write modes and the scroll callback. A buffer constructed
// directly would have neither.
std::shared_ptr<Buffer> Terminal::makeBuffer(int64_t bufferCols, int64_t bufferRows,
                                             std::optional<int64_t> scrollback) {
    auto created = std::make_shared<Buffer>(bufferCols, bufferRows, tabStopWidth, scrollback, currentBidiState);
    created->shareModes(writeModes);
    bindScroll(*created);
    return created;
}

// Buffers are shared and can outlive the terminal, so the callback holds a weak handle rather than
// a plain pointer. Once the terminal is gone the lock fails and scrolling does nothing.
void Terminal::bindScroll(Buffer& target) {
    std::weak_ptr<Terminal* const> weak = handle_;
    target.scroll = [weak](bool isWrapped) {
        if (auto self = weak.lock()) (*self)->scroll(isWrapped);
    };
}

void Terminal::fillWithBlankLines(Buffer& target, int64_t count, const Attribute& attribute) {
    // A buffer that already has lines keeps them.
    if (!target.lines().isEmpty()) return;
    for (int64_t i = 0; i < count; i++) target.lines().push(target.getBlankLine(attribute, false));
}

// Brings the modes back to their defaults, for a new terminal and for a reset alike. The first
// time it resizes the existing buffers; a reset replaces the normal one.
void Terminal::setup(bool isReset) {
    cols = std::max(options.cols, MINIMUM_COLS);
    rows = std::max(options.rows, MINIMUM_ROWS);

    if (isReset) {
        // This order matters: activation compares the current buffer with normalBuffer, so the new
        // one must already be in place. The other way round, a reset on the normal screen would
        // leave the discarded buffer active.
        resetNormalBuffer();
        activateNormalBuffer(false);
        resetSemanticPromptState(true);
    } else {
        normalBuffer->resize(cols, rows);
        altBuffer->resize(cols, rows);
    }

    cursorHidden = false;
    applicationKeypad = false;
    applicationCursor = false;
    // Dropping reverse video changes the look of every cell, so all visible rows are marked for
    // redrawing and the delegate is told.
    if (reverseColors) {
        reverseColors = false;
        refreshStart = 0;
        refreshEnd = rows;
        scrollInvariantRefreshStart = buffer->yDisp();
        scrollInvariantRefreshEnd = buffer->yDisp() + rows;
        withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
    }

    originMode = false;
    setMarginMode(false);
    setInsertMode(false);
    setWraparound(true);
    bracketedPasteMode = false;

    keyboardModeNormal = KeyboardModeState{};
    keyboardModeAlt = KeyboardModeState{};

    // The sets are emptied first, so charset picks up the cleared first entry.
    gCharsets = {};
    charset = gCharsets[0];
    gcharset = 0;
    gLevel = 0;

    curAttr = Attribute{};

    mouseMode = MouseMode::off;
    notifyMouseModeChanged();
    mouseShiftCapture = false;

    // Limits are zero-based and inclusive: a terminal of 80 by 25 gets rows 0 to 24 and columns 0
    // to 79.
    buffer->setScrollTop(0);
    buffer->setScrollBottom(rows - 1);
    buffer->setMarginLeft(0);
    buffer->setMarginRight(cols - 1);

    cc.send8bit = false;
    conformance = TerminalConformance::vt500;
    allow80To132 = false;
    xtermTitleSetUtf = false;
    xtermTitleSetHex = false;
    xtermTitleQueryUtf = false;
    xtermTitleQueryHex = false;
    activeHyperlink.reset();
    cursorBlink = false;
    hostCurrentDirectory.reset();
    lineFeedMode = options.convertEol;
}

void Terminal::notifyMouseModeChanged() {
    withDelegate([&](TerminalDelegate& d) { d.mouseModeChanged(*this); });
}

// The old scrollback goes with the old buffer. The active buffer pointer is not touched here, so
// the caller has to activate the new buffer afterwards.
void Terminal::resetNormalBuffer() {
    normalBuffer = makeBuffer(cols, rows, options.scrollback);
    fillWithBlankLines(*normalBuffer, rows, Attribute{});
    normalBuffer->setupTabStops(-1, tabStopWidth);
}

// The cursor position carries over from the alternate screen and is read before that screen may be
// cleared. Nothing happens when the normal screen is already active.
void Terminal::activateNormalBuffer(bool clearAlt) {
    if (buffer == normalBuffer) return;
    semanticNoteAlternateScreenSwitch();
    normalBuffer->setX(altBuffer->x());
    normalBuffer->setY(altBuffer->y());
    if (clearAlt) {
        clearKittyImages(*altBuffer, true);
        altBuffer->clear();
    }
    buffer = normalBuffer;
}

// The attribute matters only when the alternate buffer has no lines; an already filled one keeps
// its contents. Its images are cleared either way.
void Terminal::activateAltBuffer(std::optional<Attribute> fillAttr) {
    if (buffer == altBuffer) return;
    semanticNoteAlternateScreenSwitch();
    altBuffer->setX(normalBuffer->x());
    altBuffer->setY(normalBuffer->y());
    fillWithBlankLines(*altBuffer, rows, fillAttr.value_or(Attribute{}));
    buffer = altBuffer;
    clearKittyImages(*altBuffer, true);
}

// Resizing can move the cursor row, so the saved row is kept at the same distance from it. With
// the cursor at 20 and the saved row at 15, a resize that puts the cursor at 10 puts the saved row
// at 5.
void Terminal::resizeBuffers(int64_t newColumns, int64_t newRows) {
    int64_t d = normalBuffer->savedY - normalBuffer->y();
    normalBuffer->resize(newColumns, newRows);
    normalBuffer->savedY = normalBuffer->y() + d;
    altBuffer->resize(newColumns, newRows);
}

// Takes exactly 16 colours and ignores a list of any other length. The delegate is not told.
void Terminal::installPalette(const ColorList& colors) {
    if (colors.size() != 16) return;
    installedColors = colors;
    rebuildAnsiPalette(false);
}

// Entries changed one by one in ansiColors are lost here, as the whole list is replaced by the
// newly generated defaults.
void Terminal::rebuildAnsiPalette(bool notifyDelegate) {
    defaultAnsiColors = Color::generatePalette(options.ansi256PaletteStrategy, installedColors, _backgroundColor,
                                               _foregroundColor);
    ansiColors = defaultAnsiColors;
    if (notifyDelegate) withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
}

// The delegate may set the colour again from inside its callback. The flag makes such a nested
// call store its value and return, which prevents endless recursion, and the outer call then
// rebuilds the palette from the latest colour.
void Terminal::setForegroundColor(const Color& color) {
    _foregroundColor = color;
    if (settingFgColor) return;
    settingFgColor = true;
    withDelegate([&](TerminalDelegate& d) { d.setForegroundColor(*this, _foregroundColor); });
    settingFgColor = false;
    if (options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) rebuildAnsiPalette(true);
}

void Terminal::setBackgroundColor(const Color& color) {
    _backgroundColor = color;
    if (settingBgColor) return;
    settingBgColor = true;
    withDelegate([&](TerminalDelegate& d) { d.setBackgroundColor(*this, _backgroundColor); });
    settingBgColor = false;
    // Strategies other than xterm are regenerated when the background or foreground changes.
    if (options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) rebuildAnsiPalette(true);
}

// Guarded against nested calls like the other two, but the palette does not depend on the cursor
// colour, so nothing is rebuilt. An empty value is passed on to the delegate as it is.
void Terminal::setCursorColor(std::optional<Color> color) {
    _cursorColor = std::move(color);
    if (settingCursorColor) return;
    settingCursorColor = true;
    withDelegate([&](TerminalDelegate& d) { d.setCursorColor(*this, _cursorColor); });
    settingCursorColor = false;
}

// Replaces any handler already registered for the code.
void Terminal::registerOscHandler(int64_t code, std::function<void(ByteSpan)> handler) {
    parser.oscHandlers[code] = std::move(handler);
}

// ---------------------------------------------------------------------------------------------------------
// Parser wiring

namespace {

// A byte as the character of the same scalar value, as the log lines show final bytes.
std::string byteAsCharacter(uint8_t byte) {
    // Bytes above 0x7F take two bytes in UTF-8, so 0xE9 is written as C3 A9.
    std::string text;
    CharData::appendUtf8(text, byte);
    return text;
}

template <typename Range>
std::string decimalList(const Range& values) {
    // The bytes 0x3F and 0x31 come out as "[63, 49]", and an empty range as "[]".
    std::string text = "[";
    bool first = true;
    for (auto value : values) {
        if (!first) text += ", ";
        first = false;
        text += std::to_string(static_cast<int64_t>(value));
    }
    text += "]";
    return text;
}

}  // namespace

// Known sequences go to the print, execute and dispatch methods, and the fallbacks only log. The
// handlers hold a plain pointer to this terminal, so a parser set up here must not be used after
// the terminal is gone.
void Terminal::configureParser(EscapeSequenceParser& target) {
    Terminal* self = this;
    target.printHandler = [self](ByteSpan data) { self->handlePrint(data); };
    // Drops bytes held back from earlier input, so they cannot join the text printed next.
    target.printStateReset = [self] {
        self->readingBuffer.putbackBuffer.clear();
        self->readingBuffer.idx = 0;
    };
    target.errorHandler = [self](ParsingState state) {
        self->log("Ondrel: Parsing error, state: Ondrel.ParsingState");
        // Handing back the same state leaves the parser's course unchanged.
        return state;
    };
    target.executeHandler = [self](uint8_t code) { self->dispatchExecute(code); };
    target.escHandler = [self](ByteSpan collect, uint8_t code) { self->dispatchEsc(collect, code); };
    target.csiHandler = [self](uint8_t code, Pars pars, ByteSpan collect) { self->dispatchCsi(code, pars, collect); };
    target.oscHandler = [self](int64_t code, ByteSpan data) { self->dispatchOsc(code, data); };
    target.kittyGraphicsHandler = [self](ByteSpan payload) { self->handleKittyGraphics(payload); };
    target.csiHandlerFallback = [self](Pars pars, ByteSpan collect, uint8_t code) {
        self->csiHandlerFallback(pars, collect, code);
    };
    target.escHandlerFallback = [self](ByteSpan collect, uint8_t code) { self->escHandlerFallback(collect, code); };
    // The payload is dropped; only the code reaches the log.
    target.oscHandlerFallback = [self](int64_t code, ByteSpan) { self->oscHandlerFallback(code); };
    target.apcHandlerFallback = [self](uint8_t first, ByteSpan) { self->apcHandlerFallback(first); };
    target.infoLog = [self](std::string_view message) { self->log(message); };
    registerGraphicsDcsHandlers(target);
    registerReportDcsHandlers(target);
}

void Terminal::csiHandlerFallback(Pars pars, ByteSpan collect, uint8_t code) {
    // Tested first, so that no text is built when logging is silenced.
    if (silentLog) return;
    log("Ondrel: Unknown CSI Code (collect=" + decimalList(collect) + " code=" + byteAsCharacter(code) +
        " pars=" + decimalList(pars) + ")");
}

void Terminal::escHandlerFallback(ByteSpan collect, uint8_t code) {
    if (silentLog) return;
    log("Ondrel: Unknown ESC Code: ESC + " + byteAsCharacter(code) + " txt=" + decimalList(collect));
}

void Terminal::executeHandlerFallback() { log("Ondrel: Unknown EXECUTE code"); }

void Terminal::oscHandlerFallback(int64_t code) {
    if (silentLog) return;
    log("Ondrel: Unknown OSC code: " + std::to_string(code));
}

void Terminal::apcHandlerFallback(uint8_t first) {
    if (silentLog) return;
    log("Ondrel: Unknown APC code: " + byteAsCharacter(first));
}

// ---------------------------------------------------------------------------------------------------------
// Read accessors

BufferLineRef Terminal::getLine(int64_t row) {
    if (row < 0 || row >= rows) return nullptr;
    int64_t index = row + buffer->yDisp();
    if (index >= buffer->lines().count()) return nullptr;
    return buffer->lines()[index];
}

// Here rows are numbered from linesTop: when that is 40, row 45 is index 5, and rows below 40 give
// null.
BufferLineRef Terminal::getScrollInvariantLine(int64_t row) {
    int64_t top = buffer->linesTop;
    if (row < top || row >= top + buffer->lines().count()) return nullptr;
    return buffer->lines()[row - top];
}

std::optional<CharData> Terminal::getCharData(int64_t col, int64_t row) {
    if (col < 0 || col >= cols) return std::nullopt;
    BufferLineRef line = getLine(row);
    if (!line || line->count() == 0) return std::nullopt;
    // A line can be shorter than the terminal is wide, and columns past its end read its last
    // cell: column 90 of an 80-cell line gives cell 79.
    return (*line)[std::min(col, line->count() - 1)];
}

std::optional<GraphemeCluster> Terminal::getCharacter(int64_t col, int64_t row) {
    auto cell = getCharData(col, row);
    if (!cell) return std::nullopt;
    return character(cell->code);
}

// Appends every scalar of the cluster, so combining marks stay with their base character.
std::string Terminal::getCharacterText(const CharData& cell) const {
    std::string text;
    for (char32_t scalar : character(cell.code)) CharData::appendUtf8(text, scalar);
    return text;
}

BufferLine::CharacterProvider Terminal::characterProvider() const {
    // The provider captures this terminal by pointer and must not outlive it.
    return [this](const CharData& cell) { return getCharacterText(cell); };
}

}  // namespace Ondrel
