/*
 * Fills the environment the SFTP window takes its dialogs, opener and local pane from. Each entry
 * is a lambda that runs later, when a pane asks for it, and it adapts between the pane's callback
 * types and those of the concrete sheets. Sheets go through present(), which shows them without
 * blocking, so an answer comes back only through the submit callback. The lambdas hold the store
 * pointers as given, so both stores must outlive the returned environment and its copies.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPStandardEnvironment.h"

#include <QDialog>
#include <QMessageBox>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/SFTPApplicationPicker.h"
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"
#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"

namespace Kelvary {

namespace {

// Takes over a sheet made with new: closing deletes it, so callers keep no pointer. open() returns
// at once, before the user has answered.
void present(QDialog* sheet)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace

SFTPWorkspaceEnvironment standardSFTPWorkspaceEnvironment(HostStore* hosts, SFTPBookmarkStore* bookmarks)
{
    SFTPWorkspaceEnvironment environment;
    SFTPPaneEnvironment& pane = environment.pane;
    pane.hosts = hosts;
    pane.bookmarks = bookmarks;
    // Without hosts the selector stays an empty function, since the lambda dereferences the
    // pointer.
    if (hosts) {
        pane.hostSelector = [hosts](SFTPPaneEnvironment::Connect connect, QWidget* parent) -> QWidget* {
            return new SFTPHostSelector(*hosts, std::move(connect), parent);
        };
    }
    pane.textSheet = [](QWidget* parent, const QString& title, const QString& label, const QString& initial,
                        SFTPPaneEnvironment::SubmitName submit) {
        present(new SFTPTextInputSheet(
            title, label, initial,
            [submit](const QString& text) -> Result<void, std::string> {
                submit(text.toStdString());
                return {};
            },
            parent));
    };
    pane.permissionSheet = [](QWidget* parent, const QString& name, const QString& path, SFTPFileKind kind,
                              std::optional<std::uint32_t> permissions, SFTPPaneEnvironment::SubmitMode submit) {
        present(new SFTPPermissionSheet(
            name, path, kind, permissions,
            [submit](std::uint32_t mode) -> Result<void, std::string> {
                submit(mode);
                return {};
            },
            parent));
    };
    pane.chooseApplication = [](QWidget* parent) { return SFTPApplicationPicker::chooseApplication(parent); };
    pane.opener.open = [](const std::filesystem::path& item, const std::optional<std::string>& application,
                          SFTPDesktopOpener::Done done) {
        // Turns the launcher's result into the pane's form: success becomes nullopt, a failure its
        // error text. An empty `done` is skipped, as calling it would throw.
        const auto answer = [done](Result<void, std::string> result) {
            if (done) done(result ? std::nullopt : std::optional<std::string>(result.error()));
        };
        const DesktopLauncher launcher;
        if (application) {
            launcher.launch(*application, item.string(), answer);
        } else {
            launcher.open(item.string(), answer);
        }
    };
    environment.localPane = [hosts, bookmarks](LocalFileBrowserStore& local, SFTPRemoteBrowserStore& remote,
                                               std::function<void()> onClose, QWidget* parent) -> QWidget* {
        LocalSFTPFilePaneServices services;
        // The local pane gets both stores or neither; with just one present, services stays as
        // constructed.
        if (hosts && bookmarks) {
            services.hosts = hosts;
            services.bookmarks = bookmarks;
        }
        return new LocalSFTPFilePane(local, remote, std::move(onClose), std::move(services), parent);
    };
    return environment;
}

} // namespace Kelvary
