#pragma once

// A bounded copy of an ssh child's standard error, for the text of a failed connection: the earliest
// 131,072 bytes are kept and later output is dropped. Appended to by the error-output drain, read by any
// thread.

#include <cstddef>
#include <mutex>
#include <string>

#include "Kelvary/Platform/Formats/Bytes.h"

namespace Kelvary {

class SFTPStderrCollector {
public:
    static constexpr std::size_t defaultMaximumSize = 131072;

    explicit SFTPStderrCollector(std::size_t maximumSize = defaultMaximumSize) : maximumSize_(maximumSize) {}

    void append(ByteView data);
    // The kept bytes as UTF-8 (invalid sequences replaced by U+FFFD), trimmed of white space and line breaks.
    std::string message() const;
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    Bytes data_;
    const std::size_t maximumSize_;
};

} // namespace Kelvary
