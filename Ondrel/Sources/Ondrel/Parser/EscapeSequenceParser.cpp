/*
 * Splits a terminal byte stream into text runs, control bytes, and ESC, CSI, OSC, APC and DCS
 * sequences, and calls the matching handlers. A table maps state and byte to an action and a next
 * state; parseChunk walks the chunk by it, with shortcuts for text, digits and payloads.
 * Parameters, intermediates and OSC or APC payloads gather in members, so a sequence may span
 * several chunks, while text and DCS payload are passed on as slices of the current chunk. Input
 * that arrives while a handler runs is queued.
 */
#include "Ondrel/Parser/EscapeSequenceParser.h"

#include <cstdio>
#include <limits>

#include "Ondrel/Parser/ParserProfile.h"

namespace Ondrel {

namespace {

using S = ParserState;
using A = ParserAction;

constexpr uint8_t BEL = 0x07;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t ESC = 0x1B;

// C0 bytes that are carried out as controls wherever a sequence is being collected.
constexpr std::array<uint8_t, 29> executables = [] {
    // 24 + 1 + 4 = 29 bytes. CAN (0x18), SUB (0x1A) and ESC (0x1B) are left out because they have
    // table entries of their own.
    std::array<uint8_t, 29> bytes{};
    size_t n = 0;
    for (int b = 0x00; b <= 0x17; ++b) bytes[n++] = static_cast<uint8_t>(b);
    bytes[n++] = 0x19;
    for (int b = 0x1C; b <= 0x1F; ++b) bytes[n++] = static_cast<uint8_t>(b);
    return bytes;
}();

constexpr bool isDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Bytes that keep a DCS string's payload run going (the `dcsPut` entries, plus every byte from 0xA0 up).
constexpr bool isDcsPayload(uint8_t byte) {
    return byte >= 0xA0 || (byte < 0x7F && byte != CAN && byte != SUB && byte != ESC);
}

std::span<const uint8_t> slice(const uint8_t* data, size_t begin, size_t end) {
    return {data + begin, end - begin};
}

// Keeps the parse-in-progress flag honest even when a handler throws.
struct ParsingFlag {
    explicit ParsingFlag(bool& flag) : flag(flag) { flag = true; }
    ~ParsingFlag() { flag = false; }
    bool& flag;
};

struct ProfileScope {
    explicit ProfileScope(size_t bytes) : active(ParserProfile::enabled()) {
        if (active) interval = ParserProfile::begin(bytes);
    }
    ~ProfileScope() {
        if (active) ParserProfile::end(interval);
    }
    bool active;
    ParserProfile::Interval interval;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Transition table

void TransitionTable::add(uint8_t byte, ParserState state, ParserAction action, ParserState next) {
    // The action sits in the high four bits and the next state in the low four, so neither may go
    // past 15. A later add for the same state and byte replaces the earlier one.
    table[index(state, byte)] = static_cast<uint8_t>((static_cast<uint8_t>(action) << 4) | static_cast<uint8_t>(next));
}

void TransitionTable::addRange(uint8_t low, uint8_t high, ParserState state, ParserAction action, ParserState next) {
    for (int byte = low; byte <= high; ++byte) {
        add(static_cast<uint8_t>(byte), state, action, next);
    }
}

void TransitionTable::addMany(std::span<const uint8_t> bytes, ParserState state, ParserAction action,
                              ParserState next) {
    for (uint8_t byte : bytes) {
        add(byte, state, action, next);
    }
}

std::vector<ParserState> EscapeSequenceParser::rinclusive(ParserState low, ParserState high) {
    std::vector<ParserState> states;
    for (int s = static_cast<int>(low); s <= static_cast<int>(high); ++s) {
        states.push_back(static_cast<ParserState>(s));
    }
    return states;
}

// Goes from general to special: each state first gets an error default, then the entries common to
// all states, then its own. The order matters because later entries overwrite earlier ones; moving
// a block up can silently undo an exception.
TransitionTable EscapeSequenceParser::buildVt500TransitionTable() {
    TransitionTable t;
    const auto everyState = rinclusive(S::ground, S::dcsPassthrough);

    for (S state : everyState) {
        t.addRange(0x00, 0xA0, state, A::error, S::ground);
    }
    t.addRange(0x20, 0x7E, S::ground, A::print, S::ground);

    // Bytes that act the same in every state.
    for (S state : everyState) {
        for (uint8_t byte : {CAN, SUB, uint8_t(0x99), uint8_t(0x9A)}) t.add(byte, state, A::execute, S::ground);
        t.addRange(0x80, 0x8F, state, A::execute, S::ground);
        t.addRange(0x91, 0x97, state, A::execute, S::ground);
        t.add(0x9C, state, A::ignore, S::ground);
        t.add(ESC, state, A::clear, S::escape);
        t.add(0x9D, state, A::stringStart, S::oscString);
        t.add(0x98, state, A::ignore, S::sosPmApcString);
        t.add(0x9E, state, A::ignore, S::sosPmApcString);
        t.add(0x9F, state, A::stringStart, S::apcString);
        t.add(0x9B, state, A::clear, S::csiEntry);
        t.add(0x90, state, A::clear, S::dcsEntry);
    }

    t.addMany(executables, S::ground, A::execute, S::ground);

    t.addMany(executables, S::escape, A::execute, S::escape);
    t.add(0x7F, S::escape, A::ignore, S::escape);

    for (S state : {S::oscString, S::apcString}) {
        t.addMany(executables, state, A::ignore, state);
    }

    for (S state : {S::csiEntry, S::csiParam, S::csiIntermediate, S::escapeIntermediate}) {
        t.addMany(executables, state, A::execute, state);
        t.add(0x7F, state, A::ignore, state);
    }
    t.addMany(executables, S::csiIgnore, A::execute, S::csiIgnore);

    // OSC and APC strings. Inside a string every byte from 0x20 up is payload and SUB is dropped, the
    // same as in the bulk scan of `stringPut`, so that where a chunk ends cannot change what a byte means.
    t.add(0x5D, S::escape, A::stringStart, S::oscString);
    t.add(0x5F, S::escape, A::stringStart, S::apcString);
    for (S state : {S::oscString, S::apcString}) {
        t.addRange(0x20, 0x7F, state, A::stringPut, state);
        // Replaces the C1 entries set above. UTF-8 text holds such bytes, for example 0xC3 0x9C
        // for U+00DC, so 0x9C must not end a string here.
        t.addRange(0x80, 0x9F, state, A::stringPut, state);
        t.add(0xA0, state, A::stringPut, state);
        t.add(SUB, state, A::ignore, state);
        t.add(CAN, state, A::stringEnd, S::ground);
        t.add(ESC, state, A::stringEnd, S::ground);
        // BEL is among the executables ignored above, so this entry has to come after that loop.
        t.add(BEL, state, A::stringEnd, S::ground);
        t.addRange(0x1C, 0x1F, state, A::ignore, state);
    }

    t.add(0x58, S::escape, A::ignore, S::sosPmApcString);
    t.add(0x5E, S::escape, A::ignore, S::sosPmApcString);
    t.addRange(0x20, 0x7E, S::sosPmApcString, A::ignore, S::sosPmApcString);
    t.addMany(executables, S::sosPmApcString, A::ignore, S::sosPmApcString);
    t.add(0x7F, S::sosPmApcString, A::ignore, S::sosPmApcString);
    t.add(0x9C, S::sosPmApcString, A::ignore, S::ground);

    t.add(0x5B, S::escape, A::clear, S::csiEntry);
    t.addRange(0x40, 0x7E, S::csiEntry, A::csiDispatch, S::ground);
    t.addRange(0x30, 0x39, S::csiEntry, A::param, S::csiParam);
    t.add(0x3B, S::csiEntry, A::param, S::csiParam);
    // A private prefix such as ? is accepted as the first byte; once in csiParam the same byte
    // spoils the sequence.
    t.addRange(0x3C, 0x3F, S::csiEntry, A::collect, S::csiParam);

    t.addRange(0x30, 0x39, S::csiParam, A::param, S::csiParam);
    t.add(0x3B, S::csiParam, A::param, S::csiParam);
    t.addRange(0x40, 0x7E, S::csiParam, A::csiDispatch, S::ground);
    t.addRange(0x3C, 0x3F, S::csiParam, A::ignore, S::csiIgnore);
    t.add(0x3A, S::csiParam, A::param, S::csiParam);

    t.addRange(0x20, 0x3F, S::csiIgnore, A::ignore, S::csiIgnore);
    t.add(0x7F, S::csiIgnore, A::ignore, S::csiIgnore);
    t.addRange(0x40, 0x7E, S::csiIgnore, A::ignore, S::ground);

    t.addRange(0x20, 0x2F, S::csiEntry, A::collect, S::csiIntermediate);
    t.addRange(0x20, 0x2F, S::csiIntermediate, A::collect, S::csiIntermediate);
    t.addRange(0x30, 0x3F, S::csiIntermediate, A::ignore, S::csiIgnore);
    t.addRange(0x40, 0x7E, S::csiIntermediate, A::csiDispatch, S::ground);
    t.addRange(0x20, 0x2F, S::csiParam, A::collect, S::csiIntermediate);

    t.addRange(0x20, 0x2F, S::escape, A::collect, S::escapeIntermediate);
    t.addRange(0x20, 0x2F, S::escapeIntermediate, A::collect, S::escapeIntermediate);
    t.addRange(0x30, 0x7E, S::escapeIntermediate, A::escDispatch, S::ground);

    // The gaps in these ranges are 0x50, 0x58, 0x5B, 0x5D, 0x5E and 0x5F, the bytes that open
    // longer sequences.
    t.addRange(0x30, 0x4F, S::escape, A::escDispatch, S::ground);
    t.addRange(0x51, 0x57, S::escape, A::escDispatch, S::ground);
    t.add(0x59, S::escape, A::escDispatch, S::ground);
    t.add(0x5A, S::escape, A::escDispatch, S::ground);
    // The backslash that follows ESC at the end of a string arrives as a plain escape sequence,
    // because ESC has already ended the string.
    t.add(0x5C, S::escape, A::escDispatch, S::ground);
    t.addRange(0x60, 0x7E, S::escape, A::escDispatch, S::ground);
    t.add(0x50, S::escape, A::clear, S::dcsEntry);

    t.addMany(executables, S::dcsEntry, A::ignore, S::dcsEntry);
    t.add(0x7F, S::dcsEntry, A::ignore, S::dcsEntry);
    t.addRange(0x20, 0x2F, S::dcsEntry, A::collect, S::dcsIntermediate);
    t.add(0x3A, S::dcsEntry, A::ignore, S::dcsIgnore);
    t.addRange(0x30, 0x39, S::dcsEntry, A::param, S::dcsParam);
    t.add(0x3B, S::dcsEntry, A::param, S::dcsParam);
    t.addRange(0x3C, 0x3F, S::dcsEntry, A::collect, S::dcsParam);

    t.addMany(executables, S::dcsIgnore, A::ignore, S::dcsIgnore);
    t.addRange(0x20, 0x7F, S::dcsIgnore, A::ignore, S::dcsIgnore);

    t.addMany(executables, S::dcsParam, A::ignore, S::dcsParam);
    t.add(0x7F, S::dcsParam, A::ignore, S::dcsParam);
    t.addRange(0x30, 0x39, S::dcsParam, A::param, S::dcsParam);
    t.add(0x3B, S::dcsParam, A::param, S::dcsParam);
    t.add(0x3A, S::dcsParam, A::ignore, S::dcsIgnore);
    t.addRange(0x3C, 0x3F, S::dcsParam, A::ignore, S::dcsIgnore);
    t.addRange(0x20, 0x2F, S::dcsParam, A::collect, S::dcsIntermediate);

    t.addMany(executables, S::dcsIntermediate, A::ignore, S::dcsIntermediate);
    t.add(0x7F, S::dcsIntermediate, A::ignore, S::dcsIntermediate);
    t.addRange(0x20, 0x2F, S::dcsIntermediate, A::collect, S::dcsIntermediate);
    t.addRange(0x30, 0x3F, S::dcsIntermediate, A::ignore, S::dcsIgnore);
    t.addRange(0x40, 0x7E, S::dcsIntermediate, A::dcsHook, S::dcsPassthrough);
    t.addRange(0x40, 0x7E, S::dcsParam, A::dcsHook, S::dcsPassthrough);
    t.addRange(0x40, 0x7E, S::dcsEntry, A::dcsHook, S::dcsPassthrough);

    t.addMany(executables, S::dcsPassthrough, A::dcsPut, S::dcsPassthrough);
    t.addRange(0x20, 0x7E, S::dcsPassthrough, A::dcsPut, S::dcsPassthrough);
    t.add(0x7F, S::dcsPassthrough, A::ignore, S::dcsPassthrough);
    // Overrides the common ESC entry, so the handler gets its unhook. The parse loop changes the
    // next state to escape when the byte was ESC.
    t.add(ESC, S::dcsPassthrough, A::dcsUnhook, S::ground);
    t.add(0x9C, S::dcsPassthrough, A::dcsUnhook, S::ground);

    return t;
}

const TransitionTable& EscapeSequenceParser::sharedVt500Table() {
    static const TransitionTable table = buildVt500TransitionTable();
    return table;
}

// ---------------------------------------------------------------------------------------------------------
// Construction and configuration

EscapeSequenceParser::EscapeSequenceParser(int64_t maximumOscBytes, int64_t maximumApcBytes)
    : _table(&sharedVt500Table()),
      _maximumOscBytes(maximumOscBytes < 0 ? 0 : maximumOscBytes),
      _maximumApcBytes(maximumApcBytes < 0 ? 0 : maximumApcBytes) {
    errorHandler = [](ParsingState state) { return state; };
    csiHandlerFallback = [](std::span<const int64_t>, ByteSpan, uint8_t code) {
        std::printf("Cannot handle ESC-%u\n", static_cast<unsigned>(code));
        std::fflush(stdout);
    };
}

// The collected bytes and the final byte together form the key. An empty factory removes the
// registration; a second one for the same key replaces the first.
void EscapeSequenceParser::registerDcsHandler(Bytes collect, uint8_t final, DcsHandlerFactory factory) {
    auto key = std::make_pair(std::move(collect), final);
    if (!factory) {
        _dcsFactories.erase(key);
        return;
    }
    _dcsFactories[std::move(key)] = std::move(factory);
}

std::optional<int64_t> EscapeSequenceParser::parseDecimal(ByteSpan bytes) {
    if (bytes.empty()) return std::nullopt;
    constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (uint8_t byte : bytes) {
        if (!isDigit(byte)) return std::nullopt;
        int64_t digit = byte - '0';
        // Tests before multiplying, so the value cannot overflow. At 922337203685477580 a next
        // digit of 7 still fits and gives the int64 maximum, while 8 yields nullopt.
        if (value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// ---------------------------------------------------------------------------------------------------------
// Routing of complete events

void EscapeSequenceParser::dispatchExecute(uint8_t code) {
    if (executeHandler) executeHandler(code);
}

void EscapeSequenceParser::dispatchEsc(ByteSpan collect, uint8_t code) {
    if (escHandler) {
        escHandler(collect, code);
    } else if (escHandlerFallback) {
        escHandlerFallback(collect, code);
    }
}

void EscapeSequenceParser::dispatchCsi(uint8_t code, std::span<const int64_t> pars, ByteSpan collect) {
    if (csiHandler) {
        csiHandler(code, pars, collect);
    } else if (csiHandlerFallback) {
        csiHandlerFallback(pars, collect, code);
    }
}

// A handler registered for the code comes first, then the general one, then the fallback. An entry
// holding an empty function counts as absent.
void EscapeSequenceParser::dispatchOsc(int64_t code, ByteSpan data) {
    if (auto registered = oscHandlers.find(code); registered != oscHandlers.end() && registered->second) {
        // A copy, so a handler may replace its own registration while it runs.
        auto handler = registered->second;
        handler(data);
        return;
    }
    if (oscHandler) {
        oscHandler(code, data);
    } else if (oscHandlerFallback) {
        oscHandlerFallback(code, data);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sequence state

void EscapeSequenceParser::emptyPayload(Bytes& payload, bool& limitExceeded) {
    // clear keeps the storage for the next string. A buffer that grew beyond the retained size is
    // swapped with a temporary instead, which frees it, so one huge string does not hold memory
    // for good.
    if (payload.capacity() <= retainedPayloadCapacity && !limitExceeded) {
        payload.clear();
    } else {
        Bytes().swap(payload);
    }
    limitExceeded = false;
}

void EscapeSequenceParser::resetSequenceState() {
    emptyPayload(_osc, _oscLimitExceeded);
    emptyPayload(_apc, _apcLimitExceeded);
    // One zero, not an empty list: addDigit writes to the last element, and a sequence without
    // parameters reports a single 0.
    _pars.assign(1, 0);
    _collect.clear();
    _parsTxt.clear();
    _parameterLimitExceeded = false;
    _collectLimitExceeded = false;
    if (printStateReset) printStateReset();
}

void EscapeSequenceParser::reset() {
    _currentState = initialState;
    _activeDcsHandler.reset();
    resetSequenceState();
}

void EscapeSequenceParser::addDigit(uint8_t byte) {
    if (_parameterLimitExceeded) return;
    int64_t digit = byte - '0';
    int64_t& last = _pars.back();
    // Saturates instead of overflowing: a digit that would push the value past the maximum sets it
    // to the maximum, and further digits keep it there.
    last = last > (maximumParameterValue - digit) / 10 ? maximumParameterValue : last * 10 + digit;
}

void EscapeSequenceParser::appendPayload(ParserState state, const uint8_t* begin, const uint8_t* end) {
    if (begin == end) return;
    bool apc = state == S::apcString;
    Bytes& payload = apc ? _apc : _osc;
    bool& exceeded = apc ? _apcLimitExceeded : _oscLimitExceeded;
    int64_t cap = apc ? _maximumApcBytes : _maximumOscBytes;
    if (exceeded) return;
    auto length = static_cast<uint64_t>(end - begin);
    // A payload over the cap is dropped as a whole, not cut short. With a cap of 10 and 8 bytes
    // held, 2 more fit, but 3 empty the buffer and set the flag, after which further bytes are
    // ignored until the flag is reset.
    if (payload.size() + length > static_cast<uint64_t>(cap)) {
        Bytes().swap(payload);
        exceeded = true;
        return;
    }
    payload.insert(payload.end(), begin, end);
}

void EscapeSequenceParser::endString(ParserState state, uint8_t byte) {
    bool apc = state == S::apcString;
    bool exceeded = apc ? _apcLimitExceeded : _oscLimitExceeded;
    if (exceeded) {
        if (infoLog) {
            infoLog(apc ? "Ondrel: APC sequence exceeded maximum size and was dropped"
                        : "Ondrel: OSC sequence exceeded maximum size and was dropped");
        }
        return;
    }
    // The payload moves out while its handler runs, so nothing the handler does to the parser can pull
    // the bytes from under it; the storage comes back afterwards for reuse.
    Bytes payload;
    payload.swap(apc ? _apc : _osc);
    if (!payload.empty() && byte != CAN && byte != SUB) {
        ByteSpan bytes(payload);
        if (apc) {
            // The first APC byte selects the receiver and is cut from the data. Without a graphics
            // handler, a G string goes to the fallback like the others.
            if (bytes[0] == 'G' && kittyGraphicsHandler) {
                kittyGraphicsHandler(bytes.subspan(1));
            } else if (apcHandlerFallback) {
                apcHandlerFallback(bytes[0], bytes.subspan(1));
            }
        } else {
            // The number before the first semicolon is the code: 0;title gives code 0 and data
            // title, 104 alone gives code 104 and no data, and a prefix that is not a number drops
            // the string.
            size_t separator = 0;
            while (separator < bytes.size() && bytes[separator] != ';') ++separator;
            ByteSpan data = separator < bytes.size() ? bytes.subspan(separator + 1) : ByteSpan();
            if (auto code = parseDecimal(bytes.first(separator))) {
                dispatchOsc(*code, data);
            }
        }
    }
    Bytes& slot = apc ? _apc : _osc;
    // The storage goes back if the handler has left the slot untouched; if the slot has gained
    // storage meanwhile, that is kept.
    if (slot.empty() && slot.capacity() == 0) {
        payload.clear();
        slot.swap(payload);
    }
}

void EscapeSequenceParser::hookDcs(uint8_t final) {
    _activeDcsHandler.reset();
    // With no handler the state still moves to passthrough, so the payload is consumed instead of
    // being printed.
    if (_parameterLimitExceeded || _collectLimitExceeded) return;
    auto factory = _dcsFactories.find(std::make_pair(_collect, final));
    if (factory != _dcsFactories.end()) {
        if (auto handler = factory->second()) {
            handler->hook(_collect, _pars, final);
            _activeDcsHandler = std::move(handler);
        }
    }
    _parameterLimitExceeded = false;
}

// print is the caller's start offset, with -1 for no open run; clearing it here closes the run for
// the caller as well.
void EscapeSequenceParser::deliverPrint(const uint8_t* data, int64_t& print, size_t end) {
    if (print < 0) return;
    auto begin = static_cast<size_t>(print);
    print = -1;
    if (printHandler) printHandler(slice(data, begin, end));
}

// A DCS string left by anything but ESC or ST: the handler has seen every payload byte so far, but it
// is never told the string ended, and it must not live on to receive a later string's data.
void EscapeSequenceParser::abandonDcs(const uint8_t* data, int64_t& dcs, size_t end) {
    auto handler = std::move(_activeDcsHandler);
    if (handler && dcs >= 0) handler->put(slice(data, static_cast<size_t>(dcs), end));
    dcs = -1;
}

// ---------------------------------------------------------------------------------------------------------
// The parse loop

void EscapeSequenceParser::parse(ByteSpan data) {
    if (_parsing) {
        // A handler has called back into parse. Its bytes are copied, since the caller's span may
        // be gone by the time they are read, and wait until the current chunk is finished so that
        // the order of the stream holds.
        _queued.emplace_back(data.begin(), data.end());
        return;
    }
    ParsingFlag flag(_parsing);
    parseChunk(data);
    while (!_queued.empty()) {
        Bytes next = std::move(_queued.front());
        _queued.pop_front();
        parseChunk(next);
    }
}

void EscapeSequenceParser::parseChunk(ByteSpan chunk) {
    ProfileScope profile(chunk.size());
    const uint8_t* data = chunk.data();
    const size_t n = chunk.size();
    // Start offsets of the open text run and DCS run in this chunk, -1 when there is none. They
    // mean nothing in the next chunk, so runs still open are passed on after the loop.
    int64_t print = -1;
    int64_t dcs = -1;
    size_t i = 0;

    while (i < n) {
        uint8_t b = data[i];
        S state = _currentState;

        // In ground, a byte from 0x20 up is text, including 0x80 to 0x9F, so UTF-8 continuation
        // bytes are not taken for C1 controls. The table is not asked here.
        if (state == S::ground && b >= 0x20) {
            if (print < 0) print = static_cast<int64_t>(i);
            ++i;
            while (i < n && data[i] >= 0x20) ++i;
            continue;
        }
        if (state == S::csiParam && isDigit(b)) {
            addDigit(b);
            ++i;
            continue;
        }

        uint8_t entry = _table->table[TransitionTable::index(state, b)];
        auto action = static_cast<A>(entry >> 4);
        auto next = static_cast<S>(entry & 0x0F);

        // Bytes from 0xA0 up are text in the ground state and payload in a DCS string; the ignore
        // states swallow them. Everywhere else they are errors.
        if (action == A::error && b >= 0xA0) {
            if (state == S::ground) {
                action = A::print;
                next = state;
            } else if (state == S::csiIgnore || state == S::dcsIgnore) {
                action = A::ignore;
                next = state;
            } else if (state == S::dcsPassthrough) {
                action = A::dcsPut;
                next = state;
            }
        }

        // CAN, SUB or a C1 introducer such as 0x9B breaks off the DCS string. This runs before the
        // switch because the clear action resets dcs, and the payload collected so far would be
        // lost.
        if (state == S::dcsPassthrough && next != S::dcsPassthrough && action != A::dcsUnhook) {
            abandonDcs(data, dcs, i);
        }

        switch (action) {
        case A::ignore:
            if (print >= 0) {
                deliverPrint(data, print, i);
            } else if (dcs >= 0) {
                // DEL inside a DCS string comes here: the bytes before it are delivered, and the
                // next payload byte opens a new run, so DEL itself is left out.
                if (_activeDcsHandler) _activeDcsHandler->put(slice(data, static_cast<size_t>(dcs), i));
                dcs = -1;
            }
            break;

        case A::error: {
            ParsingState report;
            report.position = static_cast<int64_t>(i);
            report.code = b;
            report.currentState = state;
            report.print = print;
            report.dcs = dcs;
            report.osc = _osc;
            report.apc = _apc;
            report.collect = _collect;
            if (errorHandler) report = errorHandler(std::move(report));
            // Aborting leaves the state as it was and skips the rest of the chunk; otherwise the
            // bad byte is dropped and the table's next state applies.
            if (report.abort) return;
            break;
        }

        case A::print:
            if (print < 0) print = static_cast<int64_t>(i);
            break;

        case A::execute:
            // Text before the control goes out first to keep the order: ab, line feed, cd becomes
            // print, execute, print.
            deliverPrint(data, print, i);
            dispatchExecute(b);
            break;

        case A::stringStart:
            deliverPrint(data, print, i);
            if (next == S::apcString) {
                emptyPayload(_apc, _apcLimitExceeded);
            } else {
                emptyPayload(_osc, _oscLimitExceeded);
            }
            break;

        case A::stringPut: {
            // Bulk collection up to the next terminator, which the table then reads again.
            size_t segment = i;
            size_t j = i;
            while (j < n) {
                uint8_t c = data[j];
                if (c == BEL || c == CAN || c == ESC) break;
                // Other controls are cut out by closing the segment before them and opening one
                // behind: ab, 0x01, cd is stored as abcd.
                if (c < 0x20) {
                    appendPayload(state, data + segment, data + j);
                    segment = j + 1;
                }
                ++j;
            }
            appendPayload(state, data + segment, data + j);
            // The state stays the same and the terminator is not consumed. If the chunk ends
            // first, the payload waits in its member for the next one.
            i = j;
            continue;
        }

        case A::stringEnd:
            endString(state, b);
            resetSequenceState();
            dcs = -1;
            // ESC ends the string and also begins a new sequence, so it leads to escape, not to
            // the ground state the table names.
            next = b == ESC ? S::escape : S::ground;
            break;

        case A::csiDispatch:
            // A sequence with too many parameters or collected bytes is dropped whole, not passed
            // on shortened.
            if (!_parameterLimitExceeded && !_collectLimitExceeded) {
                dispatchCsi(b, _pars, _collect);
                _parameterLimitExceeded = false;
            }
            break;

        case A::param:
            // Separators are kept beside the values: 4:3;1 gives the parameters 4, 3 and 1 and
            // stores a colon and a semicolon, while a leading semicolon leaves the first parameter
            // at 0.
            if (b == ';' || b == ':') {
                if (_pars.size() >= maximumParameters || _parameterLimitExceeded) {
                    _parameterLimitExceeded = true;
                } else {
                    _parsTxt.push_back(b);
                    _pars.push_back(0);
                }
            } else {
                addDigit(b);
            }
            break;

        case A::collect:
            if (_collect.size() >= maximumCollectBytes) {
                _collectLimitExceeded = true;
            } else {
                _collect.push_back(b);
            }
            break;

        case A::escDispatch:
            if (!_collectLimitExceeded) dispatchEsc(_collect, b);
            break;

        case A::clear:
            // Pending text must go out before the reset, which calls printStateReset.
            deliverPrint(data, print, i);
            dcs = -1;
            resetSequenceState();
            break;

        case A::dcsHook:
            hookDcs(b);
            break;

        case A::dcsPut: {
            // The run is scanned without the table and delivered when it ends or the chunk does,
            // so a handler gets long slices instead of single bytes.
            if (dcs < 0) dcs = static_cast<int64_t>(i);
            size_t j = i + 1;
            while (j < n && isDcsPayload(data[j])) ++j;
            _currentState = next;
            i = j;
            continue;
        }

        case A::dcsUnhook:
            // Taken out of the member first, so the parser no longer holds the handler while it
            // runs, and it is destroyed at the end of this block. The last payload goes in before
            // unhook.
            if (auto handler = std::move(_activeDcsHandler)) {
                if (dcs >= 0) handler->put(slice(data, static_cast<size_t>(dcs), i));
                handler->unhook();
            }
            dcs = -1;
            resetSequenceState();
            next = b == ESC ? S::escape : S::ground;
            break;
        }

        _currentState = next;
        ++i;
    }

    // Text is not held back for the next chunk, so a multi-byte character cut by the chunk's end
    // reaches printHandler in two parts.
    if (_currentState == S::ground) deliverPrint(data, print, n);
    // The handler stays active and the state stays passthrough, so the next chunk continues the
    // same string.
    if (_currentState == S::dcsPassthrough && dcs >= 0 && _activeDcsHandler) {
        _activeDcsHandler->put(slice(data, static_cast<size_t>(dcs), n));
    }
}

}  // namespace Ondrel
