// A terminal delegate for tests that records what the terminal tells its host, and a helper that reads
// a screen back as text, cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ondrel/Terminal.h"

namespace OndrelTest {

struct RecordedImage {
    std::vector<uint8_t> bytes;
    int64_t width = 0;
    int64_t height = 0;
};

class RecordingTerminalDelegate : public Ondrel::TerminalDelegate {
public:
    // Every `send`, one entry per call.
    std::vector<std::vector<uint8_t>> sent;
    // Runs inside `send`, after recording, so a test can answer by feeding the terminal again.
    std::function<void(Ondrel::Terminal&, const std::vector<uint8_t>&)> onSend;
    int bells = 0;
    int mouseModeChanges = 0;
    std::vector<std::string> titles;
    std::vector<std::string> iconTitles;
    std::vector<std::optional<Ondrel::Color>> cursorColors;
    std::vector<std::optional<int64_t>> colorChanges;
    std::vector<RecordedImage> images;
    // Encoded image files handed over for display (OSC 1337, Kitty PNG placements).
    std::vector<std::vector<uint8_t>> encodedImages;

    void send(Ondrel::Terminal& source, std::span<const uint8_t> data) override;
    void bell(Ondrel::Terminal&) override { bells++; }
    void mouseModeChanged(Ondrel::Terminal&) override { mouseModeChanges++; }
    void setTerminalTitle(Ondrel::Terminal&, const std::string& title) override { titles.push_back(title); }
    void setTerminalIconTitle(Ondrel::Terminal&, const std::string& title) override { iconTitles.push_back(title); }
    void setCursorColor(Ondrel::Terminal& source, std::optional<Ondrel::Color> color) override;
    void colorChanged(Ondrel::Terminal&, std::optional<int64_t> idx) override { colorChanges.push_back(idx); }
    void createImageFromBitmap(Ondrel::Terminal&, std::vector<uint8_t>& bytes, int64_t width,
                               int64_t height) override;
    void createImage(Ondrel::Terminal&, const std::vector<uint8_t>& data, Ondrel::ImageSizeRequest,
                     Ondrel::ImageSizeRequest, bool) override {
        encodedImages.push_back(data);
    }

    // All bytes sent, joined.
    std::string sentText() const;
};

// A terminal with a recording delegate attached.
struct TerminalFixture {
    explicit TerminalFixture(Ondrel::TerminalOptions options = {});

    std::shared_ptr<RecordingTerminalDelegate> delegate;
    std::unique_ptr<Ondrel::Terminal> terminal;
};

Ondrel::TerminalOptions optionsWithSize(int64_t cols, int64_t rows);

// The row's text with one entry per cell: the cluster of each cell, "" for the trailing half of a wide
// character; trailing blank cells dropped.
std::vector<std::u32string> rowCells(Ondrel::Terminal& terminal, int64_t row);
// The row as UTF-8 text (trailing cells of wide characters skipped, right end trimmed).
std::string rowText(Ondrel::Terminal& terminal, int64_t row);

// What `body` printed on standard output (the terminal's diagnostic lines).
inline std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

}  // namespace OndrelTest
