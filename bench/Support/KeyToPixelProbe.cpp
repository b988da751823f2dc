/*
 * Sends synthetic key presses to an X server and times how long a screen area takes to change. The
 * constructor opens the display and looks for the needed extensions, stopping at the first failure
 * with a message in `error_`, so callers check that before anything else. `keyToPixel` reads the
 * area, taps the key, then alternates between a short wait and a new read until the pixels differ
 * or the limit passes. The reads share one reusable shared-memory image, kept in `State` with the
 * connection and the damage object. `LatencySummary` needs no X connection and reduces a list of
 * timings to order statistics.
 */
#include "KeyToPixelProbe.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace OndrelBench {

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait for damage lasts before the area is read anyway: damage may be reported for a window
// other than the one the pixels were drawn through.
constexpr int fallbackPollMicroseconds = 250;

// Rectangles that only touch do not intersect: an area at x 0 of width 10 misses one that starts
// at x 10.
bool intersects(const ScreenRect& a, int x, int y, int width, int height) {
    return a.x < x + width && x < a.x + a.width && a.y < y + height && y < a.y + a.height;
}

} // namespace

ScreenRect differingBox(const ScreenPixels& before, const ScreenPixels& after) {
    // Areas of different size cannot be compared pixel by pixel, so the whole later area counts as
    // changed.
    if (before.rect.width != after.rect.width || before.rect.height != after.rect.height) return after.rect;
    // The bounds start inside out, so the first differing pixel sets all four; `right` still at -1
    // means that none was found.
    int left = before.rect.width, top = before.rect.height, right = -1, bottom = -1;
    for (int y = 0; y < before.rect.height; y++) {
        for (int x = 0; x < before.rect.width; x++) {
            const size_t i = size_t(y) * size_t(before.rect.width) + size_t(x);
            if (before.words[i] == after.words[i]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    // Both edges are inclusive, hence the + 1: changes in columns 3 to 7 of an area at x 100 give
    // x 103 and width 5.
    return ScreenRect{before.rect.x + left, before.rect.y + top, right - left + 1, bottom - top + 1};
}

struct KeyToPixelProbe::State {
    Display* display = nullptr;
    Window root = 0;
    int damageEvent = 0;
    int damageError = 0;
    Damage damage = 0;
    // One shared-memory image, remade when the area's size changes.
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    int imageWidth = 0;
    int imageHeight = 0;

    // The image and the damage object are released through the connection, so it is closed last.
    // The checks cover a constructor that stopped early.
    ~State() {
        releaseImage();
        if (display && damage) XDamageDestroy(display, damage);
        if (display) XCloseDisplay(display);
    }

    void releaseImage() {
        if (!image) return;
        XShmDetach(display, &segment);
        XDestroyImage(image);
        shmdt(segment.shmaddr);
        shmctl(segment.shmid, IPC_RMID, nullptr);
        image = nullptr;
        imageWidth = imageHeight = 0;
    }

    bool ensureImage(int width, int height) {
        if (image && imageWidth == width && imageHeight == height) return true;
        releaseImage();
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                ZPixmap, nullptr, &segment, unsigned(width), unsigned(height));
        if (!image) return false;
        // Sized by `bytes_per_line`, not by width, because rows may be padded.
        segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        XShmAttach(display, &segment);
        // Waits until the server has handled the attach request, before the image is used for a
        // read.
        XSync(display, False);
        imageWidth = width;
        imageHeight = height;
        return true;
    }

    // Drains the events that arrived; true when one reported damage over `watched`.
    bool drainDamage(const ScreenRect& watched) {
        bool hit = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // The server assigns extension event numbers when it runs, so the base from the query
            // is added. Other events are taken off the queue and dropped.
            if (event.type != damageEvent + XDamageNotify) continue;
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (intersects(watched, notify.area.x, notify.area.y, notify.area.width, notify.area.height)) hit = true;
        }
        XDamageSubtract(display, damage, None, None);
        return hit;
    }

    void waitForEvents(std::chrono::microseconds limit) {
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        const int milliseconds = int(std::ceil(double(limit.count()) / 1000.0));
        // Events that Xlib has already read into its own queue no longer make the socket readable,
        // so `poll` alone could sleep although some are waiting.
        if (XPending(display) > 0) return;
        if (limit.count() < 1000) {
            // poll() waits whole milliseconds: shorter waits sleep and look again.
            std::this_thread::sleep_for(limit);
            return;
        }
        poll(&descriptor, 1, milliseconds);
    }

    // Gives 0 for an unknown name and for a symbol that no key of the current layout carries;
    // `tap` then sends nothing.
    KeyCode keycode(const std::string& name) const {
        const KeySym symbol = XStringToKeysym(name.c_str());
        return symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    }
};

KeyToPixelProbe::KeyToPixelProbe(const std::string& display) : state_(std::make_unique<State>()) {
    state_->display = XOpenDisplay(display.c_str());
    if (!state_->display) {
        error_ = "cannot open display " + display;
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(state_->display, &event, &error, &major, &minor)) {
        error_ = "the X server has no XTest";
        return;
    }
    if (!XShmQueryExtension(state_->display)) {
        error_ = "the X server has no MIT-SHM";
        return;
    }
    if (!XDamageQueryExtension(state_->display, &state_->damageEvent, &state_->damageError)) {
        error_ = "the X server has no DAMAGE";
        return;
    }
    state_->root = DefaultRootWindow(state_->display);
    // Raw rectangles report the area of each drawing operation, which `drainDamage` compares with
    // the watched area.
    state_->damage = XDamageCreate(state_->display, state_->root, XDamageReportRawRectangles);
    XSync(state_->display, False);
}

KeyToPixelProbe::~KeyToPixelProbe() = default;

void KeyToPixelProbe::tap(const std::string& keysymName, bool shift, bool control) {
    Display* display = state_->display;
    const KeyCode key = state_->keycode(keysymName);
    if (!display || key == 0) return;
    const KeyCode shiftKey = state_->keycode("Shift_L");
    const KeyCode controlKey = state_->keycode("Control_L");
    // Modifiers go down before the key and come up after it in reverse order, so the key is
    // pressed and released while they are held.
    if (control) XTestFakeKeyEvent(display, controlKey, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display, controlKey, False, CurrentTime);
    // Without the flush the events could stay in Xlib's buffer until some later call sends them.
    XFlush(display);
}

void KeyToPixelProbe::type(const std::string& text, std::chrono::milliseconds pause) {
    // Indexed by ASCII code. X names punctuation in words, so "!" has to be looked up as "exclam";
    // control characters have no entry and are skipped.
    static const char* const names[128] = {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "space", "exclam", "quotedbl",
        "numbersign", "dollar", "percent", "ampersand", "apostrophe", "parenleft", "parenright", "asterisk", "plus",
        "comma", "minus", "period", "slash", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "colon", "semicolon",
        "less", "equal", "greater", "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",
        "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash",
        "bracketright", "asciicircum", "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
        "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar",
        "braceright", "asciitilde", nullptr};
    for (size_t i = 0; i < text.size(); i++) {
        std::string name;
        // For "{Return}" the name is "Return" and `i` moves to the closing brace, which the loop
        // then steps past. A brace that is never closed ends the typing. A literal opening brace
        // can be written "{braceleft}".
        if (text[i] == '{') {
            const size_t close = text.find('}', i);
            if (close == std::string::npos) break;
            name = text.substr(i + 1, close - i - 1);
            i = close;
        } else {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 128 || !names[c]) continue;
            name = names[c];
        }
        // Whether the symbol sits on the shifted level of its key.
        const KeySym symbol = XStringToKeysym(name.c_str());
        const KeyCode key = XKeysymToKeycode(state_->display, symbol);
        // On a US layout the key of "A" gives "a" on level 0 and "A" on level 1, so Shift is held;
        // for "a" level 0 already matches.
        const bool shifted = key != 0 && XkbKeycodeToKeysym(state_->display, key, 0, 0) != symbol &&
                             XkbKeycodeToKeysym(state_->display, key, 0, 1) == symbol;
        tap(name, shifted);
        std::this_thread::sleep_for(pause);
    }
}

ScreenPixels KeyToPixelProbe::read(const ScreenRect& rect) {
    ScreenPixels pixels;
    pixels.rect = rect;
    // An empty area, or one without an image, returns no words, so two such reads of the same area
    // compare equal.
    if (rect.empty() || !state_->ensureImage(rect.width, rect.height)) return pixels;
    XShmGetImage(state_->display, state_->root, state_->image, rect.x, rect.y, AllPlanes);
    pixels.words.resize(size_t(rect.width) * size_t(rect.height));
    for (int y = 0; y < rect.height; y++) {
        const char* line = state_->image->data + size_t(y) * size_t(state_->image->bytes_per_line);
        // Copies row by row to leave out any padding, and takes four bytes for each pixel.
        std::memcpy(&pixels.words[size_t(y) * size_t(rect.width)], line, size_t(rect.width) * 4);
    }
    return pixels;
}

std::optional<std::chrono::nanoseconds> KeyToPixelProbe::keyToPixel(const std::string& keysymName,
                                                                    const ScreenRect& watched,
                                                                    std::chrono::milliseconds limit) {
    // Throws away damage from before the key, so it is not credited to this press.
    state_->drainDamage(watched);
    const ScreenPixels before = read(watched);
    // Taken before the tap, so the time to send the key is part of the result.
    const Clock::time_point start = Clock::now();
    lastPress_ = start;
    tap(keysymName);
    const Clock::time_point deadline = start + limit;
    lastDamage_.reset();
    while (Clock::now() < deadline) {
        state_->waitForEvents(std::chrono::microseconds(fallbackPollMicroseconds));
        // Damage is only noted, the first time it is seen; it does not end the wait, since drawing
        // may leave the pixels as they were.
        if (state_->drainDamage(watched) && !lastDamage_) lastDamage_ = Clock::now() - start;
        const ScreenPixels now = read(watched);
        // The clock is read after the area was fetched, so the result includes that read and up to
        // one wait of delay in noticing the change.
        if (!(now == before)) return Clock::now() - start;
    }
    return std::nullopt;
}

LatencySummary LatencySummary::of(std::vector<double> milliseconds, size_t timeouts) {
    LatencySummary summary;
    summary.timeouts = timeouts;
    summary.count = milliseconds.size();
    if (milliseconds.empty()) return summary;
    std::sort(milliseconds.begin(), milliseconds.end());
    // Interpolates between neighbours: for 10, 20, 30, 40, 50 the 0.95 quantile lies at position
    // 3.8, giving 40 + 10 * 0.8 = 48. `upper` is clamped so that a single value does not read past
    // the end.
    const auto at = [&](double quantile) {
        const double position = quantile * double(milliseconds.size() - 1);
        const size_t lower = size_t(std::floor(position));
        const size_t upper = std::min(lower + 1, milliseconds.size() - 1);
        return milliseconds[lower] + (milliseconds[upper] - milliseconds[lower]) * (position - double(lower));
    };
    summary.min = milliseconds.front();
    summary.median = at(0.5);
    summary.p95 = at(0.95);
    summary.max = milliseconds.back();
    const auto slow = std::count_if(milliseconds.begin(), milliseconds.end(), [](double ms) { return ms > 1000.0 / 60; });
    // Timeouts count as slow keys: 18 timings, one of them over a frame, and 2 timeouts give 3 of
    // 20, or 15 percent.
    summary.overOneFrame = 100.0 * double(slow + timeouts) / double(milliseconds.size() + timeouts);
    return summary;
}

} // namespace OndrelBench
