// Test labels: ui
// The SFTP host selector offscreen over a real host store in an application-support folder of the test's
// own: groups then ungrouped hosts at the top level, counts that include subgroups, a search across every
// group that hides group cards, the empty state, selection and the hover rule, entering groups and the
// breadcrumb, and the connection: at once with a saved login name, through the username prompt without one.
// Light and dark screenshots of the groups and hosts, hover and selection, a group's content and the empty
// state.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"

using namespace Kelvary;
using UITest::text;
using Kind = SFTPHostSelectorCard::Kind;

namespace {

const auto* const sFTPHostSelectorViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class HostSelectorTest : public UITest::HostSheetTest {
protected:
    void SetUp() override
    {
        UITest::HostSheetTest::SetUp();
        production = makeGroup("Production");
        web = makeGroup("Web", production.id);
        lab = makeGroup("Lab");
        alpha = addHost("alpha", "alpha.example.org", "deploy", production.id, HostPlatform::ubuntu);
        frontend = addHost("frontend", "web1.example.org", "www", web.id, HostPlatform::debian);
        addHost("backend", "web2.example.org", "www", web.id, std::nullopt);
        loose = addHost("  ", "10.0.0.7", "", std::nullopt, std::nullopt);
        plain = addHost("Router", "router.lan", "admin", std::nullopt, HostPlatform::openWrt, 2222, "notes: beta");
    }

    void TearDown() override
    {
        selector.reset();
        UITest::HostSheetTest::TearDown();
    }

    HostProfile addHost(const std::string& name, const std::string& hostname, const std::string& username,
                        std::optional<UUID> group, std::optional<HostPlatform> platform, std::int64_t port = 22,
                        const std::string& notes = {})
    {
        HostProfile host;
        host.name = name;
        host.hostname = hostname;
        host.username = username;
        host.groupID = group;
        host.port = port;
        host.notes = notes;
        host.authenticationMethod = AuthenticationMethod::sshAgent;
        host.detectedPlatform = platform;
        EXPECT_TRUE(store->save(host)) << hostname;
        return host;
    }

    void makeSelector()
    {
        selector = std::make_unique<SFTPHostSelector>(*store, [this](const HostProfile& host, const std::string& user) {
            connected.emplace_back(host.hostname, user);
        });
        selector->resize(560, 620);
        selector->show();
        QApplication::processEvents();
    }

    std::vector<std::string> shown() const
    {
        std::vector<std::string> titles;
        for (auto* card : selector->cards()) {
            titles.push_back((card->kind() == Kind::group ? "G:" : "H:") + card->title().toStdString() + " ("
                             + card->detail().toStdString() + ")");
        }
        return titles;
    }

    HostGroup production, web, lab;
    HostProfile alpha, frontend, loose, plain;
    std::unique_ptr<SFTPHostSelector> selector;
    std::vector<std::pair<std::string, std::string>> connected;
};

TEST_F(HostSelectorTest, TopLevelListsGroupsThenUngroupedHostsAndCountsIncludeSubgroups)
{
    makeSelector();
    EXPECT_EQ(shown(), (std::vector<std::string>{"G:Lab (0 台主機)", "G:Production (3 台主機)",
                                                 "H:10.0.0.7 (10.0.0.7:22)", "H:Router (admin@router.lan:2222)"}));
    EXPECT_FALSE(selector->showsEmptyState());
    ASSERT_EQ(selector->crumbs().size(), 1u);
    EXPECT_EQ(selector->crumbs().front()->text(), text("全部主機"));
    UITest::screenshots(*selector, "sftp", "host-selector");

    selector->activateCard(Kind::group, production.id);
    EXPECT_EQ(selector->currentGroupID(), production.id);
    EXPECT_EQ(shown(), (std::vector<std::string>{"G:Web (2 台主機)", "H:alpha (deploy@alpha.example.org:22)"}));
    selector->activateCard(Kind::group, web.id);
    ASSERT_EQ(selector->crumbs().size(), 3u);
    EXPECT_EQ(selector->crumbs()[1]->text(), QStringLiteral("Production"));
    EXPECT_EQ(selector->crumbs()[2]->text(), QStringLiteral("Web"));
    UITest::screenshots(*selector, "sftp", "host-selector-group");
    selector->crumbs()[1]->click();
    EXPECT_EQ(selector->currentGroupID(), production.id);
    selector->crumbs()[0]->click();
    EXPECT_EQ(selector->currentGroupID(), std::nullopt);
}

TEST_F(HostSelectorTest, SearchReachesEveryGroupHidesGroupCardsAndLeavesTheLevel)
{
    makeSelector();
    selector->activateCard(Kind::group, lab.id);
    EXPECT_TRUE(selector->showsEmptyState());
    UITest::screenshots(*selector, "sftp", "host-selector-empty");

    struct Case {
        const char* search;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"WWW", {"backend.", "frontend."}},       // login names, any case, from a group outside this one
        {"  web1  ", {"frontend."}},               // trimmed host name
        {"10.0.0", {"10.0.0.7."}},                 // a blank name shows and finds the host name
        {"2222", {}},                              // the port is not searched
        {"beta", {}},                              // nor the notes
        {" \n ", {}},                              // blank: the level's own content (empty here)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        selector->setSearchText(QString::fromUtf8(c.search));
        std::vector<std::string> hosts;
        for (const auto& host : selector->visibleHosts()) hosts.push_back((host.name.empty() ? host.hostname : host.name) + ".");
        EXPECT_EQ(hosts, c.hosts);
        for (auto* card : selector->cards()) EXPECT_EQ(card->kind(), Kind::host);
        EXPECT_EQ(selector->currentGroupID(), lab.id);
    }
    selector->setSearchText({});
    selector->crumbs()[0]->click();
    // A search without a match at a level with groups shows no empty state: the groups count.
    selector->setSearchText(QStringLiteral("nothing-matches"));
    EXPECT_TRUE(selector->cards().empty());
    EXPECT_FALSE(selector->showsEmptyState());
    selector->setSearchText({});
    EXPECT_EQ(selector->cards().size(), 4u);
}

TEST_F(HostSelectorTest, SelectionHoverAndTheirRules)
{
    makeSelector();
    selector->selectCard(Kind::group, production.id);
    selector->selectCard(Kind::host, plain.id);
    EXPECT_EQ(selector->selectedGroupID(), std::nullopt);
    EXPECT_TRUE(selector->card(Kind::host, plain.id)->isSelected());
    EXPECT_FALSE(selector->card(Kind::group, production.id)->isSelected());

    // Quick moves: the leave of the first card arrives after the enter of the next.
    selector->pointerEntered(Kind::group, lab.id);
    selector->pointerEntered(Kind::group, production.id);
    selector->pointerLeft(Kind::group, lab.id);
    EXPECT_EQ(selector->hoveredGroupID(), production.id);
    EXPECT_TRUE(selector->card(Kind::group, production.id)->isHovered());
    selector->pointerEntered(Kind::host, plain.id);
    UITest::screenshots(*selector, "sftp", "host-selector-hover-selection");
    EXPECT_EQ(selectorCardBackground(true, true), selectorCardBackground(true, false));
    EXPECT_EQ(selectorCardBackground(false, true).outlineOpacity, 0.45);
    EXPECT_EQ(selectorCardBackground(false, false).fill, &AppVisualTheme::raisedSurface);

    // A search that hides the selected card keeps it selected.
    selector->setSearchText(QStringLiteral("alpha"));
    EXPECT_EQ(selector->selectedHostID(), plain.id);
    selector->setSearchText({});
    EXPECT_TRUE(selector->card(Kind::host, plain.id)->isSelected());

    // Entering a group, or clicking the current crumb, clears selection and hover.
    selector->navigate(std::nullopt);
    EXPECT_EQ(selector->selectedHostID(), std::nullopt);
    EXPECT_EQ(selector->hoveredGroupID(), std::nullopt);
    EXPECT_EQ(selector->hoveredHostID(), std::nullopt);
}

TEST_F(HostSelectorTest, ASavedLoginConnectsAtOnceAndAMissingOneIsAskedFor)
{
    makeSelector();
    selector->activateCard(Kind::host, plain.id);
    EXPECT_EQ(connected, (std::vector<std::pair<std::string, std::string>>{{"router.lan", "admin"}}));
    EXPECT_EQ(selector->usernamePrompt(), nullptr);
    EXPECT_EQ(selector->selectedHostID(), plain.id);

    // No login name: the prompt; closing it connects nothing and leaves the host selected.
    selector->activateCard(Kind::host, loose.id);
    ConnectionUsernameView* prompt = selector->usernamePrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(selector->usernameHost().has_value());
    prompt->reject();
    ASSERT_TRUE(UITest::waitUntil([&] { return selector->usernamePrompt() == nullptr; }));
    EXPECT_FALSE(selector->usernameHost().has_value());
    EXPECT_EQ(connected.size(), 1u);
    EXPECT_EQ(selector->selectedHostID(), loose.id);

    // A typed name is used for this connection only.
    selector->activateCard(Kind::host, loose.id);
    prompt = selector->usernamePrompt();
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral(" root "));
    prompt->connectToHost();
    ASSERT_TRUE(UITest::waitUntil([&] { return selector->usernamePrompt() == nullptr; }));
    EXPECT_EQ(connected.back(), (std::pair<std::string, std::string>{"10.0.0.7", "root"}));
    EXPECT_EQ(store->profile(loose.id)->username, "");
}

TEST_F(HostSelectorTest, AGroupDeletedMeanwhileLeavesOnlyTheWayBack)
{
    makeSelector();
    selector->navigate(lab.id);
    ASSERT_TRUE(store->deleteGroup(lab));
    QApplication::processEvents();
    EXPECT_EQ(selector->crumbs().size(), 1u);
    EXPECT_TRUE(selector->showsEmptyState());
    selector->crumbs()[0]->click();
    EXPECT_EQ(selector->cards().size(), 3u);
}

} // namespace
