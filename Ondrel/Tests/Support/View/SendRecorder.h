#pragma once

// A view delegate that keeps what a bare terminal view sends to its program: each send on its own and all
// of them run together. Header only: the tree's Support sources are linked into tests without Qt.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OndrelView/View/TerminalView.h"

namespace OndrelViewTest {

// Bytes as text for failure messages: ESC spelled out, other controls and non-ASCII bytes as <XX>.
inline std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B) {
            out += "ESC";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}


class SendRecorder : public Ondrel::TerminalViewDelegate {
public:
    void sizeChanged(Ondrel::TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(Ondrel::TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(Ondrel::TerminalView&, const std::optional<std::string>&) override {}
    void send(Ondrel::TerminalView&, std::span<const uint8_t> data) override {
        sends.emplace_back(data.begin(), data.end());
        sent.append(data.begin(), data.end());
    }
    void scrolled(Ondrel::TerminalView&, double) override {}
    void rangeChanged(Ondrel::TerminalView&, int64_t, int64_t) override {}

    // The sends since `sends` was last cleared, run together.
    std::string all() const {
        std::string out;
        for (const auto& one : sends) out += one;
        return out;
    }
    // Takes what was sent so far.
    std::string take() {
        sends.clear();
        std::string out;
        out.swap(sent);
        return out;
    }

    std::vector<std::string> sends;
    std::string sent;
};

}  // namespace OndrelViewTest
