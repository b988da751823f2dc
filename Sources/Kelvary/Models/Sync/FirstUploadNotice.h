#pragma once

// What this computer says while the vault holds only part of a library because another computer's first upload
// of it has not finished (the vault's change mark names that computer): the activation that switched sync on
// over it, and every automatic host and password pass until the upload is complete.

namespace Kelvary {

inline constexpr const char* otherComputersFirstUploadText =
    "另一台電腦的首次同步尚未完成；完成後會自動還原其餘的主機與密碼。";

} // namespace Kelvary
