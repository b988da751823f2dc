/*
 * Builds the Chinese message for a refused file operation by placing the stored name in the
 * sentence for its kind; a value outside the four kinds yields an empty string.
 */
#include "Kelvary/Services/SFTP/Browser/SFTPFileOperationError.h"

namespace Kelvary {

std::string SFTPFileOperationError::errorDescription() const
{
    switch (kind_) {
    case Kind::destinationExists: return "目標位置已經有「" + name_ + "」，為避免覆蓋資料，操作已停止。";
    case Kind::unsafeName: return "遠端伺服器傳回不安全的檔名「" + name_ + "」，操作已停止。";
    case Kind::symbolicLinkTransferUnsupported:
        return "目前不會自動跟隨符號連結「" + name_ + "」，以免意外傳輸連結範圍外的資料。";
    case Kind::notARegularFile: return "「" + name_ + "」不是可傳輸的一般檔案。";
    }
    return {};
}

} // namespace Kelvary
