#include "Support/RecordingTerminalDelegate.h"

namespace OndrelTest {

void RecordingTerminalDelegate::send(Ondrel::Terminal& source, std::span<const uint8_t> data) {
    sent.emplace_back(data.begin(), data.end());
    if (onSend) onSend(source, sent.back());
}

void RecordingTerminalDelegate::setCursorColor(Ondrel::Terminal& source, std::optional<Ondrel::Color> color) {
    cursorColors.push_back(color);
    Ondrel::TerminalDelegate::setCursorColor(source, color);
}

void RecordingTerminalDelegate::createImageFromBitmap(Ondrel::Terminal&, std::vector<uint8_t>& bytes, int64_t width,
                                                      int64_t height) {
    images.push_back(RecordedImage{bytes, width, height});
}

std::string RecordingTerminalDelegate::sentText() const {
    std::string text;
    for (const auto& reply : sent) text.append(reply.begin(), reply.end());
    return text;
}

TerminalFixture::TerminalFixture(Ondrel::TerminalOptions options)
    : delegate(std::make_shared<RecordingTerminalDelegate>()),
      terminal(std::make_unique<Ondrel::Terminal>(delegate, std::move(options))) {}

Ondrel::TerminalOptions optionsWithSize(int64_t cols, int64_t rows) {
    Ondrel::TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    return options;
}

std::vector<std::u32string> rowCells(Ondrel::Terminal& terminal, int64_t row) {
    std::vector<std::u32string> cells;
    auto line = terminal.getLine(row);
    if (!line) return cells;
    for (int64_t col = 0; col < line->count(); col++) {
        const Ondrel::CharData& cell = (*line)[col];
        if (cell.width == 0 && cell.code == 0) {
            cells.emplace_back();
        } else {
            cells.push_back(cell.code == 0 ? std::u32string(U" ") : terminal.getCharacter(cell));
        }
    }
    while (!cells.empty() && cells.back() == U" ") cells.pop_back();
    return cells;
}

std::string rowText(Ondrel::Terminal& terminal, int64_t row) {
    auto line = terminal.getLine(row);
    if (!line) return {};
    std::string text;
    for (int64_t col = 0; col < line->count(); col++) {
        const Ondrel::CharData& cell = (*line)[col];
        if (cell.width == 0 && cell.code == 0) continue;
        text += cell.code == 0 ? std::string(" ") : terminal.getCharacterText(cell);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace OndrelTest
