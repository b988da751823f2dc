// What a host asks of its terminal outside the byte stream: mouse and focus reports for the program,
// resizing, scrollback changes, cursor visibility and the end of synchronized output.

#include <algorithm>
#include <string>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

// Turns host-side events into replies to the program or state changes for the delegate. A mouse
// event takes two calls: encodeButton packs button and modifiers into one flag value, and
// sendEvent writes it in the current protocol. The other methods change state first and then mark
// rows through updateRange or call the delegate, so a callback that queries the terminal finds the
// new state. Synchronized output ends through one method, whether by timeout or by a resize.
std::string number(int64_t v) { return std::to_string(v); }

// Both SGR encodings report a release as button 3 with the motion bit clear.
bool isSgrRelease(int64_t flags) { return (flags & 0x23) == 0x03; }

}  // namespace

void Terminal::setMouseMode(MouseMode mode) {
    mouseMode = mode;
    notifyMouseModeChanged();
}

// A release overrides the button number, so which button was let go is lost here. Wheel buttons 4
// and 5 become 64 and 65, and modifiers are added as bits only when the mouse mode sends them:
// button 5 with control gives 65 | 16 = 81.
int64_t Terminal::encodeButton(int64_t button, bool release, bool shift, bool meta, bool control) const {
    int64_t value = 0;
    if (release) {
        value = 3;
    } else {
        switch (button) {
        case 1: value = 1; break;
        case 2: value = 2; break;
        case 4: value = 64; break;
        case 5: value = 65; break;
        default: value = 0; break;
        }
    }
    if (sendsModifiers(mouseMode)) {
        if (shift) value |= 4;
        if (meta) value |= 8;
        if (control) value |= 16;
    }
    return value;
}

// Real UTF-8 of at most two bytes: coordinates beyond what two bytes hold are clamped, never truncated.
void Terminal::encodeMouseUtf(Bytes& data, int64_t ch) {
    // 2047 is 0x7FF, the largest value with 11 payload bits. A column x of 200 arrives as 233 and
    // leaves as 0xC3 0xA9.
    int64_t v = std::clamp<int64_t>(ch, 0, 2047);
    if (v < 0x80) {
        data.push_back(static_cast<uint8_t>(v));
        return;
    }
    data.push_back(static_cast<uint8_t>(0xC0 | (v >> 6)));
    data.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
}

void Terminal::sendEvent(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY) {
    switch (mouseProtocol) {
    case MouseProtocolEncoding::x10: {
        // One byte per coordinate, so columns from 222 on all report as 255.
        auto clampByte = [](int64_t v) { return static_cast<uint8_t>(std::min<int64_t>(v, 255)); };
        sendResponse(cc.csi(), "M", clampByte(buttonFlags + 32), clampByte(x + 33), clampByte(y + 33));
        return;
    }
    case MouseProtocolEncoding::utf8: {
        Bytes data;
        encodeMouseUtf(data, buttonFlags + 32);
        encodeMouseUtf(data, x + 33);
        encodeMouseUtf(data, y + 33);
        sendResponse(cc.csi(), "M", data);
        return;
    }
    case MouseProtocolEncoding::sgr:
    case MouseProtocolEncoding::sgrPixel: {
        bool pixels = mouseProtocol == MouseProtocolEncoding::sgrPixel;
        int64_t px = pixels ? pixelX : x + 1;
        int64_t py = pixels ? pixelY : y + 1;
        // A shifted release has flags 7: the low bits are cleared to 4 and the final letter
        // becomes "m". Motion without a button, 35, has the 0x20 bit set and so stays an "M"
        // report.
        bool release = isSgrRelease(buttonFlags);
        int64_t flags = release ? (buttonFlags & ~int64_t(3)) : buttonFlags;
        sendResponse(cc.csi(), "<" + number(flags) + ";" + number(px) + ";" + number(py) + (release ? "m" : "M"));
        return;
    }
    case MouseProtocolEncoding::urxvt:
        sendResponse(cc.csi(), number(buttonFlags + 32) + ";" + number(x + 1) + ";" + number(y + 1) + "M");
        return;
    }
}

void Terminal::setTerminalFocus(bool focused) {
    // Stored even while reports are off, so a later sendFocusReport tells the current state.
    reportedFocusState = focused;
    if (sendFocus) sendFocusReport();
}

void Terminal::sendFocusReport() {
    Bytes report(cc.csi().begin(), cc.csi().end());
    report.push_back(reportedFocusState ? 'I' : 'O');
    withDelegate([&](TerminalDelegate& d) { d.send(*this, report); });
}

void Terminal::resize(int64_t newCols, int64_t newRows) {
    newCols = std::max(newCols, MINIMUM_COLS);
    newRows = std::max(newRows, MINIMUM_ROWS);
    // Compared after clamping, so a request below the minimum is no change if the terminal is
    // already at the minimum.
    if (newCols == cols && newRows == rows) return;
    // Must run while rows still holds the old height, because it marks the last row of the old
    // screen.
    endSynchronizedOutput();
    int64_t oldCols = cols;
    resizeBuffers(newCols, newRows);
    cols = newCols;
    rows = newRows;
    options.cols = newCols;
    options.rows = newRows;
    // Takes the old width, which is why it was saved before cols was overwritten.
    normalBuffer->setupTabStops(oldCols, tabStopWidth);
    altBuffer->setupTabStops(oldCols, tabStopWidth);
    updateRange(0);
    updateRange(rows - 1);
}

void Terminal::clearScrollback() {
    normalBuffer->clearScrollback();
    updateRange(0);
    updateRange(rows - 1);
}

void Terminal::changeScrollback(std::optional<int64_t> lines) {
    normalBuffer->changeHistorySize(lines);
    options.scrollback = lines.value_or(0);
    updateRange(0);
    updateRange(rows - 1);
}

void Terminal::showCursor() {
    if (!cursorHidden) return;
    cursorHidden = false;
    withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
}

void Terminal::hideCursor() {
    if (cursorHidden) return;
    cursorHidden = true;
    withDelegate([&](TerminalDelegate& d) { d.hideCursor(*this); });
}

void Terminal::refresh(int64_t startRow, int64_t endRow) {
    updateRange(startRow);
    updateRange(endRow);
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    if (options.ansi256PaletteStrategy == strategy) return;
    options.ansi256PaletteStrategy = strategy;
    rebuildAnsiPalette(true);
}

void Terminal::scheduleSynchronizedOutputTimeout() {
    if (synchronizedOutputTimeoutItem) synchronizedOutputTimeoutItem->cancel();
    synchronizedOutputTimeoutItem.reset();
    // Without an executor there is no timer, and synchronized output lasts until something else
    // ends it.
    if (!executor) return;
    std::weak_ptr<Terminal* const> weak = weakHandle();
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(synchronizedOutputTimeoutSeconds));
    synchronizedOutputTimeoutItem = executor->postAfter(delay, [weak] {
        // The task may run after the terminal is gone, so it holds only a weak handle and gives up
        // when the lock fails.
        auto self = weak.lock();
        if (!self) return;
        if ((*self)->synchronizedOutputActive) (*self)->endSynchronizedOutput();
    });
}

void Terminal::endSynchronizedOutput() {
    if (!synchronizedOutputActive) return;
    // Cleared before the delegate is called, so a nested call returns at once.
    synchronizedOutputActive = false;
    if (synchronizedOutputTimeoutItem) synchronizedOutputTimeoutItem->cancel();
    synchronizedOutputTimeoutItem.reset();
    updateRange(0);
    updateRange(rows - 1);
    withDelegate([&](TerminalDelegate& d) { d.synchronizedOutputChanged(*this, false); });
}

}  // namespace Ondrel
