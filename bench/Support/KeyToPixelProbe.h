#pragma once

// A small X client that measures how long a terminal takes from a key to its pixels: it sends the key with
// XTest to the window that has the input focus and waits until the pixels of a screen area (the cells at the
// cursor) change, woken by XDamage and reading the area through shared memory. Also types text and reads
// screen areas for the set-up steps. One probe per display; not thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OndrelBench {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const ScreenRect& other) const = default;
};

// The pixels of a screen area, as 32-bit words in rows.
struct ScreenPixels {
    ScreenRect rect;
    std::vector<uint32_t> words;
    bool operator==(const ScreenPixels& other) const = default;
};

// The bounding box of the pixels that differ between two reads of the same area; empty when none.
ScreenRect differingBox(const ScreenPixels& before, const ScreenPixels& after);

class KeyToPixelProbe {
public:
    // Connects to `display`; `error()` says why when that failed or XTest, XDamage or MIT-SHM are missing.
    explicit KeyToPixelProbe(const std::string& display);
    ~KeyToPixelProbe();
    KeyToPixelProbe(const KeyToPixelProbe&) = delete;
    KeyToPixelProbe& operator=(const KeyToPixelProbe&) = delete;

    const std::optional<std::string>& error() const { return error_; }

    // Presses and releases the key of an X keysym name ("x", "BackSpace", "Return"), with Shift and Control
    // held when asked; flushed at once.
    void tap(const std::string& keysymName, bool shift = false, bool control = false);
    // Types printable ASCII text and control names in braces ("{Return}"), with a pause between keys.
    void type(const std::string& text, std::chrono::milliseconds pause = std::chrono::milliseconds(8));

    ScreenPixels read(const ScreenRect& rect);

    // Sends `keysymName` and waits until `watched` differs from what it held just before; the time from
    // the key press to the first read that differs, absent after `limit`.
    std::optional<std::chrono::nanoseconds> keyToPixel(const std::string& keysymName, const ScreenRect& watched,
                                                       std::chrono::milliseconds limit);
    // When the last `keyToPixel` pressed its key, on the steady clock (the one ONDREL_PROFILE's lines use).
    std::chrono::steady_clock::time_point lastPress() const { return lastPress_; }
    // How long after that press the X server first reported damage over the watched area; absent when it
    // did not before the pixels changed.
    std::optional<std::chrono::nanoseconds> lastDamage() const { return lastDamage_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::optional<std::string> error_;
    std::chrono::steady_clock::time_point lastPress_;
    std::optional<std::chrono::nanoseconds> lastDamage_;
};

// Order statistics of a set of latencies, in milliseconds.
struct LatencySummary {
    size_t count = 0;
    size_t timeouts = 0;
    double min = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
    // The share of keys slower than one 60 Hz frame (16.67 ms), in percent.
    double overOneFrame = 0;

    static LatencySummary of(std::vector<double> milliseconds, size_t timeouts);
};

} // namespace OndrelBench
