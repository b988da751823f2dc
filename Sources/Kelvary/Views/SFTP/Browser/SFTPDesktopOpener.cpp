/*
 * Turns a launcher into a callable that opens an item and reports a failure text or nothing. A
 * supplied function takes precedence over the launcher kept here.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPDesktopOpener.h"

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"

namespace Kelvary {

SFTPDesktopOpener SFTPDesktopOpener::through(const DesktopLauncher& launcher)
{
    return {[&launcher](const std::filesystem::path& item, const std::optional<std::string>& application, Done done) {
        auto completion = [done = std::move(done)](Result<void, std::string> result) {
            // An empty callback is allowed and drops the result.
            if (!done) return;
            if (result) done(std::nullopt);
            else done(result.error());
        };
        if (application) launcher.launch(*application, item.string(), std::move(completion));
        else launcher.open(item.string(), std::move(completion));
    }};
}

void SFTPDesktopOpener::operator()(const std::filesystem::path& item, const std::optional<std::string>& application,
                                   Done done) const
{
    if (open) {
        open(item, application, std::move(done));
        return;
    }
    // Being static, the launcher outlives this call, as the reference captured in through()
    // requires while it is in use.
    static const DesktopLauncher application_launcher;
    through(application_launcher)(item, application, std::move(done));
}

} // namespace Kelvary
