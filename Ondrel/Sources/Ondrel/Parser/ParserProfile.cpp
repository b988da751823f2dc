/*
 * Times intervals and passes their begin and end to one process-wide sink. `begin` stamps and
 * reports an interval, and the caller hands the same object back to `end`, so no table of open
 * intervals is kept. Both go through `report`, which falls back to printing a line when no sink is
 * installed.
 */
#include "Ondrel/Parser/ParserProfile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace Ondrel::ParserProfile {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& installedSink() {
    static Sink sink;
    return sink;
}

void report(Phase phase, const Interval& interval) {
    // The sink is copied under the lock but called outside it, so it may itself call `setSink`
    // without deadlock. A call already under way can still reach the old sink after a replacement.
    Sink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = installedSink();
    }
    if (sink) {
        sink(phase, interval);
        return;
    }
    // Only the end prints, since the duration is not known at the begin.
    if (phase == Phase::end) {
        std::string line = describe(interval, std::chrono::steady_clock::now());
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
}

}  // namespace

bool enabledFor(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool enabled() {
    static const bool value = enabledFor(std::getenv("ONDREL_PROFILE"));
    return value;
}

void setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    installedSink() = std::move(sink);
}

std::string describe(const Interval& interval, std::chrono::steady_clock::time_point end) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(end - interval.start).count();
    const auto startMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(interval.start.time_since_epoch()).count();
    // The leading `std::string` is needed because two C strings cannot be joined with `+`.
    return std::string(interval.category) + ": " + interval.name + " #" + std::to_string(interval.id) + " " +
           std::to_string(interval.bytes) + " bytes " + std::to_string(nanoseconds) + " ns at " +
           std::to_string(startMicroseconds) + " us";
}

Interval begin(size_t bytes) { return begin("Parser.Parse", "ParserProfile", bytes); }

Interval begin(const char* name, const char* category, size_t bytes) {
    static std::atomic<uint64_t> nextId{1};
    Interval interval;
    interval.name = name;
    interval.category = category;
    // Relaxed order is enough: ids need only be unique, not synchronise other data.
    interval.id = nextId.fetch_add(1, std::memory_order_relaxed);
    interval.bytes = bytes;
    interval.start = std::chrono::steady_clock::now();
    report(Phase::begin, interval);
    return interval;
}

void end(const Interval& interval) {
    report(Phase::end, interval);
}

}  // namespace Ondrel::ParserProfile
