#pragma once

// A helper process (a private bus, a stand-in service) that reports on the first line of its standard
// output, which `start` reads back, and is ended and reaped when the value goes away.

#include <sys/types.h>

#include <string>
#include <vector>

namespace TestSupport {

struct ReportingChild {
    pid_t pid = -1;
    std::string firstLine;

    ReportingChild() = default;
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;
    ~ReportingChild();

    // Starts `argv` (searched on PATH) and waits for its first line; false when it could not start or
    // said nothing.
    bool start(const std::vector<std::string>& argv);
};

} // namespace TestSupport
