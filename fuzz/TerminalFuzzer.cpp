// libFuzzer entry point: arbitrary bytes, cut into arbitrary chunks, fed to a terminal that has a host
// attached. The first bytes of the input choose the screen size, the options and the chunk lengths, so
// the fuzzer explores where sequences and characters are split as well as what they contain.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "Ondrel/Terminal.h"

namespace {

class Host : public Ondrel::TerminalDelegate {
public:
    void send(Ondrel::Terminal&, std::span<const uint8_t> data) override { sentBytes += data.size(); }
    void createImageFromBitmap(Ondrel::Terminal&, std::vector<uint8_t>& bytes, int64_t width,
                               int64_t height) override {
        if (static_cast<int64_t>(bytes.size()) != width * height * 4) std::abort();
    }
    size_t sentBytes = 0;
};

void checkInvariants(Ondrel::Terminal& terminal) {
    Ondrel::Buffer& buffer = terminal.getBuffer();
    if (buffer.x() < 0 || buffer.x() > terminal.cols) std::abort();
    if (buffer.y() < 0 || buffer.y() >= terminal.rows) std::abort();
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
        size_t length = 1 + (chunkSeed * 31 + step * 17 + rest[0]) % 64;
        if (length > rest.size()) length = rest.size();
        terminal.feed(rest.first(length));
        rest = rest.subspan(length);
        step++;
    }
    checkInvariants(terminal);
    terminal.garbageCollectPayload();
    return 0;
}
