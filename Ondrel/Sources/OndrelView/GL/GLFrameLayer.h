#pragma once

// One record layer (backgrounds, glyphs of one atlas, decorations, ...) of every visible row, top row first,
// in one GPU buffer kept from frame to frame, so that a frame draws the layer with one instanced draw. A
// frame hands over each row's records with a version that changes whenever they do; only the rows whose
// version or place changed are copied and written to the GPU, and when a row's record count changes, the
// rows after it move along. The buffer grows in powers of two and is made anew only then. It also knows the
// longest side of its records, for drawing them as point sprites.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "OndrelView/GL/Device/GLDevice.h"

namespace Ondrel {

template <class Record>
class GLFrameLayer {
public:
    struct Row {
        uint64_t version = 0;
        const std::vector<Record>* records = nullptr;
    };

    // The layer of this frame's rows, written to the GPU where it differs from the last frame's.
    void update(GLDevice& device, const std::vector<Row>& rows) {
        update(device, rows.size(), [&](size_t i) { return rows[i]; });
    }
    // The same for `rowCount` rows, row `i` given by `rowAt(i)`.
    template <class RowAt>
    void update(GLDevice& device, size_t rowCount, const RowAt& rowAt) {
        size_t offset = 0;
        size_t dirtyFrom = SIZE_MAX;
        size_t dirtyTo = 0;
        bool moved = false;
        std::vector<Span>& spans = nextSpans_;
        spans.resize(rowCount);
        largestSide_ = 0;
        for (size_t i = 0; i < rowCount; i++) {
            const Row row = rowAt(i);
            const size_t count = row.records ? row.records->size() : 0;
            const bool placed = i < spans_.size() && spans_[i].offset == offset && spans_[i].count == count;
            if (!placed) moved = true;
            const bool known = i < spans_.size() && spans_[i].version == row.version;
            const float largest = known ? spans_[i].largestSide : largestSideOf(row.records);
            if (moved || !known) {
                if (records_.size() < offset + count) records_.resize(offset + count);
                if (count) std::copy(row.records->begin(), row.records->end(), records_.begin() + ptrdiff_t(offset));
                dirtyFrom = std::min(dirtyFrom, offset);
                dirtyTo = offset + count;
            }
            spans[i] = Span{row.version, offset, count, largest};
            largestSide_ = std::max(largestSide_, largest);
            offset += count;
        }
        records_.resize(offset);
        // The last frame's spans keep their allocation for the next.
        std::swap(spans_, nextSpans_);
        count_ = offset;
        const size_t bytes = offset * sizeof(Record);
        if (bytes == 0) return;
        if (!buffer_ || buffer_->length() < bytes) {
            size_t capacity = 4096;
            while (capacity < bytes) capacity *= 2;
            buffer_ = device.makeBuffer(capacity);
            dirtyFrom = 0;
            dirtyTo = offset;
            buffersMade_++;
        }
        if (!buffer_) {
            // Nothing on the GPU: the next frame writes every row.
            spans_.clear();
            count_ = 0;
            return;
        }
        if (dirtyFrom < dirtyTo) {
            buffer_->write(records_.data() + dirtyFrom, (dirtyTo - dirtyFrom) * sizeof(Record), dirtyFrom * sizeof(Record));
            recordsWritten_ += dirtyTo - dirtyFrom;
        }
    }

    // The first record of rows `firstRow` ... `lastRow` of the last update, and how many they have.
    std::pair<size_t, size_t> span(size_t firstRow, size_t lastRow) const {
        if (firstRow >= spans_.size() || lastRow < firstRow) return {0, 0};
        lastRow = std::min(lastRow, spans_.size() - 1);
        const size_t from = spans_[firstRow].offset;
        return {from, spans_[lastRow].offset + spans_[lastRow].count - from};
    }

    // The longest side of any record of the last update, in pixels.
    float largestSide() const { return largestSide_; }
    // The buffer and the number of records to draw from it (none without a buffer).
    const std::shared_ptr<GLBuffer>& buffer() const { return buffer_; }
    int count() const { return buffer_ ? int(count_) : 0; }
    const std::vector<Record>& records() const { return records_; }
    // Records written to the GPU and buffers made, since the layer was made (for tests and benchmarks).
    size_t recordsWritten() const { return recordsWritten_; }
    size_t buffersMade() const { return buffersMade_; }
    void release() {
        buffer_.reset();
        records_.clear();
        spans_.clear();
        count_ = 0;
        largestSide_ = 0;
    }

private:
    struct Span {
        uint64_t version = 0;
        size_t offset = 0;
        size_t count = 0;
        float largestSide = 0;
    };

    static float largestSideOf(const std::vector<Record>* records) {
        float largest = 0;
        if (!records) return largest;
        for (const Record& record : *records) largest = std::max({largest, record.size.x, record.size.y});
        return largest;
    }

    std::vector<Record> records_;
    std::vector<Span> spans_;
    std::vector<Span> nextSpans_;
    std::shared_ptr<GLBuffer> buffer_;
    size_t count_ = 0;
    float largestSide_ = 0;
    size_t recordsWritten_ = 0;
    size_t buffersMade_ = 0;
};

} // namespace Ondrel
