/*
 * Supplies the texts shown for a refused import and for an export that could not be encoded. Each
 * HostTransferError enumerator returns its own sentence, and the empty text after the switch is
 * left for values outside the enumeration.
 */
#include "Kelvary/Models/Transfer/HostTransferError.h"

namespace Kelvary {

std::string localizedDescription(HostTransferError error)
{
    switch (error) {
    // The size is spelled out in the text, so a change of maximumImportBytes needs a change here
    // too.
    case HostTransferError::fileTooLarge: return "檔案超過 10 MB，為避免意外耗用資源而停止匯入。";
    case HostTransferError::unsupportedFormat:
        return "不支援這個檔案格式。請選擇 Corvane JSON 或 Corvane 產生的 Termius 主機資料 JSON。";
    case HostTransferError::malformedFile: return "檔案內容不完整或格式不正確。";
    case HostTransferError::tooManyRecords: return "檔案包含過多主機或群組，無法安全匯入。";
    case HostTransferError::duplicateGroupIdentifier: return "匯入檔含有重複的群組識別碼。";
    case HostTransferError::invalidGroupHierarchy: return "匯入檔的群組階層遺失上層群組或形成循環。";
    case HostTransferError::noImportableHosts: return "沒有可匯入的有效主機。";
    }
    return {};
}

std::string HostTransferEncodingError::localizedDescription() const
{
    return "無法寫入主機資料，因為其中有無法編碼為 JSON 的內容。";
}

} // namespace Kelvary
