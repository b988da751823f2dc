/*
 * Builds a folder tree and points XDG_DATA_HOME at a scratch folder in SetUp, but leaves the pane
 * to the tests: each calls makePane when its own preparations are done, then looks up entries,
 * sets the selection and reads menu items through the helpers. TearDown destroys the pane before
 * the stores it refers to and restores the environment.
 */
#pragma once

// What the local pane tests share: a real local store on a folder of the test's own holding a folder, files
// and symbolic links to both, with the Trash in the test's data folder; a remote store that is not connected;
// and the pane over them, sized like half of the SFTP window.

#include "Support/Hosts/HostSheetFixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Support/TemporaryDirectory.h"

namespace UITest {

class LocalPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // Links in the temporary path are resolved, as the helpers and tests build full paths from
        // it as strings.
        root = fs::canonical(scratch.path()).string();
        folder = root + "/home";
        fs::create_directories(folder + "/src");
        fs::create_directories(folder + "/empty");
        fs::create_directories(root + "/data");
        std::ofstream(folder + "/notes.txt") << "notes\n";
        std::ofstream(folder + "/README.TXT") << "readme\n";
        std::ofstream(folder + "/build.log") << "log\n";
        ::chmod((folder + "/notes.txt").c_str(), 0644);
        fs::create_directory_symlink(folder + "/src", folder + "/link-to-src");
        fs::create_symlink(folder + "/notes.txt", folder + "/link-to-notes");
        // An unset variable leaves the optional empty, while one set to an empty string is stored,
        // so TearDown can tell whether to restore or to unset.
        if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome = previous;
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    }

    void TearDown() override
    {
        pane.reset();
        local.reset();
        remote.reset();
        if (previousDataHome) ::setenv("XDG_DATA_HOME", previousDataHome->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        useLightPalette();
    }

    // Call it once per test: a second call would destroy the local store while the earlier pane
    // still refers to it. A test may put its own store into `remote` beforehand, and it is kept.
    // On return the first listing is complete.
    void makePane(Kelvary::LocalSFTPFilePane::Services services = {})
    {
        local = std::make_unique<Kelvary::LocalFileBrowserStore>(folder, nullptr);
        if (!remote) remote = std::make_unique<Kelvary::SFTPRemoteBrowserStore>(Kelvary::SFTPRemoteBrowserStore::Options{});
        pane = std::make_unique<Kelvary::LocalSFTPFilePane>(*local, *remote, [this] { ++closed; }, std::move(services));
        pane->resize(640, 560);
        pane->show();
        ASSERT_TRUE(waitUntil([&] { return local->hasLoadedDirectory() && !local->isLoading(); }));
    }

    const Kelvary::LocalFileEntry& entry(const std::string& name) const
    {
        for (const auto& entry : local->visibleEntries()) {
            if (entry.url.filename() == name) return entry;
        }
        ADD_FAILURE() << "no entry " << name;
        // Static, because the returned reference must stay valid after the call. A missing name is
        // recorded as a failure, and the test goes on with a blank entry.
        static const Kelvary::LocalFileEntry none;
        return none;
    }

    void select(std::initializer_list<const char*> names)
    {
        Kelvary::LocalFileBrowserStore::Listing::Selection selection;
        // Names become full paths without a check against the listing, so a misspelt one goes
        // unnoticed here.
        for (const char* name : names) selection.insert(folder + "/" + name);
        local->setSelectedURLs(selection);
    }

    static QAction* item(QMenu& menu, const char* title)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == QString::fromUtf8(title)) return action;
        }
        return nullptr;
    }

    // The enabled state of an item, or "missing".
    static std::string state(QMenu& menu, const char* title)
    {
        QAction* action = item(menu, title);
        // Keeps an absent item apart from a disabled one, which a plain bool would merge.
        return action ? (action->isEnabled() ? "on" : "off") : "missing";
    }

    TestSupport::TemporaryDirectory scratch;
    std::string root;
    std::string folder;
    std::optional<std::string> previousDataHome;
    std::unique_ptr<Kelvary::LocalFileBrowserStore> local;
    std::unique_ptr<Kelvary::SFTPRemoteBrowserStore> remote;
    std::unique_ptr<Kelvary::LocalSFTPFilePane> pane;
    // Counts how often the pane ran the close callback given to it in makePane.
    int closed = 0;
};

} // namespace UITest
