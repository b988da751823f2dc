#pragma once

// Recognises the remote operating system in text a host prints (login banners, the message of the day, its
// release files and kernel name) by keywords, the first platform of a fixed table whose keyword appears
// winning. Reports at most once. A plain value: each pane owns one, each probe makes a fresh one.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Platform/Formats/Bytes.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

class HostPlatformDetector {
public:
    static constexpr std::size_t maximumBufferCharacters = 32768;

    struct Keywords {
        HostPlatform platform;
        std::vector<std::string_view> keywords;
    };
    // In the order they are tried; lower-case, several ending in one blank.
    static const std::vector<Keywords>& table();

    // The platform, the first time the output seen so far names one; nothing before and ever after.
    std::optional<HostPlatform> consume(ByteView slice);

    bool detected() const { return detected_; }
    const std::string& buffer() const { return buffer_; }

private:
    std::string buffer_;
    bool detected_ = false;
};

} // namespace Kelvary
