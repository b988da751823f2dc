/*
 * Runs a shell command and reads its output to the end before pclose waits; if popen fails, status
 * stays untouched.
 */
#include "Support/CommandOutput.h"

#include <cstdio>

namespace OndrelTest {

std::string commandOutput(const std::string& command, int* status) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

}  // namespace OndrelTest
