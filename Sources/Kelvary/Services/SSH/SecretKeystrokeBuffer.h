#pragma once

// Bytes of a secret being typed, in storage of fixed capacity that is allocated once and never moved, so no
// earlier copy of a prefix is left behind in freed memory. Every byte that leaves the buffer (erased,
// cleared, or with the buffer itself) is overwritten with zeros first. Move-only.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>

namespace Kelvary {

class SecretKeystrokeBuffer {
public:
    explicit SecretKeystrokeBuffer(std::size_t capacity) : storage_(capacity) {}

    std::size_t capacity() const { return storage_.size(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == storage_.size(); }
    ByteView view() const { return {storage_.data(), size_}; }
    std::uint8_t last() const { return storage_.data()[size_ - 1]; }

    // False, changing nothing, when the buffer is full.
    bool append(std::uint8_t byte);
    // Replaces the contents with a copy of `bytes`, of which at most `capacity()` are kept.
    void assign(ByteView bytes);
    void removeLast();
    void clear();

    // Every byte of the storage, in use or not: what this buffer leaves in memory.
    ByteView retainedBytes() const { return storage_.view(); }

private:
    SecretBytes storage_;
    std::size_t size_ = 0;
};

} // namespace Kelvary
