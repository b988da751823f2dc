// Test support: wires every slot of an EscapeSequenceParser to a readable event trace, so tests can
// compare what the parser produced for a stream (and for the same stream split differently).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Ondrel/Parser/EscapeSequenceParser.h"

namespace OndrelTest {

// Bytes as text: printable ASCII as itself, everything else as \xNN.
std::string escapeBytes(std::span<const uint8_t> bytes);
std::vector<uint8_t> bytesOf(std::string_view text);

struct ParserEventRecorder {
    std::vector<std::string> events;
    int nextHandlerId = 1;

    // Installs the dispatch slots, print, reset, error and log, the fallbacks, and recording DCS
    // handlers for DECRQSS ("$" q) and sixel (no intermediates, q).
    void attach(Ondrel::EscapeSequenceParser& parser);
    // Only the fallbacks, print and reset: a parser nobody has wired to a terminal.
    void attachFallbacksOnly(Ondrel::EscapeSequenceParser& parser);
    // A factory making recording handlers, for further registrations.
    Ondrel::EscapeSequenceParser::DcsHandlerFactory dcsFactory();

    // The trace with adjacent print runs joined, and adjacent puts of one handler joined: the form that
    // must not depend on how the input was chunked.
    std::vector<std::string> normalized() const;
    // Events that are not print-state resets.
    std::vector<std::string> withoutResets() const;

    void clear() { events.clear(); }
};

// Feeds `stream` to a freshly attached parser in chunks ending at the given cut positions and returns
// the normalised trace.
std::vector<std::string> traceOf(std::span<const uint8_t> stream, const std::vector<size_t>& cuts,
                                 int64_t maximumOscBytes, int64_t maximumApcBytes);

}  // namespace OndrelTest
