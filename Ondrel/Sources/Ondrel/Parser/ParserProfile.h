// Opt-in tracing of the escape-sequence parser. With ONDREL_PROFILE=1 in the environment (read once, on
// first use) every parse call is reported to a process-wide sink as an interval named "Parser.Parse" in
// the category "ParserProfile"; otherwise the parser skips all of it. The default sink prints one line
// per interval on standard output; a host may install its own (for example one feeding a tracer).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Ondrel::ParserProfile {

struct Interval {
    const char* name = "Parser.Parse";
    const char* category = "ParserProfile";
    uint64_t id = 0;
    size_t bytes = 0;
    std::chrono::steady_clock::time_point start;
};

enum class Phase { begin, end };

using Sink = std::function<void(Phase, const Interval&)>;

// True exactly when ONDREL_PROFILE held "1" the first time this was asked.
bool enabled();
// The rule behind `enabled()`, for a given environment value (null when the variable is unset).
bool enabledFor(const char* value);

// Replaces the sink; an empty function restores the default printed line.
void setSink(Sink sink);

// The line the default sink prints when an interval ends: category, name, id, bytes, duration and the start
// on the steady clock in microseconds.
std::string describe(const Interval& interval, std::chrono::steady_clock::time_point end);

// Marks the start and end of one interval. Only called while `enabled()`.
Interval begin(size_t bytes);
void end(const Interval& interval);
// An interval of another component reported through the same switch and sink (the GPU renderer's frame
// phases, for example); `name` and `category` must outlive the interval.
Interval begin(const char* name, const char* category, size_t bytes = 0);

// One such interval for the life of a scope, and nothing at all while profiling is off. The hops of a key
// (the view's key, the write to the child, the read, the delivery to the view, its display and paint) are
// reported this way, so that one slow key can be followed from hop to hop by the start times.
class Scope {
public:
    Scope(const char* name, const char* category, size_t bytes = 0) {
        if (enabled()) {
            interval_ = begin(name, category, bytes);
            active_ = true;
        }
    }
    ~Scope() {
        if (active_) end(interval_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Interval interval_;
    bool active_ = false;
};

}  // namespace Ondrel::ParserProfile
