/*
 * Keeps a queue of booked pictures, oldest first, with a running total of their bytes. The queue
 * holds only weak pointers, so the stripes live as long as something else owns them, and expired
 * ones are subtracted whenever the total is asked for or room is needed. Reserving books nothing:
 * a caller reserves first, attaches the stripes to their lines, then adds them.
 */
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Images/InlineImageStripeBudget.h"

#include <algorithm>
#include <unordered_set>

namespace Ondrel {

// Zeroing the bytes keeps an expired stripe from being subtracted twice while others of its
// picture remain. A picture is dropped once no stripe counts.
void InlineImageStripeBudget::forgetDeparted() {
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        bool anyLeft = false;
        for (BookedStripe& booked : it->stripes) {
            if (booked.bytes != 0 && booked.stripe.expired()) {
                used_ -= booked.bytes;
                booked.bytes = 0;
            }
            anyLeft = anyLeft || booked.bytes != 0;
        }
        it = anyLeft ? std::next(it) : pictures_.erase(it);
    }
}

int64_t InlineImageStripeBudget::usedBytes() {
    forgetDeparted();
    return used_;
}

size_t InlineImageStripeBudget::pictureCount() {
    forgetDeparted();
    return pictures_.size();
}

bool InlineImageStripeBudget::reserve(Terminal& terminal, int64_t bytes) {
    if (bytes < 0 || bytes > limitBytes) return false;
    forgetDeparted();
    bool evicted = false;
    // Subtracting on the right avoids overflow in the sum. With a limit of 256, 200 used and 100
    // wanted, pictures go until at most 156 remains.
    while (!pictures_.empty() && used_ > limitBytes - bytes) {
        Picture oldest = std::move(pictures_.front());
        pictures_.pop_front();
        for (const BookedStripe& booked : oldest.stripes) used_ -= booked.bytes;
        evict(terminal, oldest);
        evicted = true;
    }
    // One refresh after the loop covers all evicted pictures.
    if (evicted) terminal.updateFullScreen();
    return true;
}

void InlineImageStripeBudget::add(const std::vector<std::shared_ptr<InlineImageStripe>>& stripes) {
    Picture picture;
    for (const auto& stripe : stripes) {
        picture.stripes.push_back({stripe, stripe->byteCount()});
        used_ += stripe->byteCount();
    }
    if (!picture.stripes.empty()) pictures_.push_back(std::move(picture));
}

void InlineImageStripeBudget::evict(Terminal& terminal, const Picture& picture) {
    std::unordered_set<const TerminalImage*> doomed;
    for (const BookedStripe& booked : picture.stripes) {
        if (auto stripe = booked.stripe.lock()) {
            doomed.insert(stripe.get());
            if (stripe->isKitty && stripe->imageId && stripe->placementId) {
                auto& records = terminal.kittyGraphicsState().placementsByKey;
                auto record = records.find(KittyPlacementKey{*stripe->imageId, *stripe->placementId});
                // Virtual records are kept, since placeholder cells draw from them rather than
                // from stripes.
                if (record != records.end() && !record->second.isVirtual) records.erase(record);
            }
        }
    }
    if (doomed.empty()) return;
    // Both screens are searched, because the oldest picture may sit on the one not showing.
    for (Buffer* buffer : {&terminal.getNormalBuffer(), &terminal.getAltBuffer()}) {
        CircularBufferLineList& lines = buffer->lines();
        for (int64_t i = 0; i < lines.count(); i++) {
            BufferLineRef line = lines[i];
            if (!line || !line->images || line->images->empty()) continue;
            TerminalImageList kept;
            for (const auto& image : *line->images) {
                if (!doomed.contains(image.get())) kept.push_back(image);
            }
            if (kept.size() == line->images->size()) continue;
            if (kept.empty()) {
                // Through the buffer, so that its count of lines with images stays right.
                buffer->clearImagesFromLine(i);
            } else {
                // Some pictures remain, so the buffer's count of lines with images is unaffected
                // and the list can be replaced directly.
                line->images = std::move(kept);
                line->advanceGeneration();
            }
        }
    }
}

} // namespace Ondrel
