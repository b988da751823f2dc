/*
 * Keeps the start of a byte stream up to a fixed size under one mutex, so one thread can append
 * while others read its text or length.
 */
#include "Kelvary/Services/SFTP/Connection/SFTPStderrCollector.h"

#include <QString>

#include <algorithm>

#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

void SFTPStderrCollector::append(ByteView data)
{
    if (data.empty()) return;
    std::lock_guard guard(lock_);
    if (data_.size() >= maximumSize_) return;
    // With 131,000 of 131,072 bytes kept, a 500-byte piece adds its first 72.
    const std::size_t room = maximumSize_ - data_.size();
    data_.insert(data_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
}

std::string SFTPStderrCollector::message() const
{
    std::lock_guard guard(lock_);
    const QString decoded = QString::fromUtf8(reinterpret_cast<const char*>(data_.data()), static_cast<qsizetype>(data_.size()));
    return trimmed(decoded.toStdString());
}

std::size_t SFTPStderrCollector::size() const
{
    std::lock_guard guard(lock_);
    return data_.size();
}

} // namespace Kelvary
