// Test labels: ui
// The local pane's bookmark menu offscreen over the real bookmark and host stores of an application-support
// folder of the test's own: the pane tells its menu its folder, no connection and that it may navigate; a
// chosen bookmark opens its folder in the pane, and the folder already shown loads nothing.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/SSH/SFTPBookmarkFixture.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using UITest::text;

namespace {

const auto* const localSFTPFilePaneBookmarkViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class LocalPaneBookmarkTest : public UITest::BookmarkMenuTest {
protected:
    void TearDown() override
    {
        pane.reset();
        local.reset();
        remote.reset();
        UITest::BookmarkMenuTest::TearDown();
    }

    TestSupport::TemporaryDirectory scratch;
    std::unique_ptr<LocalFileBrowserStore> local;
    std::unique_ptr<SFTPRemoteBrowserStore> remote;
    std::unique_ptr<LocalSFTPFilePane> pane;
};

TEST_F(LocalPaneBookmarkTest, TheMenuFollowsThePaneAndABookmarkOpensItsFolder)
{
    const std::string folder = std::filesystem::canonical(scratch.path()).string();
    std::filesystem::create_directories(folder + "/projects/site");
    auto& bookmarks = openBookmarks();
    ASSERT_TRUE(bookmarks.saveLocal({UUID::random(), "Site", folder + "/projects/site"}, std::nullopt));
    ASSERT_TRUE(bookmarks.saveLocal({UUID::random(), "Here", folder}, std::nullopt));

    local = std::make_unique<LocalFileBrowserStore>(folder, nullptr);
    remote = std::make_unique<SFTPRemoteBrowserStore>(SFTPRemoteBrowserStore::Options{});
    LocalSFTPFilePane::Services services;
    services.bookmarks = &bookmarks;
    services.hosts = store.get();
    pane = std::make_unique<LocalSFTPFilePane>(*local, *remote, [] {}, services);
    pane->show();
    ASSERT_TRUE(UITest::waitUntil([&] { return local->hasLoadedDirectory() && !local->isLoading(); }));
    ASSERT_NE(pane->bookmarkMenu(), nullptr);
    EXPECT_TRUE(pane->bookmarkMenu()->isLocal());
    EXPECT_EQ(pane->bookmarkMenu()->paneState(), (SFTPBookmarkPaneState{folder, std::nullopt, true}));

    // The folder shown already: nothing loads, no history.
    pane->bookmarkMenu()->fillPopup();
    QAction* here = UITest::popupItem(*pane->bookmarkMenu(), QStringLiteral("Here"));
    ASSERT_NE(here, nullptr);
    here->trigger();
    EXPECT_FALSE(local->isLoading());
    EXPECT_TRUE(local->backHistory().empty());

    pane->bookmarkMenu()->fillPopup();
    QAction* site = UITest::popupItem(*pane->bookmarkMenu(), QStringLiteral("Site"));
    ASSERT_NE(site, nullptr);
    ASSERT_TRUE(site->isEnabled());
    site->trigger();
    ASSERT_TRUE(UITest::waitUntil([&] { return !local->isLoading() && local->currentURL() == folder + "/projects/site"; }));
    EXPECT_EQ(pane->bookmarkMenu()->paneState().path, folder + "/projects/site");
    EXPECT_EQ(pane->pathTrail()->components().back().title, QStringLiteral("site"));
}

} // namespace
