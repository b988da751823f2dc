#pragma once

// The pixel memory one terminal's picture stripes may hold together. Lines bound how many rows a terminal
// keeps, but not how many pictures sit on one row: a program that draws the same image over and over at one
// place would otherwise pile stripes onto the same lines without end. Every picture is booked here when it
// is attached; when a new one would pass the budget, the oldest pictures still on any line are taken off
// their lines (and a Kitty placement's record with them) until it fits. Pictures that left with their lines
// stop counting by themselves. GUI thread only.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "OndrelView/Images/InlineImageStripe.h"

namespace Ondrel {

class Terminal;

class InlineImageStripeBudget {
public:
    static constexpr int64_t defaultLimitBytes = int64_t{256} << 20;

    int64_t limitBytes = defaultLimitBytes;

    // Makes room for a picture of `bytes` by evicting the oldest pictures from `terminal`'s screens; false,
    // with nothing evicted, when the picture alone is larger than the budget.
    bool reserve(Terminal& terminal, int64_t bytes);
    // Books the stripes of one picture, already attached to their lines.
    void add(const std::vector<std::shared_ptr<InlineImageStripe>>& stripes);

    // Bytes held by the booked pictures that are still on some line.
    int64_t usedBytes();
    // Pictures still booked.
    size_t pictureCount();

private:
    struct BookedStripe {
        std::weak_ptr<InlineImageStripe> stripe;
        int64_t bytes = 0; // 0 once the stripe left its last line
    };
    struct Picture {
        std::vector<BookedStripe> stripes;
    };
    std::deque<Picture> pictures_;
    int64_t used_ = 0;

    void forgetDeparted();
    void evict(Terminal& terminal, const Picture& picture);
};

} // namespace Ondrel
