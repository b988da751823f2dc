// libFuzzer entry point: arbitrary bytes, cut into arbitrary chunks, fed to a terminal that has a host
// attached. The first bytes of the input choose the screen size, the options and the chunk lengths, so
// the fuzzer explores where sequences and characters are split as well as what they contain. Between
// chunks the input may resize the terminal (a marker byte followed by the new size), and every resize is
// followed by a check that the screen is whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "Ondrel/Terminal.h"

namespace {

// This byte starts a resize instead of a chunk: the two bytes after it give the columns and the rows.
// (It stands for US, a control without a function in the terminal, so the streams lose nothing.)
constexpr uint8_t resizeMarker = 0x1F;

class Host : public Ondrel::TerminalDelegate {
public:
    void send(Ondrel::Terminal&, std::span<const uint8_t> data) override { sentBytes += data.size(); }
    void createImageFromBitmap(Ondrel::Terminal&, std::vector<uint8_t>& bytes, int64_t width,
                               int64_t height) override {
        if (static_cast<int64_t>(bytes.size()) != width * height * 4) std::abort();
    }
    size_t sentBytes = 0;
};

// Every row of the screen exists in the ring and holds at least `cols` cells; the cursor is on the screen.
void checkScreen(Ondrel::Buffer& buffer, int64_t cols, int64_t rows) {
    if (buffer.cols() != cols || buffer.rows() != rows) std::abort();
    if (buffer.x() < 0 || buffer.x() > cols) std::abort();
    if (buffer.y() < 0 || buffer.y() >= rows) std::abort();
    if (buffer.yBase() + rows > buffer.lines().count()) std::abort();
    for (int64_t row = 0; row < rows; row++) {
        const Ondrel::BufferLineRef& line = buffer.lines()[buffer.yBase() + row];
        if (!line || line->count() < cols) std::abort();
    }
}

void checkInvariants(Ondrel::Terminal& terminal) {
    checkScreen(terminal.getBuffer(), terminal.cols, terminal.rows);
    // The alternate screen holds no rows until it is first used.
    if (!terminal.isCurrentBufferAlternate()) {
        Ondrel::Buffer& alt = terminal.getAltBuffer();
        if (alt.lines().count() > 0) checkScreen(alt, terminal.cols, terminal.rows);
    } else {
        checkScreen(terminal.getNormalBuffer(), terminal.cols, terminal.rows);
    }
    for (int64_t row = 0; row < terminal.rows; row++) {
        auto line = terminal.getLine(row);
        if (!line || line->count() < terminal.cols) std::abort();
        for (int64_t col = 0; col < line->count(); col++) (void)terminal.getCharacterText((*line)[col]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Ondrel::TerminalOptions options;
    options.cols = 1 + data[0] % 100;
    options.rows = 1 + data[1] % 30;
    options.scrollback = data[2] % 50;
    options.regionalIndicatorWidth =
        data[3] & 1 ? Ondrel::RegionalIndicatorWidth::narrow : Ondrel::RegionalIndicatorWidth::wide;
    options.maximumOscBytes = data[3] & 2 ? 64 : Ondrel::TerminalOptions::defaultMaximumOscBytes;
    const size_t chunkSeed = data[3] >> 2;

    auto host = std::make_shared<Host>();
    Ondrel::Terminal terminal(host, options);
    std::span<const uint8_t> rest(data + 4, size - 4);
    size_t step = 0;
    while (!rest.empty()) {
        if (rest[0] == resizeMarker && rest.size() >= 3) {
            terminal.resize(1 + rest[1] % 100, 1 + rest[2] % 30);
            checkInvariants(terminal);
            rest = rest.subspan(3);
            continue;
        }
        size_t length = 1 + (chunkSeed * 31 + step * 17 + rest[0]) % 64;
        if (length > rest.size()) length = rest.size();
        // A chunk ends before the next resize marker; the marker byte itself is never fed.
        for (size_t i = 1; i < length; i++) {
            if (rest[i] == resizeMarker) {
                length = i;
                break;
            }
        }
        terminal.feed(rest.first(length));
        rest = rest.subspan(length);
        step++;
    }
    checkInvariants(terminal);
    terminal.garbageCollectPayload();
    return 0;
}
