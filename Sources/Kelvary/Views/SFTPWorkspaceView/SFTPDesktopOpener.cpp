/*
 * Passes an item to the open callback or, when none is set, reports an error through done if there
 * is one.
 */
#include "Kelvary/Views/SFTPWorkspaceView/SFTPDesktopOpener.h"

namespace Kelvary {

void SFTPDesktopOpener::operator()(const std::filesystem::path& item, const std::optional<std::string>& application,
                                   Done done) const
{
    if (!open) {
        if (done) done(std::string("無法開啟：這裡沒有可用的桌面開啟方式。"));
        return;
    }
    open(item, application, std::move(done));
}

} // namespace Kelvary
