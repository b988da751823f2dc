// Replies to the program, the log switch, the range of rows the view has to redraw, and the release of
// hyperlink atoms that no cell uses any more.

#include "Ondrel/Terminal.h"

#include <algorithm>
#include <cstdio>

namespace Ondrel {

void Terminal::sendResponse(std::string_view text) {
    auto delegate = tdel.lock();
    if (!delegate) return;
    delegate->send(*this, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void Terminal::sendBytes(const Bytes& reply) {
    auto delegate = tdel.lock();
    if (!delegate) return;
    delegate->send(*this, ByteSpan(reply));
}

void Terminal::logUnsupportedResponseItem(const std::string& description) const {
    if (silentLog) return;
    log("Do not know how to handle type " + description);
}

void Terminal::log(std::string_view message) const {
    if (silentLog) return;
    std::string line = "Info: ";
    line.append(message);
    logAlways(line);
}

void Terminal::logAlways(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Terminal::updateFullScreen() {
    refreshStart = 0;
    refreshEnd = rows;
    scrollInvariantRefreshStart = buffer->yDisp();
    scrollInvariantRefreshEnd = buffer->yDisp() + rows;
}

std::optional<std::pair<int64_t, int64_t>> Terminal::getUpdateRange() const {
    if (refreshEnd == -1 && refreshStart == std::numeric_limits<int64_t>::max()) return std::nullopt;
    return std::make_pair(refreshStart, refreshEnd);
}

std::optional<std::pair<int64_t, int64_t>> Terminal::getScrollInvariantUpdateRange() const {
    if (scrollInvariantRefreshEnd == -1 && scrollInvariantRefreshStart == std::numeric_limits<int64_t>::max()) {
        return std::nullopt;
    }
    return std::make_pair(scrollInvariantRefreshStart, scrollInvariantRefreshEnd);
}

void Terminal::clearUpdateRange() {
    refreshStart = std::numeric_limits<int64_t>::max();
    refreshEnd = -1;
    scrollInvariantRefreshStart = std::numeric_limits<int64_t>::max();
    scrollInvariantRefreshEnd = -1;
}

bool Terminal::lineHoldsPayload(const BufferLine& line) { return line.hasPayload(); }

void Terminal::notePayloadTurnover() {
    payloadTurnover += 1;
    if (payloadTurnover >= payloadTurnoverBudget) garbageCollectPayload();
}

std::optional<TinyAtom> Terminal::internPayload(const std::any& value) {
    // Collected before the new id exists: no cell holds it yet, and it must not be released at once.
    if (payloadTurnover >= payloadTurnoverBudget) garbageCollectPayload();
    auto atom = TinyAtom::lookup(value);
    if (!atom) {
        // The table is shared by every terminal: give back what this one no longer shows, then retry.
        garbageCollectPayload();
        atom = TinyAtom::lookup(value);
    }
    if (!atom) return std::nullopt;
    payloadCodes.insert(atom->code);
    payloadTurnover += 1;
    return atom;
}

void Terminal::garbageCollectPayload() {
    releaseUnusedPayloads();
    // The next collection waits for a quarter of what survives this one, so the scans stay in proportion
    // to the links a terminal really shows while the ids it holds for nothing stay few.
    payloadTurnover = 0;
    payloadTurnoverBudget = std::max<int64_t>(minimumPayloadTurnover, static_cast<int64_t>(payloadCodes.size()) / 4);
}

void Terminal::releaseUnusedPayloads() {
    if (payloadCodes.empty()) return;
    std::unordered_set<uint16_t> live;
    if (activeHyperlink) {
        if (auto atom = std::get_if<TinyAtom>(&*activeHyperlink)) live.insert(atom->code);
    }
    // Rows trimmed off a ring may still sit in its slots; only the rows it holds count. A compact history
    // row is decoded into scratch, and only when it holds a link at all.
    std::vector<CharData> scratch;
    for (Buffer* screen : {normalBuffer.get(), altBuffer.get()}) {
        screen->lines().forEachStored([&](const BufferLine& line) {
            if (!line.hasPayload()) return;
            for (const CharData& cell : line.readCells(scratch)) {
                if (cell.payload.code != 0) live.insert(cell.payload.code);
            }
        });
    }
    std::vector<uint16_t> dead;
    for (uint16_t code : payloadCodes) {
        if (!live.contains(code)) dead.push_back(code);
    }
    if (dead.empty()) return;
    TinyAtom::release(dead);
    for (uint16_t code : dead) payloadCodes.erase(code);
}

}  // namespace Ondrel
