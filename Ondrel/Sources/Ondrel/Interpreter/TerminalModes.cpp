// Mode switching and its reports: SM/RM, DECSET/DECRST, DECRQM, XTSAVE, the scroll region and margins,
// the cursor style, the soft reset and the full reset.

#include <string>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/TerminalKittyGraphics.h"

namespace Ondrel {

namespace {

// Applies the mode changes that a program requests and answers its questions about them. setMode
// and resetMode handle one mode at a time and pass DEC private ones to setDecMode, whose flag
// tells set from reset; decModeStatus and ansiModeStatus turn the same state back into report
// codes. The delegate hears of changes that the view has to follow, such as the cursor's
// visibility or the buffer in use. The two resets share the bidi part, but the full one also runs
// setup and clears the images.
template <typename T>
std::string listForm(std::span<const T> values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// The question mark must be the only collected byte; combined with another one it doesn't count as
// DEC private.
bool isDecPrivate(Terminal::ByteSpan collect) { return collect.size() == 1 && collect[0] == '?'; }

// Both resets pass this list because they replace the whole bidi state; a single mode change
// passes just the property it touched.
const std::vector<Terminal::BidiStateProperty> allBidiStateProperties{
    Terminal::BidiStateProperty::supportMode, Terminal::BidiStateProperty::autodetectDirection,
    Terminal::BidiStateProperty::fallbackDirection, Terminal::BidiStateProperty::boxMirroring};

}  // namespace

// Change currentBidiState before calling this, since the call copies it. Both buffers get it as
// their default, whichever is on screen, so the two don't differ after a switch of screens.
void Terminal::applyBidiChange(const std::vector<BidiStateProperty>& properties) {
    normalBuffer->defaultBidiState = currentBidiState;
    altBuffer->defaultBidiState = currentBidiState;
    applyCurrentBidiStateAtParagraphStart(properties);
    updateFullScreen();
}

// The modes take effect in the order given, and an empty list changes nothing.
void Terminal::cmdSetMode(Pars pars, ByteSpan collect) {
    for (int64_t mode : pars) setMode(mode, collect);
}

void Terminal::cmdResetMode(Pars pars, ByteSpan collect) {
    for (int64_t mode : pars) resetMode(mode, collect);
}

void Terminal::setMode(int64_t mode, ByteSpan collect) {
    if (isDecPrivate(collect)) {
        setDecMode(mode, true);
        return;
    }
    if (!collect.empty()) {
        log("Unhandled setMode (SM) with " + std::to_string(mode) + " and " + listForm(collect));
        return;
    }
    switch (mode) {
    // Accepted without effect, which keeps it out of the log; ansiModeStatus reports it as reset.
    case 2: break;
    case 4:
        setInsertMode(true);
        break;
    case 8:
        currentBidiState.supportMode = BidiSupportMode::implicit;
        applyBidiChange({BidiStateProperty::supportMode});
        break;
    case 20: lineFeedMode = true; break;
    default: log("Unhandled verbatim setMode with " + std::to_string(mode) + " and " + listForm(collect)); break;
    }
}

void Terminal::resetMode(int64_t mode, ByteSpan collect) {
    if (isDecPrivate(collect)) {
        setDecMode(mode, false);
        return;
    }
    // Unlike setMode, a reset with another prefix or an unknown number is dropped without a log
    // entry.
    if (!collect.empty()) return;
    switch (mode) {
    case 4:
        setInsertMode(false);
        break;
    case 8:
        currentBidiState.supportMode = BidiSupportMode::explicit_;
        applyBidiChange({BidiStateProperty::supportMode});
        break;
    case 20: lineFeedMode = false; break;
    default: break;
    }
}

// The buffer is switched first, so the updates and the delegate calls already concern the new
// screen. A hidden cursor is shown again, so a program that wants it hidden here must hide it
// after the switch.
void Terminal::enterAltScreen() {
    activateAltBuffer(std::nullopt);
    updateRange(0);
    updateRange(rows - 1);
    if (cursorHidden) {
        cursorHidden = false;
        withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
    }
    withDelegate([&](TerminalDelegate& d) { d.bufferActivated(*this); });
}

// The flag goes to activateNormalBuffer: mode 47 passes false, 1047 and 1049 pass true. The cursor
// becomes visible just as on entry.
void Terminal::leaveAltScreen(bool clear) {
    activateNormalBuffer(clear);
    updateRange(0);
    updateRange(rows - 1);
    if (cursorHidden) {
        cursorHidden = false;
        withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
    }
    withDelegate([&](TerminalDelegate& d) { d.bufferActivated(*this); });
}

void Terminal::setDecMode(int64_t mode, bool on) {
    // The mouse modes share one field, so resetting one of them ends tracking even if another was
    // active: with 1003 on, a reset of 1000 turns the mouse off.
    auto setMouse = [&](MouseMode m) {
        mouseMode = on ? m : MouseMode::off;
        notifyMouseModeChanged();
    };
    // The encodings share a field too, and a reset of any of them goes back to x10.
    auto setProtocol = [&](MouseProtocolEncoding p) { mouseProtocol = on ? p : MouseProtocolEncoding::x10; };
    auto unhandled = [&] {
        log(std::string(on ? "Unhandled DEC Private Mode Set (DECSET) with "
                           : "Unhandled DEC Private Mode Reset (DECRST) with ") +
            std::to_string(mode));
    };
    switch (mode) {
    case 1: applicationCursor = on; break;
    case 2:
        if (!on) {
            unhandled();
            break;
        }
        // Setting this mode clears all four character set slots. A reset is only logged, which is
        // why decModeStatus has the fixed answer 1.
        for (uint8_t slot = 0; slot < 4; slot++) setgCharset(slot, nullptr);
        break;
    case 3: switchColumns(on ? 132 : 80); break;
    case 4: smoothScroll = on; break;
    case 5:
        // A repeated request must not cause another full redraw, so only a real change gets
        // through.
        if (reverseColors != on) {
            reverseColors = on;
            updateFullScreen();
            withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
        }
        break;
    case 6: originMode = on; break;
    case 7:
        setWraparound(on);
        break;
    case 9: setMouse(MouseMode::x10); break;
    case 12: cursorBlink = on; break;
    case 25:
        // The delegate is told only when the visibility really changes.
        if (on && cursorHidden) {
            cursorHidden = false;
            withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
        } else if (!on && !cursorHidden) {
            cursorHidden = true;
            withDelegate([&](TerminalDelegate& d) { d.hideCursor(*this); });
        }
        break;
    case 40: allow80To132 = on; break;
    case 41:
        if (on) unhandled();
        break;
    case 45:
        // Reverse wraparound can be switched on only while wraparound is on; otherwise the request
        // is ignored. Switching it off works in either case.
        if (!on) {
            reverseWraparound = false;
        } else if (wraparound()) {
            reverseWraparound = true;
        }
        break;
    case 47:
        if (on) {
            enterAltScreen();
        } else {
            leaveAltScreen(false);
        }
        break;
    case 63:
        if (!on) unhandled();
        break;
    case 66: applicationKeypad = on; break;
    case 69:
        setMarginMode(on);
        break;
    case 95: break;
    case 1000: setMouse(MouseMode::vt200); break;
    case 1001: unhandled(); break;
    case 1002: setMouse(MouseMode::buttonEventTracking); break;
    case 1003: setMouse(MouseMode::anyEvent); break;
    case 1004: sendFocus = on; break;
    case 1005: setProtocol(MouseProtocolEncoding::utf8); break;
    case 1006: setProtocol(MouseProtocolEncoding::sgr); break;
    case 1015: setProtocol(MouseProtocolEncoding::urxvt); break;
    case 1016: setProtocol(MouseProtocolEncoding::sgrPixel); break;
    case 1034: break;
    case 1047:
        if (on) {
            enterAltScreen();
        } else {
            leaveAltScreen(true);
        }
        break;
    case 1048:
        if (on) {
            cmdSaveCursor({}, {});
        } else {
            cmdRestoreCursor({}, {});
        }
        break;
    case 1049:
        // The cursor is saved before the switch and restored after the way back, so the two
        // branches run in opposite order. Changing either order would save or restore it on the
        // wrong screen.
        if (on) {
            cmdSaveCursor({}, {});
            enterAltScreen();
        } else {
            leaveAltScreen(true);
            cmdRestoreCursor({}, {});
        }
        break;
    case 1243: bidiArrowKeySwap = on; break;
    case 2004: bracketedPasteMode = on; break;
    case 2026:
        if (!on) {
            endSynchronizedOutput();
            break;
        }
        // A start while output is already held back doesn't notify the delegate again.
        if (!synchronizedOutputActive) {
            synchronizedOutputActive = true;
            withDelegate([&](TerminalDelegate& d) { d.synchronizedOutputChanged(*this, true); });
        }
        // Every start restarts the time-out, so a program that forgets to end it cannot freeze the screen.
        scheduleSynchronizedOutputTimeout();
        break;
    case 2500:
        // The state must change before applyBidiChange, which hands it on to both buffers.
        currentBidiState.boxMirroring = on;
        applyBidiChange({BidiStateProperty::boxMirroring});
        break;
    case 2501:
        currentBidiState.autodetectDirection = on;
        applyBidiChange({BidiStateProperty::autodetectDirection});
        break;
    default: unhandled(); break;
    }
}

// DECCOLM, allowed by mode 40. Like a VT510 (and xterm) the switch clears the screen and homes the cursor
// with the whole screen as scroll region and margins; every other mode, the tab stops and the rendition
// stay as they are, so the program can switch back.
void Terminal::switchColumns(int64_t newCols) {
    // Asking for the width already in use returns here, so in that case the screen is not cleared
    // either.
    if (!allow80To132 || newCols == cols) return;
    // The resize has to come first because the margins below are computed from the new cols.
    resize(newCols, rows);
    Buffer& b = *buffer;
    b.setScrollTop(0);
    b.setScrollBottom(rows - 1);
    b.setMarginLeft(0);
    b.setMarginRight(cols - 1);
    const int64_t wholeScreen[] = {2};
    cmdEraseInDisplay(wholeScreen, {});
    setCursor(0, 0);
    withDelegate([&](TerminalDelegate& d) { d.sizeChanged(*this); });
}

// Answers 1 for set, 2 for reset, 4 for permanently reset and 0 for a mode it doesn't know. As the
// mouse modes share one field, at most one of 9, 1000, 1002 and 1003 reads as set.
int64_t Terminal::decModeStatus(int64_t mode) {
    auto flag = [](bool value) -> int64_t { return value ? 1 : 2; };
    switch (mode) {
    case 1: return flag(applicationCursor);
    case 2: return 1;
    // Judged by the buffer's width, so 132 columns read as set however the terminal came to that
    // width.
    case 3: return flag(buffer->cols() == 132);
    case 4: return flag(smoothScroll);
    case 5: return flag(reverseColors);
    case 6: return flag(originMode);
    case 7: return flag(wraparound());
    case 9: return flag(mouseMode == MouseMode::x10);
    case 12: return flag(cursorBlink);
    case 25: return flag(!cursorHidden);
    case 40: return flag(allow80To132);
    case 41: return 2;
    case 45: return flag(reverseWraparound);
    case 47: return flag(isCurrentBufferAlternate());
    case 63: return 0;
    case 66: return flag(applicationKeypad);
    case 69: return flag(marginMode());
    case 95: return 1;
    case 1000: return flag(mouseMode == MouseMode::vt200);
    case 1001: return 2;
    case 1002: return flag(mouseMode == MouseMode::buttonEventTracking);
    case 1003: return flag(mouseMode == MouseMode::anyEvent);
    case 1004: return flag(sendFocus);
    case 1005: return flag(mouseProtocol == MouseProtocolEncoding::utf8);
    case 1006: return flag(mouseProtocol == MouseProtocolEncoding::sgr);
    case 1015: return flag(mouseProtocol == MouseProtocolEncoding::urxvt);
    case 1016: return flag(mouseProtocol == MouseProtocolEncoding::sgrPixel);
    case 1034: return 4;
    // The alternate screen modes report the screen in use; 1048 only saves, so it reads as set.
    case 1047:
    case 1049: return flag(isCurrentBufferAlternate());
    case 1048: return 1;
    case 1243: return flag(bidiArrowKeySwap);
    case 2004: return flag(bracketedPasteMode);
    case 2026: return flag(synchronizedOutputActive);
    case 2500: return flag(currentBidiState.boxMirroring);
    case 2501: return flag(currentBidiState.autodetectDirection);
    // The modes from here on have no case in setDecMode, so their answers are constants.
    case 8:
    case 18:
    case 19: return 1;
    case 10:
    case 42:
    case 44:
    case 46:
    case 67:
    case 80: return 4;
    case 13:
    case 14:
    case 30: return 2;
    default: return 0;
    }
}

// Only modes 4, 8 and 20 are read from the terminal's state, and these are the ones setMode can
// change; the other answers are fixed.
int64_t Terminal::ansiModeStatus(int64_t mode) {
    switch (mode) {
    case 2: return 2;
    case 4: return insertMode() ? 1 : 2;
    case 8: return currentBidiState.supportMode == BidiSupportMode::implicit ? 1 : 2;
    case 20: return lineFeedMode ? 1 : 2;
    case 1: return 4;
    case 3: return 2;
    case 12: return 1;
    case 5:
    case 7:
    case 10:
    case 11: return 4;
    default: return mode >= 13 && mode <= 19 ? 4 : 0;
    }
}

// Reads the first parameter unchecked, so the caller must supply one. A question about DEC mode
// 2004 while it is off gives the body "?2004;2$y".
void Terminal::cmdDecRqm(Pars pars, bool decMode) {
    int64_t p = pars[0];
    int64_t status = decMode ? decModeStatus(p) : ansiModeStatus(p);
    std::string body = std::string(decMode ? "?" : "") + std::to_string(p) + ";" + std::to_string(status) + "$y";
    // The single byte 0x9B is the 8-bit form of ESC [, so the body is the same either way.
    if (cc.send8bit) {
        sendResponse(uint8_t{0x9B}, body);
    } else {
        sendResponse(std::string("\x1b["), body);
    }
}

void Terminal::csiPHandler(Pars pars, ByteSpan collect) {
    // Compares all the collected bytes, so "?$" and "$" stay apart and pick the DEC or the ANSI
    // report.
    auto is = [&](std::string_view text) {
        return collect.size() == text.size() && std::equal(collect.begin(), collect.end(), text.begin());
    };
    if (is("!")) {
        cmdSoftReset();
    } else if (is("\"")) {
        cmdSetConformanceLevel(pars);
    } else if (is("?$")) {
        cmdDecRqm(pars, true);
    } else if (is("$")) {
        cmdDecRqm(pars, false);
    } else {
        std::string intermediates;
        // The bytes are logged as decimal numbers, so a ">" shows up as 62.
        for (uint8_t c : collect) intermediates += std::to_string(c);
        log("Unhandled CSI " + intermediates + " with pars=" + listForm(pars));
    }
}

// Saves just the three bidi modes and passes over the others in silence. Saving a mode again
// overwrites its earlier value, and both resets empty the map.
void Terminal::cmdSavePrivateModes(Pars pars, ByteSpan) {
    for (int64_t p : pars) {
        switch (p) {
        case 1243: savedBidiPrivateModes[p] = bidiArrowKeySwap; break;
        case 2500: savedBidiPrivateModes[p] = currentBidiState.boxMirroring; break;
        case 2501: savedBidiPrivateModes[p] = currentBidiState.autodetectDirection; break;
        default: break;
        }
    }
}

// Parameters count from 1 while the stored bounds count from 0 and are inclusive, so 5 and 20
// become 4 and 19. A bottom that is absent, zero or beyond the screen means the last row. At least
// one parameter must be present.
void Terminal::cmdSetScrollRegion(Pars pars, ByteSpan collect) {
    if (!collect.empty()) return;
    int64_t top = std::max<int64_t>(pars[0] - 1, 0);
    int64_t bottom = rows;
    if (pars.size() >= 2 && pars[1] != 0 && pars[1] <= rows) bottom = pars[1];
    // The region needs two rows or more. The request 5 and 5 gives top 4 and bottom 5, and 4 < 4
    // fails, so the old region stays; the cursor goes home even then.
    if (top < bottom - 1) {
        buffer->setScrollTop(top);
        buffer->setScrollBottom(bottom - 1);
    }
    setCursor(0, 0);
}

// Columns 10 and 70 are stored as 9 and 69. A right value that is absent, zero or not below cols
// means the last column. The left must be smaller than the right, or the old margins stay.
void Terminal::cmdSetMargins(Pars pars, ByteSpan collect) {
    if (!collect.empty()) return;
    int64_t left = pars[0] < 2 ? 1 : pars[0];
    int64_t right = pars.size() >= 2 ? pars[1] : 0;
    int64_t limit = right != 0 && right < cols ? right : cols;
    if (left < limit) {
        buffer->setMarginLeft(left - 1);
        buffer->setMarginRight(limit - 1);
    }
}

void Terminal::setCursorStyle(CursorStyle style) {
    // Setting the same style again returns early, so the delegate hears only of real changes.
    if (style == options.cursorStyle) return;
    options.cursorStyle = style;
    withDelegate([&](TerminalDelegate& d) { d.cursorStyleChanged(*this, style); });
}

void Terminal::cmdSetCursorStyle(Pars pars, ByteSpan collect) {
    if (collect.size() != 1 || collect[0] != ' ') return;
    // 0 and 1 both choose the blinking block, and a number outside 0 to 6 leaves the style as it
    // is.
    switch (pars[0]) {
    case 0:
    case 1: setCursorStyle(CursorStyle::blinkBlock); break;
    case 2: setCursorStyle(CursorStyle::steadyBlock); break;
    case 3: setCursorStyle(CursorStyle::blinkUnderline); break;
    case 4: setCursorStyle(CursorStyle::steadyUnderline); break;
    case 5: setCursorStyle(CursorStyle::blinkBar); break;
    case 6: setCursorStyle(CursorStyle::steadyBar); break;
    default: break;
    }
}

// Acts on the screen in use: the scroll region and the saved character set of the other screen are
// left alone, whereas the full reset drops both saved sets. The bidi state goes first, so that it
// is already in place for the rest.
void Terminal::cmdSoftReset() {
    currentBidiState = options.initialBidiState;
    applyBidiChange(allBidiStateProperties);
    bidiArrowKeySwap = options.initialBidiArrowKeySwap;
    savedBidiPrivateModes.clear();

    // Set without a notice here; the showCursor call at the end tells the delegate, even if the
    // cursor was visible before.
    cursorHidden = false;
    originMode = false;
    setInsertMode(false);
    setWraparound(true);
    reverseWraparound = false;
    applicationKeypad = false;
    applicationCursor = false;

    buffer->setScrollTop(0);
    buffer->setScrollBottom(rows - 1);
    curAttr = Attribute{};
    buffer->softReset();
    (isCurrentBufferAlternate() ? savedCharsetAlt : savedCharsetNormal) = nullptr;
    resetSemanticPromptState(true);
    charset = nullptr;
    setgLevel(0);
    conformance = TerminalConformance::vt500;
    activeHyperlink.reset();
    // Returns to the configured option, which need not be off.
    lineFeedMode = options.convertEol;
    resetAllColors();
    withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
}

// Repeats the bidi part of the soft reset, then rebuilds the terminal through setup at its present
// size. What follows setup is state put back or cleared afterwards, so new steps of that kind
// belong after it.
void Terminal::resetToInitialState() {
    currentBidiState = options.initialBidiState;
    applyBidiChange(allBidiStateProperties);
    bidiArrowKeySwap = options.initialBidiArrowKeySwap;
    savedBidiPrivateModes.clear();

    endSynchronizedOutput();
    // The options take the current size before setup runs, so they no longer hold one from before
    // a resize.
    options.rows = rows;
    options.cols = cols;
    // Remembered across setup and put back below, so a full reset keeps a hidden cursor hidden,
    // whereas the soft reset shows it.
    bool wasHidden = cursorHidden;
    setup(true);
    // Leaving the alternate screen inside the reset hands its cursor to the fresh normal screen.
    buffer->setX(0);
    buffer->setY(0);
    clearAllKittyImages();
    // A chunked Kitty transmission interrupted by the reset is dropped, not resumed by later chunks.
    if (kittyGraphicsBinding) kittyGraphicsBinding->dropPendingTransmission();
    cursorHidden = wasHidden;
    savedCharsetNormal = nullptr;
    savedCharsetAlt = nullptr;
    // A full reset leaves no report switched on that the program did not ask for again.
    sendFocus = false;
    reverseWraparound = false;
    // The delegate is told only if mouse tracking was on.
    if (mouseMode != MouseMode::off) {
        mouseMode = MouseMode::off;
        notifyMouseModeChanged();
    }

    updateRange(0);
    updateRange(rows - 1);
    withDelegate([&](TerminalDelegate& d) { d.bufferActivated(*this); });
}

}  // namespace Ondrel
