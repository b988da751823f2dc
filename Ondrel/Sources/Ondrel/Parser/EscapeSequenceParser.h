// The byte-level state machine that splits a child program's output into print runs, control bytes and
// ESC, CSI, OSC, APC and DCS sequences. It is table driven (VT500 style) and fully incremental: a chunk
// may end anywhere, and the events are the same however the stream is split (only print runs and DCS
// payload may arrive in more slices).
//
// The parser knows nothing of the terminal. Its owner installs handler slots: what each complete
// sequence does (`executeHandler`, `escHandler`, `csiHandler`, `oscHandler`, `kittyGraphicsHandler`), the
// DCS handlers by intermediates and final byte (`registerDcsHandler`), the fallbacks for everything else
// and `infoLog` for its diagnostic lines. A slot left empty sends its events to the matching fallback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ondrel/Parser/DcsHandler.h"

namespace Ondrel {

enum class ParserState : uint8_t {
    ground = 0,
    escape = 1,
    escapeIntermediate = 2,
    csiEntry = 3,
    csiParam = 4,
    csiIntermediate = 5,
    csiIgnore = 6,
    sosPmApcString = 7,
    oscString = 8,
    apcString = 9,
    dcsEntry = 10,
    dcsParam = 11,
    dcsIgnore = 12,
    dcsIntermediate = 13,
    dcsPassthrough = 14,
};

enum class ParserAction : uint8_t {
    ignore = 0,
    error = 1,
    print = 2,
    execute = 3,
    stringStart = 4,
    stringPut = 5,
    stringEnd = 6,
    csiDispatch = 7,
    param = 8,
    collect = 9,
    escDispatch = 10,
    clear = 11,
    dcsHook = 12,
    dcsPut = 13,
    dcsUnhook = 14,
};

// One entry per (state, byte class), holding (action << 4) | next state. Bytes from 0xA0 up share the
// class 0xA0, so only columns 0x00-0xA0 of each row are used.
class TransitionTable {
public:
    static constexpr size_t size = 4095;

    std::array<uint8_t, size> table{};

    static constexpr uint8_t byteClass(uint8_t byte) { return byte < 0xA0 ? byte : 0xA0; }
    static constexpr size_t index(ParserState state, uint8_t byte) {
        return static_cast<size_t>(state) * 256 + byteClass(byte);
    }

    void add(uint8_t byte, ParserState state, ParserAction action, ParserState next);
    // Every byte from `low` to `high`, both included.
    void addRange(uint8_t low, uint8_t high, ParserState state, ParserAction action, ParserState next);
    void addMany(std::span<const uint8_t> bytes, ParserState state, ParserAction action, ParserState next);

    ParserAction action(ParserState state, uint8_t byte) const {
        return static_cast<ParserAction>(table[index(state, byte)] >> 4);
    }
    ParserState next(ParserState state, uint8_t byte) const {
        return static_cast<ParserState>(table[index(state, byte)] & 0x0F);
    }
};

// What the error handler learns about a byte the table calls an error; it may set `abort` to stop the
// rest of the chunk.
struct ParsingState {
    int64_t position = 0;  // index of the byte within the chunk
    uint8_t code = 0;
    ParserState currentState = ParserState::ground;  // before the transition
    int64_t print = -1;   // start of the pending print run, -1 if none
    int64_t dcs = -1;     // start of the pending DCS data run, -1 if none
    std::vector<uint8_t> osc;
    std::vector<uint8_t> apc;
    std::vector<uint8_t> collect;
    std::vector<int32_t> parameters;  // always empty
    bool abort = false;
};

class EscapeSequenceParser {
public:
    using Bytes = std::vector<uint8_t>;
    using ByteSpan = std::span<const uint8_t>;
    using DcsHandlerFactory = std::function<std::unique_ptr<DcsHandler>()>;

    static constexpr int64_t defaultMaximumOscBytes = 0x4100000;
    static constexpr int64_t defaultMaximumApcBytes = 0x4100000;
    // At most this many numeric parameters; each saturates at `maximumParameterValue`.
    static constexpr size_t maximumParameters = 24;
    static constexpr int64_t maximumParameterValue = 65535;
    // Real sequences carry one or two intermediate/prefix bytes; a longer run is hostile or garbage and
    // must not grow without bound, so the sequence is dropped at its final byte instead.
    static constexpr size_t maximumCollectBytes = 32;
    // Payload buffers up to this capacity are kept between strings; larger ones are released.
    static constexpr size_t retainedPayloadCapacity = 0x100000;

    // Negative caps count as 0.
    explicit EscapeSequenceParser(int64_t maximumOscBytes = defaultMaximumOscBytes,
                                  int64_t maximumApcBytes = defaultMaximumApcBytes);

    EscapeSequenceParser(const EscapeSequenceParser&) = delete;
    EscapeSequenceParser& operator=(const EscapeSequenceParser&) = delete;

    // Feeds one chunk. When a handler feeds the parser again from inside a call (a host answering a
    // reply by feeding more output), those bytes are queued and parsed, in order, right after the chunk
    // in progress; the parser is never re-entered.
    void parse(ByteSpan data);
    void parse(std::string_view text) { parse(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())); }

    // Back to the ground state with no sequence in progress and no DCS handler (dropped without
    // `unhook()`); then `printStateReset()`. Queued input stays queued.
    void reset();

    // --- Handler slots (read/write). Installed by the owner; must not be replaced from inside their own call.

    // Runs of bytes >= 0x20 in the ground state, undecoded (UTF-8, DEL and C1 bytes included).
    std::function<void(ByteSpan)> printHandler;
    // Called whenever a sequence begins or a string ends: a print path drops a half-received character.
    std::function<void()> printStateReset;
    // The `error` action; by default returns its argument.
    std::function<ParsingState(ParsingState)> errorHandler;

    // The control-function tables. Empty: control bytes do nothing, the other events go to their fallback.
    std::function<void(uint8_t code)> executeHandler;
    std::function<void(ByteSpan collect, uint8_t code)> escHandler;
    std::function<void(uint8_t code, std::span<const int64_t> pars, ByteSpan collect)> csiHandler;
    // Consulted for OSC codes that `oscHandlers` does not hold.
    std::function<void(int64_t code, ByteSpan data)> oscHandler;
    // APC strings whose first byte is "G", without that byte (possibly empty).
    std::function<void(ByteSpan payload)> kittyGraphicsHandler;

    // Embedder-registered OSC handlers, consulted before `oscHandler`.
    std::unordered_map<int64_t, std::function<void(ByteSpan data)>> oscHandlers;

    std::function<void(ByteSpan collect, uint8_t code)> escHandlerFallback;
    // By default prints "Cannot handle ESC-" and the final byte in decimal.
    std::function<void(std::span<const int64_t> pars, ByteSpan collect, uint8_t code)> csiHandlerFallback;
    std::function<void(int64_t code, ByteSpan data)> oscHandlerFallback;
    std::function<void(uint8_t first, ByteSpan rest)> apcHandlerFallback;

    // Diagnostic messages (without the "Info: " prefix). Empty: nothing is logged.
    std::function<void(std::string_view message)> infoLog;

    // The handler factory for DCS strings with exactly these intermediates/prefix and this final byte;
    // each such string gets a new handler. An empty factory removes the registration.
    void registerDcsHandler(Bytes collect, uint8_t final, DcsHandlerFactory factory);

    // --- Routing of complete events, as the parse loop does it.
    void dispatchExecute(uint8_t code);
    void dispatchEsc(ByteSpan collect, uint8_t code);
    void dispatchCsi(uint8_t code, std::span<const int64_t> pars, ByteSpan collect);
    void dispatchOsc(int64_t code, ByteSpan data);

    // --- Read access.
    ParserState currentState() const { return _currentState; }
    // The separators (";" or ":") between the parameters of the CSI sequence being dispatched, one per
    // parameter after the first.
    const Bytes& parsTxt() const { return _parsTxt; }
    const std::vector<int64_t>& pars() const { return _pars; }
    const Bytes& collect() const { return _collect; }
    DcsHandler* activeDcsHandler() const { return _activeDcsHandler.get(); }
    int64_t maximumOscBytes() const { return _maximumOscBytes; }
    int64_t maximumApcBytes() const { return _maximumApcBytes; }

    // A non-negative decimal number that fits in 64 bits; anything else (empty, a non-digit, overflow) is none.
    static std::optional<int64_t> parseDecimal(ByteSpan bytes);

    // The process-wide table, built once on first use and read-only afterwards.
    static const TransitionTable& sharedVt500Table();
    static TransitionTable buildVt500TransitionTable();
    // The states from `low` to `high` in declaration order, both included.
    static std::vector<ParserState> rinclusive(ParserState low, ParserState high);

private:
    void parseChunk(ByteSpan data);
    void resetSequenceState();
    void addDigit(uint8_t byte);
    void emptyPayload(Bytes& payload, bool& limitExceeded);
    void appendPayload(ParserState state, const uint8_t* begin, const uint8_t* end);
    void endString(ParserState state, uint8_t byte);
    void hookDcs(uint8_t final);
    void abandonDcs(const uint8_t* data, int64_t& dcs, size_t end);
    void deliverPrint(const uint8_t* data, int64_t& print, size_t end);

    const TransitionTable* _table;
    static constexpr ParserState initialState = ParserState::ground;
    ParserState _currentState = ParserState::ground;
    Bytes _osc;
    bool _oscLimitExceeded = false;
    Bytes _apc;
    bool _apcLimitExceeded = false;
    std::vector<int64_t> _pars{0};
    Bytes _parsTxt;
    Bytes _collect;
    bool _parameterLimitExceeded = false;
    bool _collectLimitExceeded = false;
    int64_t _maximumOscBytes;
    int64_t _maximumApcBytes;
    std::unique_ptr<DcsHandler> _activeDcsHandler;
    std::map<std::pair<Bytes, uint8_t>, DcsHandlerFactory> _dcsFactories;

    bool _parsing = false;
    std::deque<Bytes> _queued;
};

}  // namespace Ondrel
