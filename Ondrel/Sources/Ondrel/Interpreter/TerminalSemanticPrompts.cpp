// Shell integration through OSC 133: the shell announces where its prompt starts, where the user's input
// begins and where a command's output starts; the terminal stamps every printed cell with that content,
// groups a prompt with the rows it continues on, and watches the user's own bytes for Enter so that it
// knows when a command was submitted before the shell says so.

#include <string_view>

#include <unicode/utf8.h>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

// The defaults are what a sequence without options means: an initial prompt with no click handling
// and ordinary cursor keys.
struct SemanticPromptOptions {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    std::optional<SemanticPromptClickMode> clickEvents;
    std::optional<SemanticPromptCursorClickMode> cursorClick;
    bool specialKey = false;
};

// U8_NEXT advances the index itself and sets c negative on an ill-formed sequence, which is why
// the loop has no increment.
bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Returns at least one field, even for empty text, so callers may read fields[0] and skip past it
// without a check. Empty fields are kept: "A;;k=s" gives "A", "" and "k=s". The views point into
// the text and must not outlive it.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(';', start);
        fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// Absent when a known key carries a value it does not define: then the whole sequence is ignored.
std::optional<SemanticPromptOptions> parseSemanticPromptOptions(std::span<const std::string_view> fields) {
    // Fields without an equals sign and unknown keys are skipped, so a sequence with newer options
    // still works. When a key is repeated, the last value wins.
    SemanticPromptOptions options;
    for (std::string_view field : fields) {
        const size_t equals = field.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (key == "k") {
            if (value == "i") options.kind = SemanticPromptKind::initial;
            else if (value == "r") options.kind = SemanticPromptKind::right;
            else if (value == "c") options.kind = SemanticPromptKind::continuation;
            else if (value == "s") options.kind = SemanticPromptKind::secondary;
            else return std::nullopt;
        } else if (key == "cl") {
            if (value == "line") options.cursorClick = SemanticPromptCursorClickMode::line;
            else if (value == "m") options.cursorClick = SemanticPromptCursorClickMode::multiple;
            else if (value == "v") options.cursorClick = SemanticPromptCursorClickMode::conservativeVertical;
            else if (value == "w") options.cursorClick = SemanticPromptCursorClickMode::smartVertical;
            else return std::nullopt;
        } else if (key == "click_events") {
            // A value of 0 drops an earlier request in the same sequence, which lets a cl option
            // take effect in takeClickSettings.
            if (value == "0") options.clickEvents.reset();
            else if (value == "1") options.clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            else if (value == "2") options.clickEvents = SemanticPromptClickMode::clickEventsRelative();
            else return std::nullopt;
        } else if (key == "special_key") {
            if (value == "0") options.specialKey = false;
            else if (value == "1") options.specialKey = true;
            else return std::nullopt;
        }
    }
    return options;
}

// Click events win over cursor keys when both are given. Settings are replaced as a whole, so
// options the sequence leaves out do not carry over from the previous prompt.
void takeClickSettings(Buffer& b, const SemanticPromptOptions& options) {
    if (options.clickEvents) {
        b.semanticClickMode = *options.clickEvents;
    } else if (options.cursorClick) {
        b.semanticClickMode = SemanticPromptClickMode::cursorKeys(*options.cursorClick);
    } else {
        b.semanticClickMode = SemanticPromptClickMode::none();
    }
    b.semanticUsesSpecialCursorKeys = options.specialKey;
}

void clearHardContinuation(Buffer& b, int64_t row) {
    if (row < 0 || row >= b.lines().count()) return;
    b.lines()[row]->setSemanticHardContinuationGroup(std::nullopt);
}

// The Kitty keyboard protocol's Enter: key 13, pressed or repeated with any modifiers, not released.
bool isKittyEnter(std::string_view params) {
    // The key field may carry alternate codes after a colon, so only the part before it is
    // compared. The event type follows the colon in the second field: "13;1:3" is a release and
    // gives false, while "13", "13;5" and "13;1:2" give true.
    const auto fields = splitFields(params);
    const std::string_view key = fields[0].substr(0, fields[0].find(':'));
    if (key != "13") return false;
    if (fields.size() < 2) return true;
    const std::string_view modifiers = fields[1];
    const size_t colon = modifiers.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view rest = modifiers.substr(colon + 1);
    return rest.substr(0, rest.find(':')) != "3";
}

// The CSI parameter bytes as text, invalid UTF-8 replaced; only ASCII comparisons are made on it.
std::string parameterText(const Terminal::Bytes& params) {
    std::string text;
    const auto* bytes = params.data();
    const int32_t length = static_cast<int32_t>(params.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        const int32_t start = i;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            text += "\xEF\xBF\xBD";
        } else {
            text.append(reinterpret_cast<const char*>(bytes + start), size_t(i - start));
        }
    }
    return text;
}

// Reports true only for Enter. The bracketed paste markers 200 and 201 just switch the flag that
// makes scanUserInputForSubmission take line breaks as pasted text.
bool interpretSemanticCSI(Terminal& t, uint8_t final) {
    const std::string text = parameterText(t.semanticScanParams);
    if (final == 'u') return isKittyEnter(text);
    if (final == '~') {
        if (text == "200") t.semanticScanInPaste = true;
        if (text == "201") t.semanticScanInPaste = false;
    }
    return false;
}

// Bounds what an unfinished sequence can store. Bytes beyond it are dropped without leaving the
// CSI state, so the final byte still ends the sequence.
constexpr size_t maximumScanParams = 32;

} // namespace

// Takes the command letter and its options, such as "A;k=s;cl=m". Everything is checked before the
// buffer is touched, so a malformed sequence changes nothing. The alternate screen is ignored,
// since full-screen programs have no prompt groups.
void Terminal::oscSemanticPrompt(ByteSpan data) {
    if (isCurrentBufferAlternate()) return;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (text.empty() || !isValidUtf8(text)) return;
    const auto fields = splitFields(text);
    const auto options = parseSemanticPromptOptions(std::span(fields).subspan(1));
    if (!options) return;
    const std::string_view command = fields[0];
    if (command.size() != 1) return;

    Buffer& b = *buffer;
    // Starts a new line only if the cursor is not at the start of one, so a prompt does not
    // continue output that lacked a final newline, and no blank row appears when it had one. With
    // margins on, the left margin is the line's start.
    auto freshLine = [&] {
        const int64_t lineStart = marginMode() ? b.marginLeft() : 0;
        if (b.x() == lineStart) return;
        cmdCarriageReturn();
        cmdLineFeedBasic();
    };
    const SemanticPromptKind kind = options->kind;
    switch (command[0]) {
    case 'A':
    case 'N': {
        // A right prompt shares the row with the main one, so it only gets a mark: no fresh line,
        // no new group, and the content being stamped stays as it was.
        if (kind == SemanticPromptKind::right) {
            markCurrentSemanticPrompt(kind);
            return;
        }
        freshLine();
        // A continuation prompt stamps its cells as prompt but neither opens a group nor leaves a
        // mark.
        if (kind == SemanticPromptKind::continuation) {
            b.semanticContent = SemanticContent::prompt(kind);
            b.semanticInput = SemanticInputState::prompt;
            return;
        }
        // Has to be read after freshLine, which may have moved the cursor to another row.
        const int64_t origin = b.y() + b.yBase();
        bool opensGroup = true;
        // A secondary prompt joins the group that is already there and opens one only when no
        // prompt start is known. With N the condition fails, so N opens a new group for it.
        if (command[0] == 'A' && kind == SemanticPromptKind::secondary) {
            opensGroup = !b.semanticPromptStartRow();
        } else if (command[0] == 'A' && b.canReuseSemanticGroup(origin)) {
            // The shell redraws its prompt where the group began.
            opensGroup = false;
            takeClickSettings(b, *options);
        }
        if (opensGroup) {
            b.beginSemanticPromptGroup(origin);
            // The first row begins the group, so a tag left by finishSemanticLineAdvance, which
            // would make it a continuation row, has to go.
            clearHardContinuation(b, origin);
            takeClickSettings(b, *options);
        }
        markCurrentSemanticPrompt(kind);
        b.semanticContent = SemanticContent::prompt(kind);
        b.semanticInput = SemanticInputState::prompt;
        return;
    }
    // Unlike A, this neither forces a fresh line nor changes semanticInput. Only the initial kind
    // may open a group or replace the click settings; other kinds just mark and stamp.
    case 'P':
        if (kind == SemanticPromptKind::initial) {
            const int64_t row = b.y() + b.yBase();
            if (!b.canReuseSemanticGroup(row)) b.beginSemanticPromptGroup(row);
            takeClickSettings(b, *options);
        }
        markCurrentSemanticPrompt(kind);
        b.semanticContent = SemanticContent::prompt(kind);
        return;
    case 'B':
    case 'I':
        // From here on printed cells are stamped as input. Being armed is also what lets clicks be
        // routed and lets sendUserInput recognise a submission.
        b.semanticContent = SemanticContent::input();
        b.semanticInput = SemanticInputState::armed;
        return;
    case 'C':
    case 'D':
        // Both the start of output and the end of the command close the input, so clicks stop
        // moving the cursor even if no Enter was seen.
        b.semanticContent = SemanticContent::output();
        b.semanticInput = SemanticInputState::submitted;
        clearEchoedEnterContinuationBeforeOutput();
        return;
    case 'L':
        freshLine();
        return;
    default:
        return;
    }
}

// The mark is stored by buffer row, while updateRange takes the screen row, hence the two forms of
// the cursor's y.
void Terminal::markCurrentSemanticPrompt(SemanticPromptKind kind) {
    if (kind == SemanticPromptKind::continuation) return;
    Buffer& b = *buffer;
    b.setSemanticMark(kind, b.y() + b.yBase(), b.x());
    updateRange(b.y());
}

// Tags the row the cursor arrived on with the active group, which is how a prompt or input
// spanning hard line breaks is held together. Outside the prompt and armed states nothing is
// tagged, so output rows do not join the group.
void Terminal::finishSemanticLineAdvance(bool movedToNextLine) {
    if (!movedToNextLine) return;
    Buffer& b = *buffer;
    if (b.semanticInput != SemanticInputState::prompt && b.semanticInput != SemanticInputState::armed) return;
    const int64_t row = b.y() + b.yBase();
    if (row < 0 || row >= b.lines().count()) return;
    BufferLine& line = *b.lines()[row];
    const uint64_t group = b.activeSemanticGroupID;
    const auto& tag = line.semanticHardContinuationGroup();
    // A row already in this group is left alone, so moving over it again does not wipe what its
    // cells were stamped with. An empty tag never equals the group.
    if (tag == group) return;
    if (tag) {
        // The row held another prompt's text: what was prompt or input there no longer is.
        for (int64_t col = 0; col < line.count(); col++) {
            const uint8_t code = line[col].semanticContentCode;
            if (code < 1 || code > 5) continue;
            // The cell is copied and written back with only its content code changed, so its text
            // and attributes stay.
            CharData cell = line[col];
            cell.semanticContentCode = 0;
            line.set(col, cell);
        }
    }
    line.setSemanticHardContinuationGroup(group);
}

// While input is still armed, the line feed echoed for Enter tags the row below as a continuation.
// Output is about to start on that row, so the tag is removed before it can count as input.
void Terminal::clearEchoedEnterContinuationBeforeOutput() {
    Buffer& b = *buffer;
    clearHardContinuation(b, b.y() + b.yBase());
}

// The scan state lives in the terminal, not in this call, so a sequence split over two writes,
// "\x1b[13" and then "u", is still recognised. The result is true if a submission occurs anywhere
// in the data, but the scan runs to the end to keep the state right for the next call.
bool Terminal::scanUserInputForSubmission(ByteSpan data) {
    bool submitted = false;
    for (uint8_t byte : data) {
        // Tested ahead of the state machine, so a carriage return or line feed also abandons a
        // half-read sequence. Inside a bracketed paste it is text, not a submission.
        if (byte == 0x0D || byte == 0x0A) {
            semanticScanState = SemanticScanState::ground;
            if (!semanticScanInPaste) submitted = true;
            continue;
        }
        switch (semanticScanState) {
        case SemanticScanState::ground:
            if (byte == 0x1B) semanticScanState = SemanticScanState::escape;
            break;
        case SemanticScanState::escape:
            // A second escape may itself begin a sequence, so the scanner keeps waiting instead of
            // falling back to ground.
            if (byte == 0x1B) break;
            if (byte == '[') {
                semanticScanState = SemanticScanState::csi;
                semanticScanParams.clear();
            } else if (byte == 'O') {
                semanticScanState = SemanticScanState::ss3;
            } else {
                semanticScanState = SemanticScanState::ground;
            }
            break;
        case SemanticScanState::csi:
            // In a CSI sequence, bytes 0x20 to 0x3F are parameters and intermediates, and 0x40 to
            // 0x7E end it. The stored parameters are read only when that final byte arrives.
            if (byte >= 0x20 && byte <= 0x3F) {
                if (semanticScanParams.size() < maximumScanParams) semanticScanParams.push_back(byte);
            } else if (byte >= 0x40 && byte <= 0x7E) {
                if (interpretSemanticCSI(*this, byte)) submitted = true;
                semanticScanState = SemanticScanState::ground;
            } else {
                semanticScanState = byte == 0x1B ? SemanticScanState::escape : SemanticScanState::ground;
            }
            break;
        case SemanticScanState::ss3:
            // Keypad Enter in application keypad mode.
            if (byte == 'M') submitted = true;
            semanticScanState = SemanticScanState::ground;
            break;
        }
    }
    return submitted;
}

// Also forgets an open paste; otherwise a paste whose end marker never came would keep later line
// breaks from counting as submissions.
void Terminal::resetUserInputScanner() {
    semanticScanState = SemanticScanState::ground;
    semanticScanInPaste = false;
    semanticScanParams.clear();
}

// The scan comes first in the condition so that it sees all input, armed or not, and does not miss
// a paste marker. The state changes before the bytes go out, so a reply handled during the send
// already finds the command submitted. The bytes are passed on unchanged.
void Terminal::sendUserInput(ByteSpan data) {
    if (scanUserInputForSubmission(data) && buffer->semanticInput == SemanticInputState::armed) {
        buffer->semanticInput = SemanticInputState::submitted;
    }
    withDelegate([&](TerminalDelegate& d) { d.send(*this, data); });
}

// Both buffers are changed, so neither is left armed or stamping new cells as prompt or input,
// whichever one is current. Content that is neither prompt nor input is kept.
void Terminal::semanticNoteAlternateScreenSwitch() {
    for (Buffer* b : {normalBuffer.get(), altBuffer.get()}) {
        b->semanticInput = SemanticInputState::submitted;
        const auto kind = b->semanticContent.kind;
        if (kind == SemanticContent::Case::prompt || kind == SemanticContent::Case::input) {
            b->semanticContent = SemanticContent::output();
        }
    }
}

// Puts both buffers back to their idle state. Rows are touched only when clearingScreenMarks is
// set, and then only those from yBase down; marks in the scrollback stay.
void Terminal::resetSemanticPromptState(bool clearingScreenMarks) {
    for (Buffer* b : {normalBuffer.get(), altBuffer.get()}) {
        b->semanticContent = SemanticContent::none();
        b->semanticInput = SemanticInputState::idle;
        b->semanticClickMode = SemanticPromptClickMode::none();
        b->semanticUsesSpecialCursorKeys = false;
        b->semanticPromptStartLine.reset();
        if (!clearingScreenMarks) continue;
        // The buffer may hold fewer lines than a full screen, so the end is capped at the line
        // count.
        const int64_t end = std::min(b->yBase() + rows, b->lines().count());
        for (int64_t row = b->yBase(); row < end; row++) {
            BufferLine& line = *b->lines()[row];
            // Both flags are taken before destroySemanticState, so they describe the row as it
            // was.
            const bool hadTag = line.semanticHardContinuationGroup().has_value();
            const bool hadState = hadTag || !line.semanticMarks().empty();
            line.destroySemanticState();
            if (!hadState) line.advanceGeneration();
            if (hadTag) line.advanceGeneration();
        }
    }
    resetUserInputScanner();
}

std::optional<SemanticContent> Terminal::semanticContent(const Position& at) {
    if (at.col < 0 || at.col >= cols) return std::nullopt;
    if (at.row < 0 || at.row >= buffer->lines().count()) return std::nullopt;
    const BufferLine& line = *buffer->lines()[at.row];
    if (line.count() == 0) return std::nullopt;
    // A line can be shorter than the terminal is wide, and columns past its end then answer with
    // its last cell: with 60 cells, column 70 reads cell 59.
    return line[std::min(at.col, line.count() - 1)].semanticContent();
}

BufferLineRef Terminal::bufferLine(int64_t atRow) {
    if (atRow < 0 || atRow >= buffer->lines().count()) return nullptr;
    return buffer->lines()[atRow];
}

// Finds where a line sits now, after scrolling may have moved it. Lines are matched by address,
// and as a line object can be recycled for other content, the generation the caller remembered
// must still match; otherwise there is no row. Only the current buffer is searched.
std::optional<int64_t> Terminal::semanticRow(const BufferLine& forLineIdentity, uint64_t recycleGeneration) {
    if (forLineIdentity.recycleGeneration() != recycleGeneration) return std::nullopt;
    const BufferLine* wanted = &forLineIdentity;
    return buffer->findRow(buffer->semanticPromptStartRowCache,
                           [wanted](const BufferLine& line) { return &line == wanted; });
}

} // namespace Ondrel
