// Test labels: ui
// The host opening presentation offscreen, over a real host store and a stand-in browser that records
// connect, requestSwitch and show: the login-name prompt through to the opening, the switch question with
// its message and both answers, the notices, and the ending panel as the browser's status changes (the
// check in progress, unfinished works, an empty list), with Escape and a window-manager close. Light and
// dark screenshots of the ending panel, the switch question and a notice.

#include "Support/Hosts/HostLibraryFixture.h"
#include "Support/Hosts/HostSheetFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/SFTP/SFTPHostOpeningPresentation.h"

using namespace Kelvary;
using namespace UITest;

namespace {

// Registers the offscreen environment before main runs; the variable itself is not used.
const auto* const sFTPHostOpeningPresentationViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// The browser store as the host opening sees it; records every request in order.
class RecordingBrowser : public SFTPHostOpeningConnection, public SFTPConnectionEnding {
public:
    // Without a target there is no connection to replace and an opening goes straight to connect.
    // Tests set a target to bring up the switch question, and change the generation to stand for a
    // connection that changed meanwhile.
    SFTPConnectionSnapshot snapshot{std::nullopt, UUID::random(), false, "SFTP"};
    // The fixture's show callback writes into this list too, so one comparison checks both the
    // requests and their order relative to showing the pane.
    std::vector<std::string> calls;

    SFTPConnectionSnapshot openingSnapshot() const override { return snapshot; }
    // Refuses a switch for as long as an ending is in progress.
    bool canRequestSwitchWhileBusy() const override { return !status_.has_value(); }
    void connect(const HostProfile& host, const std::string& username) override
    {
        calls.push_back("connect " + username + "@" + host.hostname);
    }
    void requestSwitch(const HostProfile& host, const std::string& username) override
    {
        calls.push_back("requestSwitch " + username + "@" + host.hostname);
    }

    const std::optional<SFTPConnectionEndingStatus>& endingStatus() const override { return status_; }
    void cancelEnding() override
    {
        calls.push_back("cancelEnding");
        // Runs the observers before cancelEnding() returns, so a click on the panel's cancel
        // button has already taken the panel down when the click returns.
        setStatus(std::nullopt);
    }
    void preserveAndEnd() override
    {
        calls.push_back("preserveAndEnd");
        // The call is recorded in any case, but the status moves only from waiting to checking.
        // The change is made on a copy, because setStatus() compares with the stored status and
        // would see no difference if that one had been edited in place.
        if (status_ && !status_->checking) {
            auto next = *status_;
            next.checking = true;
            setStatus(next);
        }
    }
    QMetaObject::Connection observeEndingStatus(QObject* context, std::function<void()> handler) override
    {
        // Handlers stay in the list for good; one whose context is destroyed is skipped from then
        // on. The connection returned is empty, so the context's lifetime is the only thing that
        // ends an observation.
        observers_.emplace_back(context, std::move(handler));
        return {};
    }

    void setStatus(std::optional<SFTPConnectionEndingStatus> status)
    {
        // An equal status notifies nobody.
        if (status_ == status) return;
        // Stored before the handlers run, since they read the new value through endingStatus(). A
        // handler may set the status again but must not add an observer, which could move the
        // vector during the loop.
        status_ = std::move(status);
        for (const auto& [context, handler] : observers_) {
            if (context) handler();
        }
    }

private:
    std::optional<SFTPConnectionEndingStatus> status_;
    // QPointer becomes null by itself when the context object is destroyed.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers_;
};

class HostOpeningPresentationTest : public HostLibraryTest {
protected:
    void SetUp() override
    {
        // Comes first, because it provides the store that the presentation is built on.
        HostLibraryTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        window->show();
        // The browser is passed twice, once to open connections and once as the source of the
        // ending status.
        presentation = std::make_unique<SFTPHostOpeningPresentation>(*window, *store, controller, browser, browser,
                                                                      [this] { browser.calls.push_back("show"); });
    }

    void TearDown() override
    {
        // The presentation goes before the window it was built on, and the base class, with its
        // store, goes last. The palette is reset in between so that one chosen for a screenshot
        // does not reach the next test.
        presentation.reset();
        window.reset();
        useLightPalette();
        HostLibraryTest::TearDown();
    }

    // Returns a copy, which stays usable after the host is deleted. The name has to be one of the
    // fixture's, as at() throws for others.
    HostProfile stored(const std::string& name) { return *store->profile(hostIDs.at(name)); }

    // Talks to the controller alone; whatever the presentation then shows is its own reaction to
    // the controller's state.
    void open(const std::string& name) { controller.begin(stored(name), store->hosts(), browser, show); }

    // Finds a button by object name and not by its label, so the labels can be checked separately.
    // Null when there is none.
    static QPushButton* button(QWidget& widget, const char* objectName)
    {
        return widget.findChild<QPushButton*>(QString::fromLatin1(objectName));
    }

    // The browser and the controller are declared before the presentation, so they outlive it even
    // without TearDown.
    RecordingBrowser browser;
    SFTPHostOpeningController controller;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<SFTPHostOpeningPresentation> presentation;
    SFTPHostOpeningController::Show show = [this] { browser.calls.push_back("show"); };
};

} // namespace

TEST_F(HostOpeningPresentationTest, ThePromptsAnswerOpensTheHost)
{
    open("edge");
    ConnectionUsernameView* prompt = presentation->usernamePrompt();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompt->parentWidget(), window.get());
    ASSERT_TRUE(prompt->passwordNote());
    EXPECT_TRUE(prompt->passwordNote()->startsWith(text("SFTP 使用這台主機已儲存的密碼"))) << "the SFTP note";

    auto* field = prompt->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->text().isEmpty());
    // The blanks at both ends are trimmed before the name is used: the recorded call says admin@.
    field->setText(QStringLiteral("  admin "));
    prompt->connectToHost();
    // The prompt does not have to vanish within the call, so the event loop gets time to close it.
    ASSERT_TRUE(waitUntil([&] { return !presentation->usernamePrompt(); }));
    EXPECT_FALSE(controller.usernameHost());
    // The connection is requested before the pane is shown, and each happens once.
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"connect admin@edge.example.net", "show"}));
}

TEST_F(HostOpeningPresentationTest, APromptClosedWithoutAnAnswerEndsSilently)
{
    open("edge");
    ASSERT_TRUE(presentation->usernamePrompt());
    QTest::keyClick(presentation->usernamePrompt()->findChild<QLineEdit*>(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !presentation->usernamePrompt(); }));
    EXPECT_FALSE(controller.usernameHost());
    // Closing the prompt is the user's own choice, so it leaves neither a notice nor a request
    // behind.
    EXPECT_FALSE(controller.notice());
    EXPECT_FALSE(presentation->noticeAlert());
    EXPECT_TRUE(browser.calls.empty());

    // An invalid name stays in the prompt with its error.
    open("edge");
    ConnectionUsernameView* prompt = presentation->usernamePrompt();
    ASSERT_TRUE(prompt);
    // A blank inside the name is an error, unlike the blanks around it in the test above, which
    // are trimmed.
    prompt->findChild<QLineEdit*>()->setText(QStringLiteral("two words"));
    prompt->connectToHost();
    ASSERT_TRUE(waitUntil([&] { return prompt->errorMessage().has_value(); }));
    EXPECT_EQ(*prompt->errorMessage(), text("使用者名稱格式不正確。"));
    // Still the same prompt and not a new one, so what the user typed is not lost.
    EXPECT_EQ(presentation->usernamePrompt(), prompt);
    EXPECT_TRUE(controller.usernameHost());
}

TEST_F(HostOpeningPresentationTest, TheSwitchQuestionNamesBothConnectionsAndEitherAnswerClearsIt)
{
    HostProfile alt;
    // Only white space, so the message has to fall back to the address for the name.
    alt.name = " \t ";
    alt.hostname = "alt.example.org";
    alt.port = 2222;
    alt.username = "ops";
    ASSERT_TRUE(store->save(alt));
    // A connection to another host is open, which is what makes the controller ask before it opens
    // the new one.
    browser.snapshot.target = SFTPConnectionTarget::make(stored("web-1"), "deploy");
    // Taken into the message word for word as the connection to be closed.
    browser.snapshot.description = "web-1（deploy@10.0.0.1:22）";

    controller.begin(alt, store->hosts(), browser, show);
    QMessageBox* box = presentation->switchAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), text("切換 SFTP 主機？"));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // A blank name is replaced by the address, so the address shows twice; the port has no digit grouping.
    EXPECT_EQ(box->informativeText(),
              text("將關閉 web-1（deploy@10.0.0.1:22），並開啟 alt.example.org（ops@alt.example.org:2222）。"));
    const QList<QAbstractButton*> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    // Escape is tied to the cancel button, so dismissing the question by key counts as declining.
    EXPECT_EQ(box->escapeButton(), button(*box, "cancel"));
    EXPECT_EQ(button(*box, "cancel")->text(), text("取消"));
    EXPECT_EQ(button(*box, "switch")->text(), text("切換"));
    screenshots(*box, "sftp-host-opening", "switch-question");

    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !presentation->switchAlert(); }));
    EXPECT_FALSE(controller.switchConfirmation());
    EXPECT_TRUE(browser.calls.empty()) << "declining connects nothing";

    // The first answer cleared the question entirely, so the same request can ask again.
    controller.begin(alt, store->hosts(), browser, show);
    ASSERT_TRUE(presentation->switchAlert());
    button(*presentation->switchAlert(), "switch")->click();
    ASSERT_TRUE(waitUntil([&] { return !presentation->switchAlert(); }));
    EXPECT_FALSE(controller.switchConfirmation());
    // A confirmed switch goes through requestSwitch and not connect, as there is still a
    // connection to end first.
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"requestSwitch ops@alt.example.org", "show"}));
}

TEST_F(HostOpeningPresentationTest, StaleConsentAndRefusalsShowTheNotice)
{
    browser.snapshot.target = SFTPConnectionTarget::make(stored("web-1"), "deploy");
    open("loose");
    ASSERT_TRUE(presentation->switchAlert());
    // The connection changes while the question is open. The user agreed to close the earlier one,
    // so the answer no longer counts: the notice appears and no request is made.
    browser.snapshot.generation = UUID::random();
    button(*presentation->switchAlert(), "switch")->click();
    ASSERT_TRUE(waitUntil([&] { return presentation->noticeAlert() != nullptr; }));
    QMessageBox* notice = presentation->noticeAlert();
    EXPECT_EQ(notice->windowTitle(), text("無法開啟 SFTP"));
    EXPECT_EQ(notice->informativeText(), text("目前 SFTP 連線已變更，請重新選擇要開啟的主機。"));
    ASSERT_EQ(notice->buttons().size(), 1);
    EXPECT_EQ(button(*notice, "ok")->text(), text("好"));
    EXPECT_TRUE(browser.calls.empty());
    screenshots(*notice, "sftp-host-opening", "notice");
    button(*notice, "ok")->click();
    ASSERT_TRUE(waitUntil([&] { return !presentation->noticeAlert(); }));
    EXPECT_FALSE(controller.notice());

    // A host deleted after the user picked it; the notice's text is never read as markup.
    HostProfile gone = stored("loose");
    ASSERT_TRUE(store->deleteHost(gone));
    controller.begin(gone, store->hosts(), browser, show);
    ASSERT_TRUE(presentation->noticeAlert());
    EXPECT_EQ(presentation->noticeAlert()->informativeText(), text("這台主機已不存在，請重新選擇。"));
    // Replaces the text while a notice is already up, so the alert is asked for again before it is
    // checked.
    controller.setNotice("<b>bold</b>");
    // The object name QMessageBox itself gives to its informative label; QMessageBox has no public
    // way to reach that label's text format.
    auto* label = presentation->noticeAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    QTest::keyClick(presentation->noticeAlert(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !presentation->noticeAlert(); }));
    EXPECT_FALSE(controller.notice());
}

TEST_F(HostOpeningPresentationTest, TheEndingPanelFollowsTheBrowsersStatus)
{
    SFTPConnectionEndingStatus checking;
    checking.fileName = "nginx.conf";
    checking.checking = true;
    // The observers run inside this call, so the panel exists on the next line without any
    // waiting.
    browser.setStatus(checking);
    SFTPEndingPanel* panel = presentation->endingPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->width(), SFTPEndingPanel::panelWidth);
    EXPECT_EQ(panel->cancelButton()->text(), text("取消結束"));
    EXPECT_FALSE(panel->preserveButton()->isVisible()) << "only the way back while checking";
    EXPECT_TRUE(panel->explanationText().isEmpty());
    bool sawCheckingText = false;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        // The panel may hold labels that are hidden in this state, so only a visible one counts.
        if (label->isVisible() && label->text() == text("正在核對與清理已完成的快取…")) sawCheckingText = true;
    }
    EXPECT_TRUE(sawCheckingText);
    screenshots(*panel, "sftp-host-opening", "ending-checking");

    // Escape and Return do nothing.
    QTest::keyClick(panel, Qt::Key_Escape);
    QTest::keyClick(panel, Qt::Key_Return);
    // Lets a close that a key might have queued take effect before the panel is checked.
    QApplication::processEvents();
    EXPECT_EQ(presentation->endingPanel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(browser.calls.empty());

    SFTPConnectionEndingStatus waiting;
    waiting.checking = false;
    // The name and the reason become two lines of one text. The tags in the second name have to
    // come out as typed.
    waiting.issues = {{UUID::random(), "index.html", "本機內容尚未回存、仍在變更或無法核對"},
                      {UUID::random(), "<i>app.py</i>", "回存尚未完成或結果需確認"}};
    browser.setStatus(waiting);
    // The panel is updated in place: a new one would flicker and lose its position.
    EXPECT_EQ(presentation->endingPanel(), panel);
    EXPECT_EQ(panel->cancelButton()->text(), text("返回／等待回存"));
    EXPECT_TRUE(panel->preserveButton()->isVisible());
    EXPECT_EQ(panel->preserveButton()->text(), text("保留副本並關閉"));
    EXPECT_EQ(panel->explanationText(), text("以下工作尚未完成，副本將保留。可返回等待回存，或保留副本後關閉連線。"));
    EXPECT_EQ(panel->issueTexts(),
              (QStringList{text("index.html\n本機內容尚未回存、仍在變更或無法核對"),
                           text("<i>app.py</i>\n回存尚未完成或結果需確認")}));
    screenshots(*panel, "sftp-host-opening", "ending-two-issues");

    // The click reaches preserveAndEnd(), which sets the status to checking again, and the panel
    // follows by hiding this button before click() returns.
    panel->preserveButton()->click();
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"preserveAndEnd"}));
    EXPECT_FALSE(panel->preserveButton()->isVisible()) << "checking again";

    // Clears the status, so the presentation lets go of the panel at once. The widget itself may
    // be deleted later, hence the wait for it to leave the window's children.
    panel->cancelButton()->click();
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"preserveAndEnd", "cancelEnding"}));
    EXPECT_FALSE(presentation->endingPanel());
    ASSERT_TRUE(waitUntil([&] { return !window->findChild<SFTPEndingPanel*>(); }));
}

TEST_F(HostOpeningPresentationTest, AnEmptyIssueListAndAWindowManagerClose)
{
    SFTPConnectionEndingStatus waiting;
    // Waiting with no issues listed: the panel still has to explain itself and offer both ways
    // out.
    waiting.checking = false;
    browser.setStatus(waiting);
    SFTPEndingPanel* panel = presentation->endingPanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->explanationText().isEmpty());
    EXPECT_TRUE(panel->issueTexts().isEmpty());
    EXPECT_TRUE(panel->cancelButton()->isVisible());
    EXPECT_TRUE(panel->preserveButton()->isVisible());

    // The window manager's close abandons the ending; the cleared status takes the panel down.
    QCloseEvent close;
    // Sent directly, because there is no window manager offscreen to do it. It has to have the
    // effect of the cancel button, one cancelEnding call.
    QApplication::sendEvent(panel, &close);
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"cancelEnding"}));
    EXPECT_FALSE(presentation->endingPanel());
    EXPECT_FALSE(browser.endingStatus());

    // A status cleared by the store itself calls nothing.
    browser.setStatus(waiting);
    ASSERT_TRUE(presentation->endingPanel());
    // Drops the cancelEnding recorded above, so that the last check sees only what the cleared
    // status causes.
    browser.calls.clear();
    // The panel goes away because the status did. If its removal counted as a close by the user, a
    // cancelEnding would be recorded here.
    browser.setStatus(std::nullopt);
    EXPECT_FALSE(presentation->endingPanel());
    EXPECT_TRUE(browser.calls.empty());
}
