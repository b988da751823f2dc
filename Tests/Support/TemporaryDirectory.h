#pragma once

// A private scratch folder under the system's temporary folder, removed with everything in it when the
// value goes away.

#include <string>
#include <vector>

namespace TestSupport {

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs `argv` (no shell), feeding `input` on standard input; returns the exit status (-1 when it could not be
// started or did not exit normally) and collects standard output. A program that cannot be started fails the
// running test, naming it.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {});

// What could be read of a file, empty when it cannot be opened. Reads with read(2): a /proc entry of a
// process that ends meanwhile fails with ESRCH, which a stream buffer would throw.
std::string readFile(const std::string& path);

// Replaces the file's contents with `text`, creating it if needed.
void writeFile(const std::string& path, const std::string& text);

// Whether an executable of that name is on PATH.
bool executableExists(const std::string& name);

} // namespace TestSupport
