/*
 * Maps each reason for a stopped edit to one fixed message; the switch has no default, and a value
 * outside the enumerators yields an empty string.
 */
#include "Kelvary/Models/SFTP/Editing/SFTPEditError.h"

namespace Kelvary {

std::string errorDescription(SFTPEditError error)
{
    switch (error) {
    case SFTPEditError::operationInProgress: return "正在處理另一項 SFTP 檔案操作，請稍後再開啟。";
    case SFTPEditError::conflict: return "遠端檔案已變更或不存在，請確認後再回存。本機副本已保留。";
    case SFTPEditError::unsupportedMetadata:
        return "無法保留此檔案的一般權限、擁有者或群組，或檔案含特殊權限。已停止回存並保留本機副本。";
    case SFTPEditError::unstableFile: return "檔案仍在變更、暫時不存在或已不是一般檔案，尚未回存。";
    case SFTPEditError::differentConnection:
        return "請連線到原主機與帳號，並確認連線設定及信任資料未變更後再恢復回存。";
    }
    return {};
}

} // namespace Kelvary
