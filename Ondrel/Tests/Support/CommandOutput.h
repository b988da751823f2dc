#pragma once

// Runs a shell command line and collects what it prints, for tests that drive a peer such as tmux.

#include <string>

namespace OndrelTest {

// Standard output of `sh -c command`; `status`, when given, receives the wait status.
std::string commandOutput(const std::string& command, int* status = nullptr);

}  // namespace OndrelTest
