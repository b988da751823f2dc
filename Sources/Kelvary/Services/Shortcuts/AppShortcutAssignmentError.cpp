/*
 * Words a refused assignment as one sentence, chosen by its kind and naming the action or menu
 * command concerned.
 */
#include "Kelvary/Services/Shortcuts/AppShortcutAssignmentError.h"

namespace Kelvary {

std::string AppShortcutAssignmentError::localizedDescription() const
{
    switch (kind_) {
    case Kind::conflict: return "這組快捷鍵已用於「" + title(action_) + "」。";
    case Kind::reserved: return "這組快捷鍵保留給系統的「" + name_ + "」，不能覆蓋。";
    }
    return {};
}

} // namespace Kelvary
