// Committed and composing text of the terminal view: typed text and pastes become bytes for the program in
// the keyboard regime in force; text an input method is still composing is shown at the caret and never
// sent; the input method's queries are answered from the caret and the marked text.

#include "OndrelView/View/TerminalView.h"

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "Ondrel/Parser/EscapeSequences.h"
#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Overlays/DictationOverlayTextView.h"

namespace Ondrel {

namespace {

// The scalars of well-formed UTF-8, with the byte range each one covers; a malformed byte stands alone
// with `valid` false.
struct Utf8Unit {
    // For a malformed byte this holds the raw byte value, so callers can still test it against the
    // control ranges.
    uint32_t scalar = 0;
    size_t offset = 0;
    size_t length = 1;
    bool valid = false;
};

// Splits the text from left to right without gaps: each byte belongs to exactly one unit, so
// appending the slices given by offset and length rebuilds the input. Empty text gives an empty
// list.
std::vector<Utf8Unit> utf8Units(std::string_view text) {
    std::vector<Utf8Unit> units;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The high bits of the lead byte give the sequence length. A continuation byte (0x80 to
        // 0xBF) or a byte from 0xF8 up cannot start a sequence and gets 0, which marks it
        // malformed below.
        const size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6          ? 2
            : (lead >> 4) == 0xE          ? 3
            : (lead >> 3) == 0x1E         ? 4
                                          : 0;
        // Indexed by sequence length, this strips the length bits from the lead byte. The bytes C3
        // A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        static constexpr uint32_t leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint32_t value = lead & leadMask[length];
        // A sequence cut off by the end of the text fails here, which also keeps the loop's reads
        // inside the view.
        bool ok = length > 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3Fu);
        }
        // Smallest scalar that needs each length. C0 9B would decode to 0x1B, but that is below
        // 0x80, so a control cannot pass as a two-byte character.
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) ok = false;
        if (!ok) {
            // Only one byte is given up, so whatever follows a broken lead is decoded afresh: E2
            // 41 becomes a malformed E2 and then a valid 'A'.
            units.push_back({lead, i, 1, false});
            ++i;
            continue;
        }
        units.push_back({value, i, length, true});
        i += length;
    }
    return units;
}

// Covers DEL (0x7F) as well, which isC0OrC1 leaves out.
bool isControlScalar(uint32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Malformed bytes do not count against the text here; only a properly decoded control does. Empty
// text is not printable.
bool isPlainPrintableText(std::string_view text) {
    if (text.empty()) return false;
    for (const Utf8Unit& unit : utf8Units(text)) {
        if (unit.valid && isControlScalar(unit.scalar)) return false;
    }
    return true;
}

// Counts scalars, not visible characters: an 'e' followed by a combining accent is two units and
// gives false.
bool isSingleScalar(std::string_view text) {
    const auto units = utf8Units(text);
    return units.size() == 1 && units.front().valid;
}

bool isC0OrC1(uint32_t scalar) { return scalar < 0x20 || (scalar >= 0x80 && scalar <= 0x9F); }

// Text pasted inside bracketed-paste markers must stay text: an end marker (or any other control the
// program's line editor would act on) in the clipboard would otherwise end the paste early and run the
// rest as typed input. Tab, CR and LF are what pasted text is made of and stay; the C1 controls go too,
// as they are the 8-bit form of the same introducers (also as stray bytes outside any UTF-8 sequence).
std::string bracketedPasteSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const Utf8Unit& unit : utf8Units(text)) {
        // An ESC that opens an end marker is dropped while the characters after it stay, so ESC
        // [201~ arrives as the literal text [201~. A stray 0x9B byte goes too, but a stray 0xE9 is
        // kept as it is.
        const bool keep = unit.valid ? (!isC0OrC1(unit.scalar) || unit.scalar == '\t' || unit.scalar == '\r'
                                        || unit.scalar == '\n')
                                     : !isC0OrC1(unit.scalar);
        if (keep) out.append(text.substr(unit.offset, unit.length));
    }
    return out;
}

}  // namespace

// Ends any composition, then chooses the form of the bytes. Without keyboard enhancement flags the
// text goes out as it is; with them it becomes a key event, tied to the pending key press where
// one fits. A bracketed paste is wrapped in its markers under both regimes.
void TerminalView::insertText(std::string_view text, bool isPaste) {
    markedTextStorage_.reset();
    markedTextFormats_.clear();
    markedSelectedRange_ = TextRange();
    updateMarkedTextOverlay();

    const bool bracketed = isPaste && terminal_->bracketedPasteMode;
    const auto sendBracketed = [&] {
        send(EscapeSequences::bracketedPasteStart());
        // Both markers go out even if filtering leaves nothing between them, so the program always
        // sees a complete pair.
        const std::string safe = bracketedPasteSafeText(text);
        if (!safe.empty()) send(safe);
        send(EscapeSequences::bracketedPasteEnd());
    };

    if (terminal_->keyboardEnhancementFlags().isEmpty()) {
        if (bracketed) {
            sendBracketed();
        } else if (!text.empty()) {
            send(text);
        }
        return;
    }
    if (bracketed) {
        // The paste did not come from the remembered key, so that key is forgotten before it can
        // be matched with later text.
        pendingKittyKeyEvent_.reset();
        sendBracketed();
        return;
    }

    // Moving from an optional leaves it engaged, so the explicit reset is what stops the same key
    // press from being used for a second piece of text.
    std::optional<PendingKittyKeyEvent> pending = std::move(pendingKittyKeyEvent_);
    pendingKittyKeyEvent_.reset();
    kittyIsComposing_ = false;
    // A paste never belongs to the key pressed before it.
    if (isPaste) pending.reset();

    if (pending) {
        const Qt::KeyboardModifiers mods = pending->event.modifiers;
        // Shift does not matter here: Alt with Shift still counts, while Alt with Control or Meta
        // does not.
        const bool optionOnly = mods.testFlag(Qt::AltModifier) && !mods.testFlag(Qt::ControlModifier)
            && !mods.testFlag(Qt::MetaModifier);
        // With Option not acting as Meta, the key has merely selected another character, so that
        // character is sent as plain text and not as an Alt key event.
        if (!optionAsMetaKey && optionOnly && isPlainPrintableText(text)) {
            send(text);
            return;
        }
        // Only a single scalar can be reported as the text of the pressed key. If kittyTextEvent
        // yields no event, control falls through to the event without a key below.
        if (isSingleScalar(text)) {
            if (auto event = kittyTextEvent(pending->event, pending->eventType, std::string(text))) {
                sendKittyEvent(*event);
                return;
            }
        }
    }
    // Text with no matching key press, such as an input method commit, an unbracketed paste or
    // several scalars at once, travels as a press event that names no key and carries only the
    // text.
    KittyKeyEvent event;
    event.key = KittyKey::none();
    event.eventType = KittyKeyboardEventType::press;
    event.text = std::string(text);
    sendKittyEvent(event);
}

// Replaces the whole composition; nothing is sent. Empty text resets the storage instead of
// keeping an empty string, so an engaged markedTextStorage_ means there is text to show.
void TerminalView::setMarkedText(const QString& text, TextRange selectedRange,
                                 const QList<QTextLayout::FormatRange>& formats) {
    if (text.isEmpty()) {
        markedTextStorage_.reset();
        markedTextFormats_.clear();
    } else {
        markedTextStorage_ = text;
        markedTextFormats_ = formats;
    }
    markedSelectedRange_ = selectedRange;
    kittyIsComposing_ = true;
    updateMarkedTextOverlay();
}

// Drops the composition without sending it. The overlay update comes last because it reads the
// storage cleared above.
void TerminalView::unmarkText() {
    markedTextStorage_.reset();
    markedTextFormats_.clear();
    markedSelectedRange_ = TextRange();
    kittyIsComposing_ = false;
    updateMarkedTextOverlay();
}

// Counted in UTF-16 units from the start of the composing text, not from a grid position.
TerminalView::TextRange TerminalView::markedRange() const {
    if (!markedTextStorage_) return TextRange();
    return TextRange{0, static_cast<int64_t>(markedTextStorage_->size())};
}

// Positions are flattened to row * cols + col. With 80 columns, a selection from row 2, column 5
// to row 3, column 0 runs from 165 to 240 and gives location 165, length 75. The first active
// selection that is not empty wins; otherwise the caret is returned with length 0.
TerminalView::TextRange TerminalView::selectedRange() const {
    const int64_t cols = terminal_->cols;
    for (const auto& weak : terminal_->selections) {
        const auto selection = weak.lock();
        if (!selection || !selection->active()) continue;
        const int64_t s = selection->start().row * cols + selection->start().col;
        const int64_t e = selection->end().row * cols + selection->end().col;
        // Start and end may come in either order, so the smaller offset becomes the location.
        if (std::max(s, e) - std::min(s, e) > 0) return TextRange{std::min(s, e), std::max(s, e) - std::min(s, e)};
    }
    const Buffer& buffer = terminal_->getBuffer();
    return TextRange{buffer.y() * cols + buffer.x(), 0};
}

// Serves the composing text only and trims the request to it: with 5 units marked, a request for
// 10 from location 3 returns 2. actualRange is written only on success.
std::optional<QString> TerminalView::attributedSubstring(TextRange proposed, TextRange* actualRange) const {
    if (!markedTextStorage_) return std::nullopt;
    const auto markedLength = static_cast<int64_t>(markedTextStorage_->size());
    if (proposed.location == TextRange::notFound || proposed.location < 0 || proposed.location >= markedLength) {
        return std::nullopt;
    }
    const int64_t length = std::min(markedLength - proposed.location, proposed.length);
    if (length <= 0) return std::nullopt;
    if (actualRange) *actualRange = TextRange{proposed.location, length};
    return markedTextStorage_->mid(static_cast<qsizetype>(proposed.location), static_cast<qsizetype>(length));
}

// The range is echoed back but does not affect the result, which is the caret cell in global
// coordinates. Without a native window there is nothing to map against, and the rectangle is null.
QRect TerminalView::firstRect(TextRange range, TextRange* actualRange) const {
    if (actualRange) *actualRange = range;
    if (!window()->windowHandle()) return QRect();
    const QRect caret = textInputCaretFrame().toAlignedRect();
    return QRect(mapToGlobal(caret.topLeft()), caret.size());
}

// Uses the same flattening as selectedRange. With 8 by 16 cells and 80 columns, the point (20, 35)
// falls in column 2, row 2 and gives 162. The 1 by 1 fallback avoids dividing by zero before a
// cell size is known.
int64_t TerminalView::characterIndex(QPointF point) const {
    const QSizeF cell = cellDimension().value_or(QSizeF(1, 1));
    const auto col = static_cast<int64_t>(std::trunc(point.x() / cell.width()));
    const auto row = static_cast<int64_t>(std::trunc(point.y() / cell.height()));
    return row * terminal_->cols + col;
}

// The cursor's cell now; the caret view follows it only on the next frame.
QRectF TerminalView::textInputCaretFrame() const {
    const QSizeF cell = cellDimension().value_or(QSizeF(0, 0));
    const Buffer& buffer = terminal_->getBuffer();
    // buffer.y() counts from yBase, while the view starts at yDisp. With yBase 100, yDisp 90 and y
    // 5, the caret lies on view row 15, which can be below the visible area when scrolled back.
    const int64_t row = buffer.y() + buffer.yBase() - buffer.yDisp();
    return QRectF(double(buffer.x()) * cell.width(), double(row) * cell.height(), cell.width(), cell.height());
}

// One event can carry both a commit and new composing text. The commit must be handled first:
// insertText clears the marked text and would wipe the new composition if it ran second.
void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    const QString preedit = event->preeditString();
    if (!commit.isEmpty()) {
        // The input method kept the keys that made this text; none of the keys the view saw belongs to it.
        pendingKittyKeyEvent_.reset();
        insertText(commit.toStdString(), false);
    }
    if (!preedit.isEmpty()) {
        TextRange selected;
        QList<QTextLayout::FormatRange> formats;
        for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
            switch (attribute.type) {
            case QInputMethodEvent::Cursor:
                // A cursor only fills in a range that is still unset, whereas a selection
                // overwrites it, so the selection wins whichever attribute comes first.
                if (selected.location == TextRange::notFound) selected = TextRange{attribute.start, 0};
                break;
            case QInputMethodEvent::Selection:
                // The length may be negative when the selection runs backwards: start 5 with
                // length -2 becomes location 3, length 2.
                selected = TextRange{std::min(attribute.start, attribute.start + attribute.length),
                                     std::abs(attribute.length)};
                break;
            case QInputMethodEvent::TextFormat: {
                const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
                if (format.isValid() && attribute.length > 0) {
                    QTextLayout::FormatRange range;
                    range.start = attribute.start;
                    range.length = attribute.length;
                    range.format = format;
                    formats.append(range);
                }
                break;
            }
            default:
                break;
            }
        }
        setMarkedText(preedit, selected, formats);
    } else if (commit.isEmpty()) {
        // An input method ends a composition without committing by clearing its text.
        if (hasMarkedText() || kittyIsComposing_) unmarkText();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return textInputCaretFrame();
    case Qt::ImFont:
        return cellMetrics_.fontSet().normal;
    case Qt::ImCursorPosition: {
        const TextRange range = selectedRange();
        return QVariant::fromValue(static_cast<qlonglong>(range.location));
    }
    case Qt::ImAnchorPosition: {
        // The anchor is the far end of the selection and the cursor position its near end; with no
        // selection both are the caret offset.
        const TextRange range = selectedRange();
        return QVariant::fromValue(static_cast<qlonglong>(range.location + range.length));
    }
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        // What the grid shows is the program's output, not text the input method may edit.
        return QVariant();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// Brings the overlay in line with the marked text, so it must run after each change to the storage
// or formats. The widget exists only while there is text to show.
void TerminalView::updateMarkedTextOverlay() {
    if (!markedTextStorage_ || markedTextStorage_->isEmpty()) {
        if (markedTextOverlay_) {
            markedTextOverlay_->hide();
            markedTextOverlay_->setParent(nullptr);
            delete markedTextOverlay_;
            // Cleared so that the next composition builds a fresh overlay instead of touching the
            // deleted one.
            markedTextOverlay_ = nullptr;
        }
        return;
    }
    if (!markedTextOverlay_) {
        markedTextOverlay_ = new DictationOverlayTextView(this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        markedTextOverlay_->show();
    }
    markedTextOverlay_->raise();

    const ViewColors& colors = viewColors_;
    const bool reverse = terminal_->reverseColors;
    markedTextOverlay_->overlayBackgroundColor =
        reverse ? colors.nativeForegroundColor() : colors.nativeBackgroundColor();
    const QColor textColor = reverse ? colors.nativeBackgroundColor() : colors.nativeForegroundColor();

    const QSizeF cell = cellDimension().value_or(QSizeF(8, 16));
    const QFont& font = cellMetrics_.fontSet().normal;
    const QRectF caret = textInputCaretFrame();

    DictationOverlayTextView::Content content;
    content.text = *markedTextStorage_;
    content.formats = markedTextFormats_;
    content.font = font;
    content.textColor = textColor;
    content.cellHeight = cell.height();
    // Widens the glyph advance to the cell width: a 9 pixel cell and an 8.4 pixel 'W' give 0.6
    // extra. It never goes negative, so a wide font is not squeezed.
    content.letterSpacing = std::max(0.0, cell.width() - QFontMetricsF(font).horizontalAdvance(QLatin1Char('W')));
    // Leaves 4 pixels free on each side, matching the x position of 4 below, but never falls under
    // one cell in a very narrow view.
    content.width = std::max(cell.width(), double(width()) - 8);
    // The overlay starts at x = 4, so a caret at 80 needs an indent of 76 for the first line to
    // begin at the caret.
    content.firstLineIndent = caret.left() >= 4 ? caret.left() - 4 : 0;
    // The content has to be set before the geometry, because the height it returns sizes the
    // widget.
    const double height = markedTextOverlay_->setContent(content);
    markedTextOverlay_->setGeometry(QRectF(4, caret.top(), content.width, height).toAlignedRect());
    markedTextOverlay_->update();
}

}  // namespace Ondrel
