// The terminal's answers to programs that ask what it is and where things are: device attributes, device
// status, setting reports (DECRQSS), the version report and the window operations with their title stacks.

#include <string>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/ControlParameters.h"
#include "OndrelBuildInfo/OndrelBuildInfo.h"

namespace Ondrel {

namespace {

// Bounds each title stack, since a program can push as often as it likes.
constexpr size_t titleStackLimit = 64;
// The longest requests that settingText knows, such as "q with its quote, are two bytes.
constexpr int64_t decrqssLimit = 2;

std::string listForm(Terminal::Pars values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

std::string asText(Terminal::ByteSpan bytes) { return std::string(bytes.begin(), bytes.end()); }


// Compares length as well as values, so {14} does not match 14;2, and a request with extra
// parameters matches nothing shorter.
bool parsAre(Terminal::Pars pars, std::initializer_list<int64_t> expected) {
    return std::equal(pars.begin(), pars.end(), expected.begin(), expected.end());
}

// Only printable ASCII of a build value may reach the program.
std::string printableOnly(const std::optional<std::string>& value) {
    std::string kept;
    // An absent value and an empty one look the same to the caller, which then needs only an empty
    // test.
    if (!value) return kept;
    for (char c : *value) {
        auto b = static_cast<unsigned char>(c);
        // Drops control bytes, which could end the report's string early, and every byte of a
        // non-ASCII UTF-8 character.
        if (b >= 0x20 && b <= 0x7E) kept.push_back(c);
    }
    return kept;
}

// When the stack is full the oldest title is dropped: the 65th push loses the first title, and
// pops still return the latest ones in order.
void pushTitle(std::vector<std::string>& stack, const std::string& title) {
    if (stack.size() >= titleStackLimit) stack.erase(stack.begin());
    stack.push_back(title);
}

}  // namespace

// A DECRQSS request: the payload is collected up to its limit and answered when the string ends.
class Terminal::DECRQSS : public DcsHandler {
public:
    // Keeps a reference, so the terminal must outlive the handler.
    explicit DECRQSS(Terminal& terminal) : terminal(terminal) {}

    // Starts each request with an empty payload, whatever the one before left behind.
    void hook(std::span<const uint8_t>, std::span<const int64_t>, uint8_t) override {
        payload = BoundedDcsPayload{decrqssLimit, Bytes{}};
    }

    // May be called several times for one string. The size is tested before the insert, so the
    // payload stays within the limit: after two bytes have been stored, a third one resets bytes
    // to nullopt.
    void put(std::span<const uint8_t> data) override {
        // Once the limit was passed, the rest of the string is thrown away, and unhook still finds
        // the nullopt.
        if (!payload.bytes) return;
        if (static_cast<int64_t>(payload.bytes->size() + data.size()) > payload.limit) {
            payload.bytes.reset();
            return;
        }
        payload.bytes->insert(payload.bytes->end(), data.begin(), data.end());
    }

    // Sends exactly one reply for each request. A request that is too long and one that is unknown
    // both get the negative form, so the program is not left waiting.
    void unhook() override {
        // Takes the payload and leaves an empty one in its place, which also clears the overflow
        // mark.
        auto taken = std::exchange(payload.bytes, Bytes{});
        if (!taken) {
            terminal.log("DECRQSS request is more than " + std::to_string(payload.limit) + " bytes");
            reply(false, "");
            return;
        }
        auto setting = settingText(*taken);
        if (!setting) {
            terminal.log("Unknown DCS + " + std::string(taken->begin(), taken->end()));
            reply(false, "");
            return;
        }
        reply(true, *setting);
    }

    // Absent bytes mean that the request was too long; empty bytes mean that nothing has arrived
    // yet.
    BoundedDcsPayload payload{decrqssLimit, Bytes{}};
    Terminal& terminal;

private:
    // Maps a request to the setting in the form of the sequence that would set it, final bytes
    // included. An unknown or empty request gives nullopt.
    std::optional<std::string> settingText(const Bytes& request) const {
        for (uint8_t b : request) {
            if (b > 0x7F) return std::nullopt;
        }
        std::string text(request.begin(), request.end());
        const Buffer& buffer = *terminal.buffer;
        if (text == "\"q") return "\"q";
        if (text == "\"p") return "65;1\"p";
        if (text == "r") {
            // The buffer counts rows from 0 and the sequence from 1: a region of rows 0 to 23 is
            // reported as 1;24r.
            return std::to_string(buffer.scrollTop() + 1) + ";" + std::to_string(buffer.scrollBottom() + 1) + "r";
        }
        if (text == "s") {
            return std::to_string(buffer.marginLeft() + 1) + ";" + std::to_string(buffer.marginRight() + 1) + "s";
        }
        if (text == "m") return terminal.curAttr.toSgr();
        // The enumeration starts at 0 and the sequence's numbers at 1, hence the added one.
        if (text == " q") return std::to_string(static_cast<int>(terminal.options.cursorStyle) + 1) + " q";
        return std::nullopt;
    }

    // The digit before $r tells the program whether the request was understood; the setting
    // follows it, as in 1$r1;24r.
    void reply(bool recognised, const std::string& setting) {
        terminal.sendResponse(terminal.cc.dcs(), std::string(recognised ? "1" : "0") + "$r" + setting,
                              terminal.cc.st());
    }
};

// Every DCS string with this prefix and final byte gets its own handler. The lambda holds a plain
// pointer, so the parser must not call it after the terminal is gone.
void Terminal::registerReportDcsHandlers(EscapeSequenceParser& target) {
    Terminal* self = this;
    target.registerDcsHandler({'$'}, 'q', [self] { return std::make_unique<DECRQSS>(*self); });
}

// Only a request with parameter 0 or none is answered; a positive one is logged. The answer to the
// plain request depends on the configured terminal name.
void Terminal::cmdSendDeviceAttributes(Pars pars, ByteSpan collect) {
    if (!pars.empty() && pars[0] > 0) {
        log("SendDeviceAttributes got " + listForm(pars) + " and " + asText(collect));
        return;
    }
    if (collectIs(collect, '>')) {
        sendResponse(cc.csi(), ">65;20;1c");
        return;
    }
    // Any collected byte other than '>' belongs to a request that gets no answer here.
    if (!collect.empty()) return;
    const std::string& name = options.termName;
    // Prefixes are compared, so xterm-256color counts as xterm. A name that matches none of the
    // branches gets no reply.
    if (name.starts_with("xterm")) {
        // The two answers differ only in the 4, which announces sixel graphics.
        sendResponse(cc.csi(), options.enableSixelReported ? "?65;4;1;2;6;21;22;17;28c" : "?65;1;2;6;21;22;17;28c");
    } else if (name.starts_with("screen") || name.starts_with("rxvt-unicode")) {
        sendResponse(cc.csi(), "?1;2c");
    } else if (name.starts_with("linux")) {
        sendResponse(cc.csi(), "?6c");
    }
}

// Without a collected byte this answers the ANSI requests, with '?' the private ones. Unknown
// numbers get no reply in either form.
void Terminal::cmdDeviceStatus(Pars pars, ByteSpan collect) {
    int64_t ps = pars.empty() ? 0 : pars[0];
    // While a wrap is pending the cursor is on the cell written last, as far as the program can tell:
    // the column past it does not exist (or lies outside the margins).
    int64_t x = buffer->isWrapPending() ? buffer->x() - 1 : buffer->x();
    int64_t y = buffer->y();
    if (collect.empty()) {
        if (ps == 5) {
            sendResponse(cc.csi(), "0n");
        } else if (ps == 6) {
            // In origin mode the position is counted from the scroll region: with scrollTop 4 and
            // the cursor on row 6, the reported row is 6 + 1 - 4 = 3.
            int64_t top = originMode ? buffer->scrollTop() : 0;
            int64_t left = originMode ? buffer->marginLeft() : 0;
            // A cursor above the region would give zero or less, which is no valid position, so 1
            // is the lowest value sent.
            int64_t r = std::max<int64_t>(1, y + 1 - top);
            int64_t c = std::max<int64_t>(1, x + 1 - left);
            sendResponse(cc.csi(), std::to_string(r) + ";" + std::to_string(c) + "R");
        }
        return;
    }
    if (!collectIs(collect, '?')) return;
    switch (ps) {
    case 6: {
        int64_t top = originMode ? buffer->scrollTop() : 0;
        // The left margin is subtracted only while margin mode is on, because its stored value can
        // outlast the mode.
        int64_t left = originMode && marginMode() ? buffer->marginLeft() : 0;
        int64_t c = std::max<int64_t>(1, x + 1 - left);
        sendResponse(cc.csi(), "?" + std::to_string(y + 1 - top) + ";" + std::to_string(c) + ";1R");
        return;
    }
    // The answers from here to 62, and those for 75 and 85, are fixed text and read nothing from
    // the terminal's state.
    case 15: sendResponse(cc.csi(), "?10n"); return;
    case 25: sendResponse(cc.csi(), "?21n"); return;
    case 26: sendResponse(cc.csi(), "?27;1;0;0n"); return;
    case 55: sendResponse(cc.csi(), "?53n"); return;
    case 56: sendResponse(cc.csi(), "?57;1n"); return;
    case 62: sendResponse(cc.csi(), "0*{"); return;
    case 63: {
        // The id is echoed so that the program can match the reply to its request; the checksum
        // itself is a constant zero.
        int64_t id = pars.size() > 1 ? pars[1] : 0;
        sendResponse(cc.dcs(), std::to_string(id) + "!~0000", cc.st());
        return;
    }
    case 75: sendResponse(cc.csi(), "?70n"); return;
    case 85: sendResponse(cc.csi(), "?83n"); return;
    default: return;
    }
}

// Joins the parts that are present, each with its own separator, and closes with a colon. Tag
// v1.2, branch main and version abc give the name followed by " 1.2-main+abc:"; with no parts the
// colon follows the name directly.
std::string Terminal::xtVersionIdentity(const std::optional<std::string>& tag, const std::optional<std::string>& branch,
                                        const std::optional<std::string>& version) {
    std::string identity = "Ondrel";
    std::string t = printableOnly(tag);
    // The test comes after the filtering, and one leading v at most is removed.
    if (!t.empty() && t.front() == 'v') t.erase(0, 1);
    if (!t.empty()) identity += " " + t;
    std::string b = printableOnly(branch);
    if (!b.empty()) identity += "-" + b;
    std::string v = printableOnly(version);
    if (!v.empty() && v != "unknown") identity += "+" + v;
    identity += ":";
    // Limits the text to 256 characters and keeps the closing colon: 255 characters of the text,
    // then the colon again.
    if (identity.size() > 256) identity = identity.substr(0, 255) + ":";
    return identity;
}

// Answers only the '>' form with exactly one parameter, which must be 0.
void Terminal::cmdXTVERSION(Pars pars, ByteSpan collect) {
    if (!collectIs(collect, '>') || !parsAre(pars, {0})) return;
    // Always the 7-bit form: some programs only recognise that one for this report.
    static constexpr uint8_t esc = 0x1B;
    std::string identity = xtVersionIdentity(OndrelBuildInfo::tag(), OndrelBuildInfo::branch(),
                                             std::optional<std::string>(OndrelBuildInfo::version()));
    sendResponse(esc, "P>|", identity, esc, "\\");
}

// The title is stored before the delegate hears of it; the stored copy is what a later push saves.
void Terminal::setTitle(const std::string& text) {
    terminalTitle = text;
    withDelegate([&](TerminalDelegate& d) { d.setTerminalTitle(*this, terminalTitle); });
}

void Terminal::setIconTitle(const std::string& text) {
    iconTitle = text;
    withDelegate([&](TerminalDelegate& d) { d.setTerminalIconTitle(*this, iconTitle); });
}

// With nothing saved the current title stays. Otherwise the entry is off the stack before the
// setter runs, and going through the setter stores the title and informs the delegate as a normal
// title change does.
void Terminal::popTitle(std::vector<std::string>& stack, bool icon) {
    if (stack.empty()) return;
    std::string title = std::move(stack.back());
    stack.pop_back();
    if (icon) {
        setIconTitle(title);
    } else {
        setTitle(title);
    }
}

// The delegate's answer is sent as it is, so it must be a complete sequence. The fallback comes
// without the CSI, which is added here, but with its final t.
void Terminal::windowReport(TerminalDelegate& delegate, const WindowManipulationCommand& command,
                            const std::string& fallback) {
    if (auto answer = delegate.windowCommand(*this, command)) {
        sendResponse(*answer);
        return;
    }
    sendResponse(cc.csi(), fallback);
}

void Terminal::cmdWindowOptions(Pars pars, ByteSpan) {
    auto delegate = tdel.lock();
    // Without a delegate nothing at all is done, title stacks included. The locked pointer keeps
    // the delegate alive until the end of this method.
    if (!delegate) return;
    using W = WindowManipulationCommand;
    using C = W::Case;
    auto command = [&](W c) { (void)delegate->windowCommand(*this, c); };
    auto cell = delegate->cellSizeInPixels(*this);
    // These sizes stand in when the delegate does not know its cell size, so that the pixel
    // reports still carry usable numbers.
    int64_t ch = cell ? cell->height : 16;
    int64_t cw = cell ? cell->width : 10;
    auto n = [](int64_t v) { return std::to_string(v); };

    if (parsAre(pars, {1})) return command(W(C::deiconifyWindow));
    if (parsAre(pars, {2})) return command(W(C::iconifyWindow));
    if (pars.size() == 3 && pars[0] == 3) return command(W::moveWindowTo(pars[1], pars[2]));
    // The sequence gives height before width, while the command takes width first, hence the
    // swapped indices. The same holds for 8 below: 8;24;80 becomes resizeTerminal(80, 24).
    if (pars.size() == 3 && pars[0] == 4) return command(W::resizeWindowTo(pars[2], pars[1]));
    if (parsAre(pars, {5})) return command(W(C::bringToFront));
    if (parsAre(pars, {6})) return command(W(C::sendToBack));
    if (parsAre(pars, {7})) return command(W(C::refreshWindow));
    if (pars.size() == 3 && pars[0] == 8) return command(W::resizeTerminal(pars[2], pars[1]));
    if (parsAre(pars, {9, 0})) return command(W(C::restoreMaximizedWindow));
    if (parsAre(pars, {9, 1})) return command(W(C::maximizeWindow));
    if (parsAre(pars, {9, 2})) return command(W(C::maximizeWindowVertically));
    if (parsAre(pars, {9, 3})) return command(W(C::maximizeWindowHorizontally));
    if (parsAre(pars, {10, 0})) return command(W(C::undoFullScreen));
    if (parsAre(pars, {10, 1})) return command(W(C::switchToFullScreen));
    if (parsAre(pars, {10, 2})) return command(W(C::toggleFullScreen));
    // Height comes first. With 24 rows, 80 columns and the 16 by 10 default this is 384;800t.
    std::string pixels = n(rows * ch) + ";" + n(cols * cw) + "t";
    if (parsAre(pars, {14})) return windowReport(*delegate, W(C::reportTextAreaPixelDimension), "4;" + pixels);
    // The terminal does not know its window frame, so the fallback is the size of the text area;
    // the screen reports 15 and 19 fall back in the same way.
    if (parsAre(pars, {14, 2})) {
        return windowReport(*delegate, W(C::reportTerminalWindowPixelDimension), "4;" + pixels);
    }
    if (parsAre(pars, {15})) return windowReport(*delegate, W(C::reportSizeOfScreenInPixels), "5;" + pixels);
    if (parsAre(pars, {16})) {
        return windowReport(*delegate, W(C::reportCellSizeInPixels), "6;" + n(ch) + ";" + n(cw) + "t");
    }
    if (parsAre(pars, {18})) {
        return windowReport(*delegate, W(C::reportTextAreaCharacters), "8;" + n(rows) + ";" + n(cols) + "t");
    }
    if (parsAre(pars, {19})) {
        return windowReport(*delegate, W(C::reportScreenSizeCharacters), "9;" + n(rows) + ";" + n(cols) + "t");
    }
    // The titles are never echoed back: a program could otherwise make the shell read them as input.
    if (parsAre(pars, {20})) return sendResponse(cc.osc(), "L", cc.st());
    if (parsAre(pars, {21})) return sendResponse(cc.osc(), "l", cc.st());
    // A selector of 0 saves both titles, one on each stack, while 1 saves only the icon title and
    // 2 only the window title. The stacks can therefore differ in depth.
    if (parsAre(pars, {22, 0}) || parsAre(pars, {22, 0, 0})) {
        pushTitle(terminalTitleStack, terminalTitle);
        pushTitle(terminalIconStack, iconTitle);
        return;
    }
    if (parsAre(pars, {22, 1})) return pushTitle(terminalIconStack, iconTitle);
    if (parsAre(pars, {22, 2})) return pushTitle(terminalTitleStack, terminalTitle);
    // Each stack is popped by itself, so an empty one leaves its title alone while the other is
    // still restored.
    if (parsAre(pars, {23, 0}) || parsAre(pars, {23, 0, 0})) {
        popTitle(terminalTitleStack, false);
        popTitle(terminalIconStack, true);
        return;
    }
    if (parsAre(pars, {23, 1})) return popTitle(terminalIconStack, true);
    if (parsAre(pars, {23, 2})) return popTitle(terminalTitleStack, false);
    // Reached by every combination not matched above, including a known number with the wrong
    // count of parameters.
    log("Unhandled Window command: " + listForm(pars));
}

}  // namespace Ondrel
