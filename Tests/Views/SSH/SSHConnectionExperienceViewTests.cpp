// Test labels: ui
// The ssh connection panel and the session icon offscreen, fed by what a real session publishes after the
// log parser's updates: phases, failures with their post-quantum variants, the log section and the actions
// that fit; the icon's badge or symbol by kind and by the host store's profile.

#include "Kelvary/Views/SSH/SSHConnectionExperienceView.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostStoreFixture.h"
#include "Support/Views/PaneFixtures.h"

#include <gtest/gtest.h>

#include <QPushButton>


using namespace Kelvary;

namespace {

// Feeds hand-made log updates into a session and reads back what the connection panel built on it
// shows. The accessors are read straight after each update with no event loop pumped between, so
// the panel has to follow its session synchronously. Buttons are clicked from code, and counters
// in the fixture record which callbacks ran. The last test leaves the panel aside and checks which
// source, the host store or the session's own profile, decides a session icon.
const auto* const sSHConnectionExperienceViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Leaves the detected platform unset, so the icon test starts from a host whose platform nobody
// knows.
HostProfile fixtureHost()
{
    HostProfile host;
    host.name = "Build box";
    host.hostname = "10.0.0.7";
    host.port = 2222;
    host.username = "ops";
    return host;
}

// Leaves the update's failure kind unset; tests of a failed connection add it themselves,
// separately from the failed event.
SSHConnectionLogUpdate events(std::vector<SSHConnectionDiagnosticEvent> list)
{
    SSHConnectionLogUpdate update;
    update.events = std::move(list);
    return update;
}

class Panel : public ::testing::Test {
protected:
    // Call once per test, after setting showsLogs if the log should start open. If no session was
    // made, the assertion returns from here alone and the panel stays null.
    void open(std::unique_ptr<TerminalSession> made)
    {
        session = std::move(made);
        ASSERT_TRUE(session);
        SSHConnectionExperienceView::Actions actions;
        actions.onShowTerminal = [this] { ++terminalShown; };
        actions.onRetry = [this] { ++retries; };
        actions.onEditHost = [this] { ++edits; };
        actions.onClose = [this] { ++closes; };
        // The panel has no parent, so the unique_ptr is its sole owner. It works on the session by
        // reference and writes the log toggle back into showsLogs.
        panel = std::make_unique<SSHConnectionExperienceView>(*session, showsLogs, actions, nullptr);
        panel->resize(720, 640);
        panel->show();
    }

    // Asks whether the button itself was hidden, which does not depend on its ancestors being on
    // screen. A null button counts as not visible.
    static bool visible(QPushButton* button) { return button && !button->isHidden(); }

    bool showsLogs = false;
    // Declared before the panel on purpose: members are destroyed in reverse order, so the panel
    // goes first and never outlives the session it refers to.
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<SSHConnectionExperienceView> panel;
    int terminalShown = 0;
    int retries = 0;
    int edits = 0;
    int closes = 0;
};

} // namespace

TEST_F(Panel, WhileAuthenticatingItShowsProgressAndOnlyCloseAndShowTerminal)
{
    open(PaneTest::sleeperSSHSession(fixtureHost()));
    EXPECT_EQ(panel->phaseTitleText(), text("準備連線"));
    // Both phases arrive in one update, and the title must show the later one, authenticating, not
    // the connecting step before it.
    session->applyConnectionUpdate(events({{SSHConnectionPhase::connecting, "正在連線到 10.0.0.7", std::nullopt},
                                           {SSHConnectionPhase::authenticating, "正在驗證", std::nullopt}}));
    EXPECT_EQ(panel->phaseTitleText(), text("驗證登入身分"));
    EXPECT_TRUE(panel->showsProgress());
    EXPECT_FALSE(panel->showsFailureMark());
    EXPECT_TRUE(panel->failureTitleText().isEmpty());
    EXPECT_FALSE(panel->showsRecoveryCard());
    EXPECT_TRUE(visible(panel->closeButton()));
    EXPECT_TRUE(visible(panel->showTerminalButton()));
    for (QPushButton* button : {panel->copyLogButton(), panel->editHostButton(), panel->reconnectButton()}) {
        EXPECT_FALSE(visible(button)) << button->text().toStdString();
    }
    EXPECT_FALSE(panel->showsLogSection());
    EXPECT_EQ(panel->logToggleButton()->text(), text("顯示記錄"));

    // A click from code does nothing on a disabled button, so the counts below also prove that
    // both buttons are enabled.
    panel->showTerminalButton()->click();
    panel->closeButton()->click();
    EXPECT_EQ(terminalShown, 1);
    EXPECT_EQ(closes, 1);
}

TEST_F(Panel, AFailureShowsItsMarkTitleRecoveryAndTheRecoveryActions)
{
    open(PaneTest::sleeperSSHSession(fixtureHost()));
    SSHConnectionLogUpdate update = events({{SSHConnectionPhase::connecting, "正在連線", std::nullopt},
                                            {SSHConnectionPhase::failed, "連線被拒絕", std::string("connect to host 10.0.0.7 port 2222: Connection refused")}});
    // The kind selects the failure title and the recovery advice; the event above only supplies
    // the log row's message and the technical line.
    update.failure = SSHConnectionFailureKind::refused;
    session->applyConnectionUpdate(update);
    EXPECT_EQ(panel->phaseTitleText(), text("連線失敗"));
    EXPECT_TRUE(panel->showsFailureMark());
    EXPECT_FALSE(panel->showsProgress());
    EXPECT_EQ(panel->failureTitleText(), text("主機拒絕連線"));
    EXPECT_TRUE(panel->showsRecoveryCard());
    EXPECT_EQ(panel->recoveryText(), text("請確認 SSH 服務已啟動，且連接埠設定正確。"));
    for (QPushButton* button : {panel->copyLogButton(), panel->editHostButton(), panel->reconnectButton()}) {
        EXPECT_TRUE(visible(button)) << button->text().toStdString();
    }
    EXPECT_EQ(panel->reconnectButton()->text(), text("重新連線"));
    panel->reconnectButton()->click();
    panel->editHostButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(edits, 1);

    // The log: a cross for the failed phase, a check mark for the others; OpenSSH's own line below.
    panel->logToggleButton()->click();
    // The toggle changed the fixture's own flag, which shows that the panel shares the variable
    // instead of keeping a private copy.
    EXPECT_TRUE(showsLogs);
    EXPECT_TRUE(panel->showsLogSection());
    EXPECT_EQ(panel->logToggleButton()->text(), text("隱藏記錄"));
    const auto rows = panel->eventRows();
    // Three rows from two events: the session contributes its own preparing step first, so the
    // events sit at indexes 1 and 2.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, text("準備連線"));
    // Failure is marked per row. The connecting step stays unmarked although the attempt as a
    // whole failed.
    EXPECT_FALSE(rows[1].failed);
    EXPECT_EQ(rows[1].title, text("正在連線"));
    EXPECT_TRUE(rows[2].failed);
    EXPECT_EQ(rows[2].title, text("連線失敗"));
    EXPECT_EQ(rows[2].message, text("連線被拒絕"));
    EXPECT_TRUE(panel->technicalText().contains(QStringLiteral("Connection refused"))) << panel->technicalText().toStdString();

    for (const bool dark : {false, true}) {
        PaneTest::setAppearance(dark);
        PaneTest::screenshot(*panel, std::string("ssh-connection-panel-failed-") + (dark ? "dark" : "light"));
    }
    // The appearance outlives this panel, so it is put back to light for the tests that follow.
    PaneTest::setAppearance(false);
}

TEST_F(Panel, TemporaryAndPostQuantumSessionsGetTheirOwnTextsAndButtons)
{
    // Two independent variations in one session: the temporary origin takes away the edit button,
    // and the extra argument makes the session demand post-quantum key exchange.
    open(PaneTest::sleeperSSHSession(fixtureHost(), SSHSessionOrigin::temporary,
                                     {std::string(SSHArgumentBuilder::postQuantumMarker)}));
    ASSERT_TRUE(session->requiresPostQuantum());
    SSHConnectionLogUpdate update = events({{SSHConnectionPhase::failed, "金鑰交換失敗", std::nullopt}});
    // A general key exchange failure. The post-quantum wording below therefore comes from
    // combining this kind with the session's requirement.
    update.failure = SSHConnectionFailureKind::keyExchangeAlgorithm;
    session->applyConnectionUpdate(update);
    EXPECT_EQ(panel->failureTitleText(), text("遠端主機未提供相容的後量子金鑰交換"));
    EXPECT_TRUE(panel->recoveryText().startsWith(text("已依這台主機的設定停止連線。")));
    EXPECT_FALSE(visible(panel->editHostButton())) << "a temporary connection has no saved host to edit";
    EXPECT_TRUE(visible(panel->reconnectButton()));
}

TEST_F(Panel, TheLogBeforeOpenSSHWroteAnythingSaysItWaits)
{
    // Set before the panel exists, so the log is open from the start without a click on the
    // toggle.
    showsLogs = true;
    open(PaneTest::sleeperSSHSession(fixtureHost()));
    EXPECT_TRUE(panel->showsLogSection());
    EXPECT_EQ(panel->technicalText(), text("等待 OpenSSH 回傳連線資訊…"));
    // The session's own first step, with no line of OpenSSH's.
    ASSERT_EQ(panel->eventRows().size(), 1u);
    EXPECT_EQ(panel->eventRows()[0].title, text("準備連線"));
}

TEST(TerminalSessionIcon, ShowsTheStoredPlatformBadgeOrTheSymbolOfItsKind)
{
    // The storage root is reset before the store is created, so hosts left by other tests cannot
    // influence the lookups.
    HostsTest::resetRoot();
    HostsTest::InMemoryPasswords passwords;
    HostStore store(passwords);
    HostProfile host = fixtureHost();
    // Saved first, because the platform is later recorded against this host's id.
    ASSERT_TRUE(store.save(host).ok()) << (store.lastError() ? *store.lastError() : "");

    auto ssh = PaneTest::sleeperSSHSession(host);
    TerminalSessionIcon sshIcon(&store, *ssh, 18);
    EXPECT_EQ(sshIcon.symbolName(), std::optional<std::string_view>("network"));
    // The session was made from a profile with no platform, so Debian can only come from the
    // store. The icon already exists at this point, which shows that it picks up later changes.
    ASSERT_TRUE(store.recordDetectedPlatform(HostPlatform::debian, host.id).ok());
    EXPECT_EQ(sshIcon.currentPlatform(), HostPlatform::debian);
    EXPECT_FALSE(sshIcon.symbolName()) << "the badge replaces the symbol once the store knows the platform";

    // A host deleted from the inventory: the session's own copy decides.
    HostProfile ownCopy = host;
    // A fresh id makes the store lookup miss. Ubuntu differs from the stored Debian, so the result
    // tells which source was used.
    ownCopy.id = UUID::random();
    ownCopy.detectedPlatform = HostPlatform::ubuntu;
    auto orphan = PaneTest::sleeperSSHSession(ownCopy);
    EXPECT_EQ(TerminalSessionIcon(&store, *orphan, 18).currentPlatform(), HostPlatform::ubuntu);
    // With neither a stored host nor a platform in its own copy, the icon falls back to the
    // network symbol.
    ownCopy.detectedPlatform.reset();
    auto plain = PaneTest::sleeperSSHSession(ownCopy);
    EXPECT_EQ(TerminalSessionIcon(&store, *plain, 18).symbolName(), std::optional<std::string_view>("network"));

    // A local shell has a symbol of its own, even though the icon is given the same store.
    auto local = TerminalSession::localShell();
    EXPECT_EQ(TerminalSessionIcon(&store, *local, 18).symbolName(), std::optional<std::string_view>("terminal.fill"));
    AppPaths::releaseRoot();
}
