/*
 * Keeps the typed bytes at the front of the storage, with `size_` marking where they end.
 */
#include "Kelvary/Services/SSH/SecretKeystrokeBuffer.h"

#include <algorithm>
#include <cstring>

namespace Kelvary {

bool SecretKeystrokeBuffer::append(std::uint8_t byte)
{
    if (full()) return false;
    storage_.data()[size_++] = byte;
    return true;
}

void SecretKeystrokeBuffer::assign(ByteView bytes)
{
    // Zeroes the old contents first; otherwise a shorter replacement would leave their tail
    // behind.
    clear();
    size_ = std::min(bytes.size(), storage_.size());
    if (size_ > 0) std::memcpy(storage_.data(), bytes.data(), size_);
}

void SecretKeystrokeBuffer::removeLast()
{
    if (size_ == 0) return;
    storage_.data()[--size_] = 0;
}

void SecretKeystrokeBuffer::clear()
{
    if (size_ > 0) secureZero(storage_.data(), size_);
    size_ = 0;
}

} // namespace Kelvary
