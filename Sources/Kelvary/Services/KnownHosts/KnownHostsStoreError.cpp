/*
 * Turns a failure of the known-hosts store into text for the user, with fixed sentences for the
 * import refusals and the error's own description otherwise.
 */
#include "Kelvary/Services/KnownHosts/KnownHostsStoreError.h"

namespace Kelvary {

std::string localizedDescription(KnownHostsImportError error)
{
    switch (error) {
    case KnownHostsImportError::sourceMissing: return "找不到 ~/.ssh/known_hosts。";
    case KnownHostsImportError::sourceTooLarge: return "known_hosts 超過 10 MB，為避免讀取異常檔案已停止匯入。";
    case KnownHostsImportError::invalidEncoding: return "known_hosts 不是有效的 UTF-8 文字檔。";
    }
    return {};
}

std::string KnownHostsStoreError::localizedDescription() const
{
    struct Describe {
        // The qualifier is needed: unqualified, the name would find the enclosing class's member,
        // which takes no argument.
        std::string operator()(KnownHostsImportError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(const FileError& error) const { return error.description(); }
        std::string operator()(const KnownHostsSnapshotError& error) const { return error.description; }
    };
    return std::visit(Describe{}, value_);
}

} // namespace Kelvary
