/*
 * Turns a transfer row's state and byte counts into the texts the user reads, and converts
 * preparation phases to their raw texts and back. The progress text depends on the state as well
 * as on the counts, so a row that has moved all its bytes still reads differently from a completed
 * one.
 */
#include "Kelvary/Models/SFTP/Browser/SFTPTransferItem.h"

#include <algorithm>
#include <cmath>

namespace Kelvary {

namespace {

// One decimal with a point whatever the process's locale: the text is built from whole tenths.
std::string percentText(long long tenths)
{
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

} // namespace

// isFinal() negates this, so a row that needs attention counts as final too.
bool SFTPTransferState::isActive() const
{
    return kind_ == Kind::waiting || kind_ == Kind::transferring || kind_ == Kind::cancelling;
}

std::string SFTPTransferState::title() const
{
    switch (kind_) {
    case Kind::failed: return "失敗：" + message_;
    case Kind::needsAttention: return "待確認：" + message_;
    case Kind::waiting: return "等待中";
    case Kind::transferring: return "傳輸中";
    case Kind::cancelling: return "正在取消";
    case Kind::cancelled: return "已取消";
    case Kind::completed: return "完成";
    }
    return {};
}

std::string rawValue(SFTPPreparationPhase phase)
{
    switch (phase) {
    case SFTPPreparationPhase::download: return "下載編輯副本";
    case SFTPPreparationPhase::verification: return "核對遠端內容";
    }
    return {};
}

std::optional<SFTPPreparationPhase> sftpPreparationPhaseFromRawValue(std::string_view raw)
{
    for (SFTPPreparationPhase phase : {SFTPPreparationPhase::download, SFTPPreparationPhase::verification}) {
        if (rawValue(phase) == raw) return phase;
    }
    return std::nullopt;
}

std::string SFTPTransferItem::progressDescription() const
{
    // Checked before any state, so even a completed row without a size reads as unknown.
    if (!totalBytes) return "總大小未知";
    // Must precede the zero-total case: an empty file in transfer has 0 >= 0 and reads as
    // finishing.
    if (state.kind() == SFTPTransferState::Kind::transferring && completedBytes >= *totalBytes) return "正在完成";
    if (state.kind() == SFTPTransferState::Kind::completed) return percentText(1000);
    // Keeps 0/0 out of the division below, for instance for an empty file that is still waiting.
    if (*totalBytes == 0) return "處理中";
    // 425 of 1000 bytes gives 0.425, then 425 tenths, then "42.5%".
    const double fraction = std::min(static_cast<double>(completedBytes) / static_cast<double>(*totalBytes), 1.0);
    // std::round takes halves away from zero; nothing short of completion shows 100.0%.
    const long long tenths = std::min(static_cast<long long>(std::round(fraction * 1000)), 999LL);
    return percentText(tenths);
}

} // namespace Kelvary
