// Test labels: workspace
// The pane card offscreen with real sessions: a local login shell, and ssh sessions of a host whose child is a
// plain sleeper, fed what the log parser would report. What the header shows per kind and state, when the
// connection panel covers the terminal, the fill button, the platform recording and the save offer.

#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Services/Audit/ConnectionAuditPlatformRecording.h"
#include "Kelvary/Views/SSH/SSHConnectionExperienceView.h"
#include "Kelvary/Views/SSH/SSHProtectionBadge.h"
#include "Kelvary/Views/Common/MiddleElidedLabel.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"

#include "Support/Views/PaneFixtures.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"
#include "Support/Hosts/HostStoreFixture.h"
#include "Support/Views/TextFit.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/PaintRecorder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QMenu>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpUntil;

namespace {

// Nothing reads this variable. It is there so that its initializer makes the registration call
// while the program's globals are set up.
const auto* const terminalWorkspaceViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

using UITest::text;

// Stands in for the audit log behind the pane. It keeps the calls in order, so a test can check
// how many came as well as what they held.
class AuditDouble : public ConnectionAuditPlatformRecording {
public:
    void recordDetectedPlatform(const UUID& sessionID, HostPlatform platform) override
    {
        // Appends without looking for an earlier entry: the same platform reported by two sessions
        // gives two entries, and the tests count on that.
        recorded.emplace_back(sessionID, platform);
    }
    std::vector<std::pair<UUID, HostPlatform>> recorded;
};

HostProfile passwordHost()
{
    HostProfile host;
    host.name = "Build box";
    host.hostname = "10.0.0.7";
    host.port = 2222;
    host.username = "ops";
    host.authenticationMethod = AuthenticationMethod::password;
    return host;
}

// Owns what a pane is built on, and the pane itself. A test calls open() with a session, drives
// the session or the pane's controls, and reads the result from the pane's accessors, the counters
// or the audit double.
class Pane : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is reset before the store is made, and TearDown releases it after the store is
        // gone.
        HostsTest::resetRoot();
        store = std::make_unique<HostStore>(passwords);
    }
    void TearDown() override
    {
        // The reverse of the order they were made in: the view was built on the session and the
        // store's pointer, so it goes first.
        pane.reset();
        session.reset();
        store.reset();
        AppPaths::releaseRoot();
    }

    // Takes over the session and shows a pane for it. A test may call it more than once. The
    // counters, the audit double and the store carry over, so their numbers add up across the
    // panes of one test.
    void open(std::unique_ptr<TerminalSession> made, TerminalWorkspaceView::Configuration configuration = {})
    {
        session = std::move(made);
        ASSERT_TRUE(session);
        // An empty name falls back to the session's own. One that was passed in, such as "Build
        // box (2)", is kept.
        if (configuration.presentationName.empty()) configuration.presentationName = session->displayName();
        // Set for every pane, whatever the caller's configuration says.
        configuration.isVisible = true;
        TerminalWorkspaceView::Actions actions;
        // The callbacks count and do nothing else. A click on close or retry therefore leaves the
        // session and the pane in place for the next check.
        actions.onClose = [this] { ++closes; };
        actions.onRetry = [this] { ++retries; };
        actions.onToggleSplit = [this] { ++toggles; };
        actions.onOpenSnippets = [this] { ++snippetRequests; };
        pane = std::make_unique<TerminalWorkspaceView>(*session, configuration, actions,
                                                       TerminalWorkspaceView::Stores{store.get(), &audit});
        pane->resize(900, 520);
        pane->show();
        // Handles the events that resizing and showing have posted, so that a test reads a pane
        // that is already laid out.
        QApplication::processEvents();
    }

    // Tests for a pointer and does not ask QWidget::isVisible(). It relies on the pane's accessors
    // returning null for a control that the header leaves out.
    static bool visible(QWidget* widget) { return widget != nullptr; }

    // Declared before the store, which is built on it. Members are destroyed in reverse order, so
    // it outlives the store even without TearDown.
    HostsTest::InMemoryPasswords passwords;
    std::unique_ptr<HostStore> store;
    AuditDouble audit;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalWorkspaceView> pane;
    int closes = 0;
    int retries = 0;
    int toggles = 0;
    int snippetRequests = 0;
};

} // namespace

// A side that faces the other pane shrinks to 2, so the two facing sides make 2 + 2 = 4. The outer
// sides keep 12, and the top keeps 4 unless it is the facing side.
TEST(TerminalWorkspaceViewInsets, TwoPanesLeaveFourPointsBetweenThem)
{
    using Axis = TerminalWorkspaceSplitAxis;
    struct Case {
        bool split;
        std::optional<Axis> axis;
        std::optional<int> index;
        QMargins expected; // left, top, right, bottom
    };
    // The rows also pin the incomplete input. A split without an axis or without an index gets the
    // margins of a single pane, an axis and index without a split are ignored, and index 7 counts
    // as the second pane.
    const Case cases[] = {
        {false, std::nullopt, std::nullopt, {12, 4, 12, 12}},
        {true, std::nullopt, 0, {12, 4, 12, 12}},
        {true, Axis::horizontal, std::nullopt, {12, 4, 12, 12}},
        {true, Axis::horizontal, 0, {12, 4, 2, 12}},
        {true, Axis::horizontal, 1, {2, 4, 12, 12}},
        {true, Axis::vertical, 0, {12, 4, 12, 2}},
        {true, Axis::vertical, 1, {12, 2, 12, 12}},
        {true, Axis::vertical, 7, {12, 2, 12, 12}},
        {false, Axis::horizontal, 0, {12, 4, 12, 12}},
    };
    for (const Case& each : cases) {
        // The message prints -1 where the case has no index.
        EXPECT_EQ(TerminalWorkspaceView::outerInsets(each.split, each.axis, each.index), each.expected)
            << each.split << " " << (each.index ? *each.index : -1);
    }
}

TEST_F(Pane, ALocalShellPaneHasItsNameAloneASnippetButtonAndNeverThePanel)
{
    open(TerminalSession::localShell());
    EXPECT_EQ(pane->titleText(), text("本地 Terminal"));
    EXPECT_TRUE(pane->detailText().isEmpty());
    EXPECT_TRUE(visible(pane->snippetButton()));
    EXPECT_EQ(pane->snippetButton()->accessibleName(), text("常用指令庫：本地 Terminal"));
    EXPECT_FALSE(visible(pane->protectionBadge()));
    EXPECT_FALSE(visible(pane->connectionStatusButton()));
    EXPECT_FALSE(visible(pane->passwordFillButton()));
    EXPECT_FALSE(visible(pane->splitToggle()));
    EXPECT_EQ(pane->connectionPanel(), nullptr);
    EXPECT_EQ(pane->statusText(), text("已連線"));
    EXPECT_EQ(pane->statusDotColour(), QColor(0x28, 0xCD, 0x41));
    EXPECT_TRUE(pane->container().terminalView().acceptDrops()) << "file drops go only to local shells";

    // A refused fill leaves its notice, which the chip shows while connected.
    session->sendSavedPassword(false);
    EXPECT_EQ(pane->statusText(), text("本次帳號沒有綁定可自動使用的密碼。"));

    pane->snippetButton()->click();
    EXPECT_EQ(snippetRequests, 1);
    // Triggering runs onClose before it returns. Since that only counts, the menu is still there
    // for its text to be read on the next line.
    pane->menu()->actions().front()->trigger();
    EXPECT_EQ(pane->menu()->actions().front()->text(), text("中斷並關閉"));
    EXPECT_EQ(closes, 1);
}

// The child says nothing by itself, so every change of state here comes from a call in the test.
// The panel and the status button replace each other: while one is there, the accessor of the
// other gives null.
TEST_F(Pane, TheConnectionPanelHidesOnRequestComesBackOnFailureAndGoesForAPrompt)
{
    open(PaneTest::sleeperSSHSession(passwordHost()));
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_EQ(pane->titleText(), text("Build box"));
    EXPECT_EQ(pane->detailText(), text("· ops@10.0.0.7:2222"));
    EXPECT_TRUE(visible(pane->protectionBadge()));
    ASSERT_NE(pane->connectionPanel(), nullptr);
    EXPECT_FALSE(visible(pane->connectionStatusButton()));
    EXPECT_EQ(pane->statusDotColour(), QColor(0xFF, 0x95, 0x00));

    pane->connectionPanel()->showTerminalButton()->click();
    EXPECT_EQ(pane->connectionPanel(), nullptr);
    ASSERT_TRUE(visible(pane->connectionStatusButton()));
    // Brings the panel back before the prompt is reported. Without this the panel would already be
    // gone, and the check after the prompt would prove nothing.
    pane->connectionStatusButton()->click();
    ASSERT_NE(pane->connectionPanel(), nullptr);

    // A password prompt takes the panel away, so the user can type.
    session->passwordPromptStateChanged(true);
    EXPECT_EQ(pane->connectionPanel(), nullptr);

    // Carries the failure twice, as a phase event with its own message and as a failure kind.
    SSHConnectionLogUpdate update;
    update.events = {{SSHConnectionPhase::failed, "連線被拒絕", std::nullopt}};
    update.failure = SSHConnectionFailureKind::refused;
    session->applyConnectionUpdate(update);
    ASSERT_NE(pane->connectionPanel(), nullptr) << "a failure brings the panel back by itself";
    // This is not the event's message, "連線被拒絕": the chip has its own wording for the refusal.
    EXPECT_EQ(pane->statusText(), text("主機拒絕連線"));
    EXPECT_EQ(pane->statusDotColour(), QColor(0xFF, 0x3B, 0x30));
    pane->connectionPanel()->reconnectButton()->click();
    EXPECT_EQ(retries, 1);
}

TEST_F(Pane, SshsOwnQuestionTakesThePanelAwayUntilItIsAnswered)
{
    open(PaneTest::sleeperSSHSession(passwordHost()));
    ASSERT_NE(pane->connectionPanel(), nullptr);
    LoginAwareTerminalView& view = pane->container().terminalView();
    // Hands text to the terminal as if the child had written it. The span points into the string
    // and is used within this one call, so a temporary will do.
    const auto output = [&view](const std::string& text) {
        view.dataReceived(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };

    output("The authenticity of host '[10.0.0.7]:2222 ([10.0.0.7]:2222)' can't be established.\r\n"
           "ED25519 key fingerprint is SHA256:Jx0o3Gv5i0n8bQ.\r\n");
    EXPECT_NE(pane->connectionPanel(), nullptr) << "lines that ask nothing leave the panel";
    // Comes without a line end, as ssh leaves the cursor behind its question. The question has to
    // be recognised from an unfinished line.
    output("Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    EXPECT_EQ(session->sshQuestion(), SSHUserQuestion::hostKey);
    EXPECT_EQ(pane->connectionPanel(), nullptr) << "the question is in view with no click";
    ASSERT_TRUE(visible(pane->connectionStatusButton())) << "and the panel one click away";

    // Goes the way of typed input. The question is cleared by the answer itself, before any
    // further output has been fed.
    view.send(std::string("yes\r"));
    EXPECT_EQ(session->sshQuestion(), std::nullopt);
    EXPECT_EQ(pane->connectionPanel(), nullptr) << "answering does not bring the panel back";

    // The panel is opened by hand, so that the next question has something to take away.
    pane->connectionStatusButton()->click();
    ASSERT_NE(pane->connectionPanel(), nullptr);
    // One chunk holds the echo of the answer, a warning and the next question. The finished lines
    // before it must not hide the prompt at the end.
    output("yes\r\nWarning: Permanently added '[10.0.0.7]:2222' (ED25519) to the list of known hosts.\r\n"
           "Enter passphrase for key '/home/ops/.ssh/id_ed25519': ");
    EXPECT_EQ(session->sshQuestion(), SSHUserQuestion::keyPassphrase);
    EXPECT_EQ(pane->connectionPanel(), nullptr);
}

TEST_F(Pane, TheHeaderShowsItsTextsWholeWhereThePaneHasRoom)
{
    const TestSupport::DesktopTextMetrics desktop;
    HostProfile host = passwordHost();
    host.name = "lcltest";
    host.hostname = "127.0.0.1";
    host.port = 2223;
    host.username = "tester";
    // One pane of a side-by-side split in a window of the minimum size, and a whole one.
    const struct {
        // The whole pane is exactly twice as wide as the split one: 2 × 548 = 1096.
        const char* name;
        int width;
        bool split;
    } panes[] = {{"pane-header-split", 548, true}, {"pane-header-whole", 1096, false}};
    for (const auto& each : panes) {
        SCOPED_TRACE(each.name);
        TerminalWorkspaceView::Configuration configuration;
        configuration.workspaceIsSplit = each.split;
        if (each.split) {
            configuration.splitAxis = TerminalWorkspaceSplitAxis::horizontal;
            configuration.paneIndex = 0;
        }
        open(PaneTest::sleeperSSHSession(host), configuration);
        // Logged in with the saved password, as ssh's log and the session report it.
        const int log = ::open(session->connectionLogURL()->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The log is opened with O_NONBLOCK. If it is a FIFO that nobody reads, the open fails
        // here at once instead of blocking the test.
        ASSERT_GE(log, 0);
        const std::string line = "Authenticated to 127.0.0.1 ([127.0.0.1]:2223) using \"password\".\n";
        // Comparing with the full size also catches a short write, which would leave the log line
        // cut off.
        ASSERT_EQ(::write(log, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(log);
        // Called directly, so the state can be checked on the next line without waiting for the
        // event loop.
        session->inspectConnectionLog();
        ASSERT_EQ(session->state(), SessionState::connected());
        session->showNotice("已使用儲存的密碼登入。");
        pane->resize(each.width, 300);
        QApplication::processEvents();

        EXPECT_TRUE(TestSupport::textFitsItsSpace("status", pane->statusText(), pane->shownStatusText(),
                                                  pane->statusFont(), pane->statusTextRoom()));
        const MiddleElidedLabel& title = *pane->titleLabel();
        const MiddleElidedLabel& detail = *pane->detailLabel();
        // The name comes first: it is whole while the group holds it and an ellipsis of the detail.
        const int group = title.parentWidget()->width();
        // What the title may take of the group: its width less the title's start, the detail's
        // ellipsis and 7. With a group of 300, a title at 0 and an ellipsis of 12, that leaves
        // 281. A title that needs more may be elided.
        const int titleRoom = group - title.x() - TestSupport::textWidth(detail.font(), QStringLiteral("…")) - 7;
        EXPECT_TRUE(TestSupport::textFitsItsSpace("title", title.text(), title.shownText(), title.font(), titleRoom));
        EXPECT_TRUE(TestSupport::textFitsItsSpace("detail", detail.text(), detail.shownText(), detail.font(),
                                                  group - detail.x()));
        UITest::screenshotsAtScales(*pane, "pane", each.name);
        // The pane goes before the session it was built on. The next round then opens both afresh.
        pane.reset();
        session.reset();
    }
}

TEST_F(Pane, TheFillButtonWaitsForAPromptAndTheSplitToggleFollowsTheAxis)
{
    HostProfile host = passwordHost();
    auto made = PaneTest::sleeperSSHSession(host);
    ASSERT_TRUE(made);
    // No saved password: no fill button at all.
    TerminalWorkspaceView::Configuration split{"Build box (2)", true, true, true, TerminalWorkspaceSplitAxis::horizontal, 1};
    open(std::move(made), split);
    EXPECT_FALSE(visible(pane->passwordFillButton()));
    ASSERT_TRUE(visible(pane->splitToggle()));
    // The tip names the layout a click would switch to, not the present one: side by side offers
    // top and bottom, and the other way round below.
    EXPECT_EQ(pane->splitToggle()->toolTip(), text("切換為上下分割"));
    pane->splitToggle()->click();
    // The click does no more than ask. The axis stays as it was until the owner, here the test,
    // applies a new configuration.
    EXPECT_EQ(toggles, 1);
    split.splitAxis = TerminalWorkspaceSplitAxis::vertical;
    pane->apply(split, {});
    EXPECT_EQ(pane->splitToggle()->toolTip(), text("切換為左右分割"));
    EXPECT_EQ(pane->titleText(), text("Build box (2)"));

    // Built by hand because the session has to report a saved password. The stream is moved into
    // the parameters, and they are moved into the session.
    auto stream = SSHDiagnosticStream::create(false);
    ASSERT_TRUE(stream.ok());
    TerminalSession::SSHParameters parameters;
    parameters.host = host;
    parameters.username = host.username;
    // Sleeps in place of ssh and prints nothing, so there is no prompt until the test reports one.
    parameters.executable = "/bin/sleep";
    parameters.arguments = {"30"};
    parameters.diagnosticStream = std::move(stream.value());
    parameters.hasSavedPassword = true;
    open(TerminalSession::ssh(std::move(parameters)));
    ASSERT_TRUE(visible(pane->passwordFillButton()));
    // With a saved password the button is there from the start, but disabled. Without one, as
    // above, it is missing altogether.
    EXPECT_FALSE(pane->passwordFillButton()->isEnabled());
    EXPECT_EQ(pane->passwordFillButton()->toolTip(), text("只有偵測到密碼提示時才可填入"));
    session->passwordPromptStateChanged(true);
    EXPECT_TRUE(pane->passwordFillButton()->isEnabled());
    EXPECT_EQ(pane->passwordFillButton()->toolTip(), text("將本機保管庫密碼送進目前偵測到的密碼提示，不使用剪貼簿"));
}

// Three panes share one audit double, so its size runs 1, 2, 2: a temporary session with a host, a
// saved host, and a session with no host.
TEST_F(Pane, ADetectedPlatformGoesToTheAuditLogAndOnlyForASavedHostToTheStore)
{
    HostProfile host = passwordHost();
    // Saved before any pane opens, so the temporary session carries the id of a host the store
    // does know. Its origin alone keeps the platform out of the store.
    ASSERT_TRUE(store->save(host).ok());
    open(PaneTest::sleeperSSHSession(host, SSHSessionOrigin::temporary));
    pane->recordDetectedPlatform(HostPlatform::debian);
    ASSERT_EQ(audit.recorded.size(), 1u);
    EXPECT_EQ(audit.recorded[0].first, session->id());
    EXPECT_FALSE(store->profile(host.id)->detectedPlatform) << "a temporary connection names no saved host";

    open(PaneTest::sleeperSSHSession(host));
    pane->recordDetectedPlatform(HostPlatform::debian);
    EXPECT_EQ(audit.recorded.size(), 2u);
    EXPECT_EQ(store->profile(host.id)->detectedPlatform, HostPlatform::debian);
    EXPECT_FALSE(pane->sessionIcon()->symbolName()) << "the icon shows the badge now";

    open(PaneTest::sleeperSSHSession(std::nullopt, SSHSessionOrigin::temporary));
    pane->recordDetectedPlatform(HostPlatform::ubuntu);
    EXPECT_EQ(audit.recorded.size(), 2u) << "no host, nothing recorded";
}

TEST_F(Pane, DismissingTheSaveOfferDeclinesItAndAnOfferThatWentAwayClosesTheAlert)
{
    open(PaneTest::sleeperSSHSession(passwordHost()));
    const SecretBytes changed = SecretBytes::fromString("n3w-secret");
    session->receiveVerifiedChangedPassword(changed);
    ASSERT_EQ(session->passwordSaveOfferKind(), PasswordSaveOfferKind::changedPassword);
    // The alert comes up through the event loop, not within the call that made the offer, so the
    // test has to pump for it.
    ASSERT_TRUE(pumpUntil([&] { return pane->passwordSaveAlert() != nullptr; }));
    QMessageBox* alert = pane->passwordSaveAlert();
    EXPECT_TRUE(alert->text().startsWith(text("Corvane 已確認兩次")));
    EXPECT_TRUE(alert->text().contains(text("ops@10.0.0.7:2222")));
    EXPECT_TRUE(alert->text().contains(text("這台電腦")));
    // Found by its label. It stays null if no button has that text or the match is no QPushButton,
    // and the assertion below stops the test before the click.
    QPushButton* decline = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == text("不要儲存")) decline = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(decline, nullptr);
    decline->click();
    ASSERT_TRUE(pumpUntil([&] { return !session->passwordSaveOfferKind(); }));
    EXPECT_EQ(session->notice(), std::optional<std::string>("新密碼未寫入 Corvane，本機仍保留原本的儲存密碼。"));
    EXPECT_EQ(pane->passwordSaveAlert(), nullptr);

    // The session drops the offer by itself: the alert goes, and nothing is declined.
    session->receiveVerifiedChangedPassword(changed);
    ASSERT_TRUE(pumpUntil([&] { return pane->passwordSaveAlert() != nullptr; }));
    session->passwordChangeStarted();
    // Checked without pumping: the alert has to be gone by the time the session's call returns.
    EXPECT_EQ(pane->passwordSaveAlert(), nullptr);
    // Tells the two ways out apart: declining would have left the notice about the password not
    // being saved.
    EXPECT_EQ(session->notice(), std::optional<std::string>("伺服器已確認新密碼生效。"));
}

// The card's rounded corners are drawn over the terminal by a layer that skips repaints it has nothing to
// draw in. Whatever part of the pane is repainted, the pixels come out as in a repaint of the whole pane.
TEST_F(Pane, APartialRepaintDrawsThePaneAsAWholeRepaintDoes)
{
    open(TerminalSession::localShell());
    const QRect area = pane->terminalAreaRect();
    const QRect card = pane->cardRect();
    ASSERT_FALSE(area.isEmpty());
    // The reference for every case below, taken once from a repaint of the whole pane.
    const QImage whole = pane->grab().toImage();
    struct Case {
        const char* name;
        QRect part;
        bool reachesTheLayer;  // a rounded corner or the outline
    };
    // The height of the strips. QRect::bottom() is the last row inside, hence the + 1 below: an
    // area from 40 to 139 gives a strip from 139 - 20 + 1 = 120 to 139.
    const int row = 20;
    const Case cases[] = {
        {"a row in the middle of the terminal", QRect(area.left(), area.center().y(), area.width(), row), false},
        {"a row at the terminal's top corners", QRect(area.left(), area.top(), area.width(), row), true},
        {"a row at the terminal's bottom corners", QRect(area.left(), area.bottom() - row + 1, area.width(), row), true},
        {"one cell beside a corner", QRect(area.left() + 2, area.top() + 2, 8, 8), true},
        {"a band across the card's edge", QRect(0, area.center().y(), card.left() + 30, row), true},
        {"a part of the header", QRect(area.left() + 20, card.top() + 6, 60, 10), false},
        {"the card's corner", QRect(card.left(), card.top(), 16, 16), true},
        {"the whole pane", pane->rect(), true},
    };
    for (const Case& each : cases) {
        // Starts from the correct picture, so a pixel drawn wrongly outside the part shows up as
        // well as one inside it.
        QImage partial = whole.copy();
        {
            QPainter painter(&partial);
            // Marks the part before it is drawn again. Any pixel the repaint leaves out stays
            // magenta and fails the comparison.
            painter.fillRect(each.part, Qt::magenta);
            // The part's own corner is the target offset, so it lands where it came from. With a
            // zero offset it would be drawn at the image's top left.
            pane->render(&painter, each.part.topLeft(), QRegion(each.part));
        }
        EXPECT_EQ(partial, whole) << each.name;
    }

    // The layer is the pane's topmost child; a repaint clear of its corners and outline (a key's echo in the
    // middle of the terminal) leaves it out altogether.
    QWidget* layer = pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).back();
    // This and the next line make sure the right child was picked: one that lets the mouse through
    // and covers the whole pane.
    ASSERT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_EQ(layer->geometry(), pane->rect());
    OndrelViewTest::PaintRecorder layerPaints(*layer);
    for (const Case& each : cases) {
        // Drops the paints of the case before, so each count stands for one repaint.
        layerPaints.clear();
        // repaint() paints before it returns, unlike update(), so the count can be read at once.
        pane->repaint(each.part);
        EXPECT_EQ(layerPaints.count(), each.reachesTheLayer ? 1u : 0u) << each.name;
    }
}
