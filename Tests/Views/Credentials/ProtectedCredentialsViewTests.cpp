// Test labels: ui
// The credentials page offscreen, on the real credentials store, live source, host store and local secret
// vault (over an in-memory keyring); the owner authentication answers when the test says, the clock and the
// store's check are the test's own, and the copied password goes to an in-memory clipboard. Light and dark
// screenshots of each face are written next to the test executable.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"
#include "Support/Views/TextFit.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kelvary/Models/Credentials/ProtectedCredentialsList.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsLiveSource.h"
#include "Kelvary/Views/Credentials/LocalPasswordPromptDialog.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsView.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsWindowObserver.h"
#include "Support/Desktop/CredentialTestDoubles.h"

using namespace Kelvary;
using TestSupport::InMemoryPasteboard;
using TestSupport::ManualCheckTimers;
using TestSupport::ManualClock;
using TestSupport::ScriptedAuthentication;
using UITest::waitUntil;

namespace {

// These tests drive the credentials page as an owner would and read back what its widgets show.
// The fixture saves hosts in the store, opens a page on a store made by the live source, answers
// the pending authentication and picks a row; the tests then click, type or move time forward.
// Order matters: the rows can be picked only once the page is unlocked, since locking empties the
// list. The page's store and the sensitive clipboard share one manual clock and one set of timers,
// so a single advance moves both. Reads end asynchronously and are waited for through the store's
// reading state.
const auto* const protectedCredentialsViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Turns UTF-8 literals, the Chinese texts among them, into the QString that widget texts are
// compared with.
QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

class CredentialsPageTest : public UITest::HostSheetTest {
protected:
    // The base fixture is set up first and torn down last, so the source and the page live wholly
    // within its lifetime.
    void SetUp() override
    {
        HostSheetTest::SetUp();
        // Built on the same clock and timers that openPage passes to the page's store. Copied
        // passwords land in `pasteboard`, where a test can read them back.
        clipboard = std::make_shared<SensitiveClipboardStore>(pasteboard, clock.clock(), timers.factory());
        source = std::make_unique<ProtectedCredentialsLiveSource>(*passwords, clipboard);
        // The application's clipboard is shared by the whole process, so text from an earlier test
        // must not satisfy a check here. The address and account buttons write to it, while the
        // password goes to the in-memory pasteboard.
        QGuiApplication::clipboard()->clear();
    }

    // Goes from user to used: the window takes its child page with it, then the source that page
    // refers to goes, then the base fixture's stores.
    void TearDown() override
    {
        window.reset();
        source.reset();
        HostSheetTest::TearDown();
    }

    // Saves a host and returns it as the store holds it, or the local copy if the lookup finds
    // nothing. A null `password` saves no secret at all, which differs from passing an empty one.
    // A failed save marks the test as failed but lets it run on, because a function with a return
    // value cannot use the ASSERT macros.
    HostProfile addHost(const std::string& name, const std::string& hostname, const std::string& user,
                        const char* password, AuthenticationMethod method = AuthenticationMethod::password)
    {
        HostProfile host;
        host.name = name;
        host.hostname = hostname;
        host.username = user;
        host.authenticationMethod = method;
        if (method == AuthenticationMethod::privateKey) host.privateKeyPath = "/home/owner/.ssh/id_ed25519";
        const SecretBytes secret = SecretBytes::fromString(password ? password : "");
        // The secret is passed by pointer so that null can mean "none given"; the empty bytes made
        // above for a null password are never handed over.
        const auto saved = store->save(host, password ? &secret : nullptr);
        if (!saved) ADD_FAILURE() << name << ": " << saved.error().localizedDescription();
        return store->profile(host.id).value_or(host);
    }

    // The page in a plain top-level window of `width`, shown and focused.
    void openPage(int width = 900, bool active = true)
    {
        // The assignment destroys the former window and its page, so a test may open a page
        // several times. `page` is set again below.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto made = source->makeStore(nullptr, authentication, clock.clock(), timers.factory());
        page = new ProtectedCredentialsView(*store, *source, std::move(made), nullptr, active, window.get());
        layout->addWidget(page);
        window->resize(width, 560);
        window->show();
        // The page asks for authentication by itself once its window has the focus, so callers may
        // count requests only after this wait. A failing ASSERT leaves just this helper, not the
        // calling test.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QApplication::processEvents();
    }

    // Works from either locked state: a page that has just asked has a request pending, which is
    // answered as it is; after a cancel or a denial nothing is pending and the button must ask
    // first.
    void unlockPage()
    {
        if (!authentication->hasPending()) page->unlockButton()->click();
        ASSERT_TRUE(authentication->hasPending());
        authentication->reply({});
        QApplication::processEvents();
        ASSERT_TRUE(page->store().isUnlocked());
    }

    // Finds the row by the start of its tooltip, which holds the escaped title and then a newline.
    // The newline ends the match, so "web" would not pick a host called "web2"; the escaping lets
    // a name such as "<b>bold</b>" be found. The page must be unlocked, or there are no rows.
    void select(const HostProfile& host)
    {
        for (int row = 0; row < page->hostList()->count(); ++row) {
            if (page->hostList()->item(row)->toolTip().startsWith(
                    "<p style='white-space:pre'>" + QString::fromStdString(ProtectedCredentialsList::displayTitle(host)).toHtmlEscaped() + "\n")) {
                page->hostList()->setCurrentRow(row);
                QApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "no row for " << host.name;
    }

    // Asks whether the widget would show if the window did, so a hidden parent face counts but the
    // state of the window itself does not.
    bool isShown(QWidget* widget) const { return widget->isVisibleTo(window.get()); }

    void screenshots(const std::string& name) { UITest::screenshots(*page, "credentials", name); }

    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    ManualClock clock;
    ManualCheckTimers timers;
    std::shared_ptr<SensitiveClipboardStore> clipboard;
    std::shared_ptr<ScriptedAuthentication> authentication = std::make_shared<ScriptedAuthentication>();
    std::unique_ptr<ProtectedCredentialsLiveSource> source;
    std::unique_ptr<QWidget> window;
    // Owned by `window` as its Qt child; null until openPage runs.
    ProtectedCredentialsView* page = nullptr;
};

} // namespace

// Walks one page through asking, cancelled, denied and unlocked, each step starting from the state
// the last one left.
TEST_F(CredentialsPageTest, ChoosingThePageAsksOnceAndCancelOrFailureLeaveItLocked)
{
    addHost("web", "web.example", "admin", "hunter2");
    openPage();
    EXPECT_EQ(authentication->requests, 1) << "the page asks by itself once its window has the focus";
    EXPECT_TRUE(isShown(page->lockedFace()));
    EXPECT_TRUE(isShown(page->cancelButton()));
    EXPECT_FALSE(isShown(page->unlockButton()));
    EXPECT_FALSE(isShown(page->searchField())) << "no search while locked";
    screenshots("authenticating");

    page->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isAuthenticating());
    EXPECT_TRUE(isShown(page->unlockButton()));
    EXPECT_EQ(authentication->requests, 1) << "cancelling does not ask again";
    screenshots("locked");

    // A denial, unlike a success, stays on the locked face and must say something; the wording is
    // left open.
    page->unlockButton()->click();
    ASSERT_TRUE(authentication->hasPending());
    authentication->reply(fail(LocalUserAuthenticationError::denied));
    QApplication::processEvents();
    EXPECT_TRUE(isShown(page->lockedFace()));
    EXPECT_TRUE(isShown(page->lockedMessage()));
    EXPECT_FALSE(page->lockedMessage()->text().isEmpty());

    // The denied request is used up, so this clicks the unlock button for a third request.
    unlockPage();
    EXPECT_TRUE(isShown(page->unlockedFace()));
    EXPECT_TRUE(isShown(page->searchField()));
    EXPECT_TRUE(isShown(page->lockButton()));
    EXPECT_EQ(page->countLabel()->text(), q("1 台主機"));
    EXPECT_TRUE(isShown(page->noSelection()));
}

TEST_F(CredentialsPageTest, EmptyInventoryAndASearchWithoutMatches)
{
    openPage();
    unlockPage();
    EXPECT_EQ(page->countLabel()->text(), q("0 台主機"));
    EXPECT_EQ(page->emptyListLabel()->text(), q("尚未新增主機"));
    EXPECT_FALSE(isShown(page->hostList()));
    screenshots("no-hosts");

    // The empty page goes before the hosts are added, so the second half starts from a new page
    // that reads both of them and asks for itself.
    window.reset();
    addHost("web", "web.example", "admin", "hunter2");
    addHost("db", "db.example", "root", "pw");
    openPage();
    unlockPage();
    EXPECT_EQ(page->countLabel()->text(), q("2 台主機"));
    QTest::keyClicks(page->searchField(), "nothing-like-it");
    // The count is of the rows that match, not of the hosts saved: two are stored, none is listed.
    EXPECT_EQ(page->countLabel()->text(), q("0 台主機"));
    EXPECT_EQ(page->emptyListLabel()->text(), q("找不到符合的主機"));
    screenshots("no-match");
    page->searchField()->clear();
    QTest::keyClick(page->searchField(), Qt::Key_Backspace);
    // The search text is also emptied in the store directly, so the return of both rows does not
    // depend on the field passing its own clearing on.
    page->store().setSearchText("");
    QApplication::processEvents();
    EXPECT_EQ(page->countLabel()->text(), q("2 台主機"));
    EXPECT_EQ(page->hostList()->count(), 2);
}

TEST_F(CredentialsPageTest, DetailOfEachKindOfHost)
{
    const auto saved = addHost("web", "web.example", "admin", "hunter2 \u2603");
    const auto key = addHost("keyed", "key.example", "deploy", nullptr, AuthenticationMethod::privateKey);
    const auto agent = addHost("agent", "agent.example", "ops", nullptr, AuthenticationMethod::sshAgent);
    // Password authentication without a login name: there is no account to copy, and the password
    // section stays hidden.
    const auto nobody = addHost("nobody", "nobody.example", "", nullptr);
    // A name of nothing but white space, so the title has to come from the host name; select looks
    // for that same title.
    const auto bare = addHost("  \n", "bare.example", "admin", nullptr);
    const auto markup = addHost("<b>bold</b>", "markup.example", "admin", nullptr);
    openPage();
    unlockPage();
    EXPECT_EQ(page->countLabel()->text(), q("6 台主機"));

    select(markup);
    EXPECT_EQ(page->hostTitle()->text(), q("<b>bold</b>"));
    // The title label takes the name literally, while the tooltip is rich text and needs it
    // escaped. Without either, the name would turn into bold type.
    EXPECT_EQ(page->hostTitle()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page->hostList()->currentItem()->toolTip().contains(q("&lt;b&gt;bold&lt;/b&gt;"))) << "shown as typed";

    select(key);
    EXPECT_EQ(page->methodValue()->text(), q("私鑰"));
    EXPECT_EQ(page->unavailableLabel()->text(), q("此驗證方式不提供登入密碼查看。"));
    EXPECT_FALSE(isShown(page->passwordSection()));
    screenshots("key-host");
    select(agent);
    EXPECT_EQ(page->methodValue()->text(), q("SSH Agent／SSH Config"));
    EXPECT_FALSE(isShown(page->passwordSection()));

    select(nobody);
    EXPECT_EQ(page->accountValue()->text(), q("未指定"));
    EXPECT_FALSE(isShown(page->accountCopyButton()));
    EXPECT_EQ(page->unavailableLabel()->text(), q("請先在主機設定指定登入帳號，再取用已儲存的密碼。"));
    EXPECT_FALSE(isShown(page->passwordSection()));
    screenshots("empty-login");

    select(bare);
    EXPECT_EQ(page->hostTitle()->text(), q("bare.example")) << "a blank name is titled by the host name";
    EXPECT_TRUE(isShown(page->passwordSection()));
    // The mask stands here although no password was saved: that is found out by the read that
    // revealing starts, so the mask tells nothing about it.
    EXPECT_EQ(page->passwordLine()->text(), q(ProtectedCredentialsView::maskedPassword));
    page->revealButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->store().isReading(); }));
    EXPECT_TRUE(isShown(page->notSavedLabel()));
    EXPECT_FALSE(isShown(page->passwordLine()));
    EXPECT_TRUE(isShown(page->revealButton())) << "the buttons stay";
    screenshots("not-saved");

    select(saved);
    EXPECT_EQ(page->hostTitle()->text(), q("web"));
    // addHost sets no port, so the 22 is the profile's default.
    EXPECT_EQ(page->addressValue()->text(), q("web.example:22"));
    EXPECT_EQ(page->accountValue()->text(), q("admin"));
    EXPECT_EQ(page->hostList()->currentItem()->toolTip(), q("<p style='white-space:pre'>web\nadmin@web.example:22</p>"));
    screenshots("masked");
}

TEST_F(CredentialsPageTest, RevealHideAndCopyWithoutNamingThePassword)
{
    // The character beyond ASCII shows that the text survives saving, display and copying byte for
    // byte.
    const char* password = "hunter2 \u2603";
    const auto saved = addHost("web", "web.example", "admin", password);
    openPage();
    unlockPage();
    select(saved);

    page->revealButton()->click();
    // Checked straight after the click, with no events processed in between; once the loop runs,
    // the read may be over and the buttons enabled again.
    EXPECT_FALSE(page->revealButton()->isEnabled()) << "disabled while the read runs";
    EXPECT_FALSE(page->copyButton()->isEnabled());
    EXPECT_TRUE(isShown(page->readingIndicator()));
    ASSERT_TRUE(waitUntil([&] { return !page->store().isReading(); }));
    EXPECT_FALSE(isShown(page->readingIndicator()));
    EXPECT_EQ(page->passwordLine()->text(), q(password));
    EXPECT_EQ(page->revealButton()->text(), q("隱藏密碼"));
    // The revealed text can be neither selected nor copied from the label itself.
    EXPECT_EQ(page->passwordLine()->textInteractionFlags(), Qt::NoTextInteraction);
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(page->passwordLine());
    ASSERT_NE(line, nullptr);
    // A label without an accessible name of its own offers its text as the name, which would have
    // a screen reader speak the password. Looking for the ASCII part is enough to catch it.
    for (const auto role : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        EXPECT_FALSE(line->text(role).contains(q("hunter2"))) << "accessible text " << role;
    EXPECT_EQ(line->text(QAccessible::Name), q("登入密碼：已顯示"));
    screenshots("revealed");

    page->revealButton()->click();
    EXPECT_EQ(page->passwordLine()->text(), q(ProtectedCredentialsView::maskedPassword)) << "masked at once";
    EXPECT_EQ(page->revealButton()->text(), q("顯示密碼"));
    EXPECT_EQ(line->text(QAccessible::Name), q("密碼已隱藏"));

    // Copying starts from the masked state, so it needs its own read and no reveal beforehand.
    page->copyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->store().isReading(); }));
    EXPECT_EQ(pasteboard->text(), password);

    // The address and login buttons put exactly the shown text on the clipboard, over the copied password.
    page->addressCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), q("web.example:22"));
    page->accountCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), q("admin"));
    EXPECT_EQ(page->accountCopyButton()->accessibleName(), q("複製帳號"));
    EXPECT_EQ(page->addressCopyButton()->toolTip(), q("複製位址"));
}

// The password line holds the one buffer of the revealed text: refreshes while it shows reuse it, and every
// way it stops showing overwrites that buffer before the line lets go of it.
TEST_F(CredentialsPageTest, TheShownPasswordIsOverwrittenWhenItGoes)
{
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    // The actions run later and look up `page` through `this` at that moment, so each acts on the
    // page its round opened. Expiry is reached at 30.25 past the current time, well before the 61
    // used for the idle relock.
    const std::vector<Case> cases = {
        {"hidden", [this] { page->revealButton()->click(); }},
        {"expired", [this] { timers.runUntil(clock, clock.now + 30.25); }},
        {"locked", [this] { page->lockButton()->click(); }},
        {"another page chosen", [this] { page->setActive(false); }},
        {"page gone", [this] { window.reset(); }},
    };
    const auto saved = addHost("web", "web.example", "admin", "hunter2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openPage();
        unlockPage();
        select(saved);
        page->revealButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !page->store().isReading(); }));
        // An implicitly shared copy: it points to the label's own buffer. Overwriting in place
        // therefore shows up here, whereas a label that merely took a new text would leave this
        // one reading "hunter2".
        QString held = page->passwordLine()->text();
        ASSERT_EQ(held, q("hunter2"));
        // Reports activity to the store while the password shows; the line must still hold the
        // same buffer afterwards, or a second copy would escape the overwriting.
        page->store().interaction();
        QApplication::processEvents();
        EXPECT_TRUE(held.isSharedWith(page->passwordLine()->text())) << "a refresh makes no second copy";

        c.end();
        QApplication::processEvents();
        // The length stays and the content goes: "hunter2" becomes seven null characters.
        EXPECT_EQ(held, QString(held.size(), QChar(u'\0')));
        // In the "page gone" round the window has been destroyed and `page` with it, so the label
        // must not be touched.
        if (window) {
            EXPECT_EQ(page->passwordLine()->text(), q(ProtectedCredentialsView::maskedPassword));
        }
    }
}

TEST_F(CredentialsPageTest, LockingClearsTheCopyButLeavingThePageDoesNot)
{
    const auto saved = addHost("web", "web.example", "admin", "hunter2");
    openPage();
    unlockPage();
    select(saved);
    page->copyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->store().isReading(); }));
    ASSERT_EQ(pasteboard->text(), "hunter2");

    page->setActive(false);
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_EQ(pasteboard->text(), "hunter2") << "another page of the window keeps the copy";
    EXPECT_EQ(page->hostList()->count(), 0) << "nothing of the list is left behind";

    // Counted before the page is chosen again, so exactly one new request can be told apart from
    // the earlier ones.
    const int asked = authentication->requests;
    page->setActive(true);
    QApplication::processEvents();
    EXPECT_TRUE(isShown(page->lockedFace()));
    EXPECT_EQ(authentication->requests, asked + 1) << "chosen again, it asks again";
    unlockPage();
    // The copy on the pasteboard is still the one made before the page was left, so this contrasts
    // the two ways of locking on the same text.
    page->lockButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(isShown(page->lockedFace()));
    EXPECT_FALSE(pasteboard->text().has_value()) << "鎖定 clears the copied password";
}

TEST_F(CredentialsPageTest, TheListColumnFollowsThePageWidth)
{
    // The samples fit 32 % of the page width, held between 240 and 360: 700 gives 224 and is
    // raised to 240, 900 gives 288, 1200 gives 384 and is cut to 360. 750 and 1125 land exactly on
    // the two limits.
    const struct {
        int page;
        int column;
    } cases[] = {{700, 240}, {750, 240}, {900, 288}, {1125, 360}, {1200, 360}};
    addHost("web", "web.example", "admin", "hunter2");
    openPage();
    unlockPage();
    for (const auto& sample : cases) {
        window->resize(sample.page, 560);
        QApplication::processEvents();
        // The layout has no margins, so the page is as wide as the window; otherwise the column
        // would be measured against the wrong width.
        EXPECT_EQ(page->width(), sample.page);
        EXPECT_EQ(page->listColumn()->width(), sample.column) << "page " << sample.page;
    }
}

TEST_F(CredentialsPageTest, IdleTimeRelocksToTheLockedFace)
{
    addHost("web", "web.example", "admin", "hunter2");
    openPage();
    unlockPage();
    // Moves the manual clock 61 on without any interaction and without really waiting.
    timers.runUntil(clock, clock.now + 61);
    QApplication::processEvents();
    EXPECT_TRUE(isShown(page->lockedFace()));
    EXPECT_EQ(page->hostList()->count(), 0);
}

TEST_F(CredentialsPageTest, TheObserverFollowsThePageIntoAnotherWindowAndClosingLocks)
{
    addHost("web", "web.example", "admin", "hunter2");
    openPage();
    unlockPage();
    // The observer watches the native window behind the page's top-level widget, which is why
    // moving the page must change what it observes.
    EXPECT_EQ(page->observer().observedWindow(), window->windowHandle());
    EXPECT_EQ(page->observer().geometry(), page->rect()) << "the anchor lies under the whole page";
    // As it spans the whole page, the observer would otherwise take the clicks meant for the page.
    EXPECT_TRUE(page->observer().testAttribute(Qt::WA_TransparentForMouseEvents));

    // Moved into another window: the old window is no longer observed, the new one is.
    QWidget other;
    auto* layout = new QVBoxLayout(&other);
    page->setParent(&other);
    layout->addWidget(page);
    other.resize(800, 500);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QApplication::processEvents();
    EXPECT_EQ(page->observer().observedWindow(), other.windowHandle());
    EXPECT_FALSE(page->store().isUnlocked()) << "a page that changes window starts locked";
    // Works whether or not the page has already asked again in its new window.
    unlockPage();
    // The old window no longer holds the page; it is brought forward just to take the focus away.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isUnlocked()) << "the page's window lost the focus to the old one";

    // Focus must come back before unlocking, so that the lock checked next is due to the closing.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    unlockPage();
    other.close();
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_EQ(page->hostList()->count(), 0);
    // `other` would delete the page as its child when the test ends. Handed back, the page belongs
    // to the fixture's window again and goes in TearDown's order.
    page->setParent(window.get());
}

TEST_F(CredentialsPageTest, MinimisingTheWindowLocks)
{
    addHost("web", "web.example", "admin", "hunter2");
    openPage();
    unlockPage();
    window->showMinimized();
    QApplication::processEvents();
    // Locking is checked twice, in the store's state and in the emptied list, since host names
    // left in the widget would remain readable.
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_EQ(page->hostList()->count(), 0);
}

TEST(LocalPasswordPrompt, TheReasonStandsOnOneLine)
{
    const TestSupport::DesktopTextMetrics desktop;
    QWidget page;
    page.resize(900, 600);
    page.show();
    LocalPasswordPromptDialog prompt(&page);
    std::optional<std::optional<SecretBytes>> answer;
    prompt.requestPassword([&](std::optional<SecretBytes> password) { answer = std::move(password); });
    ASSERT_NE(prompt.dialog(), nullptr);
    QDialog& dialog = *prompt.dialog();
    QApplication::processEvents();
    const auto* reason = dialog.findChild<QLabel*>();
    ASSERT_NE(reason, nullptr);
    // The window title repeats the reason, so the first label found in the dialog can be
    // identified by it.
    EXPECT_EQ(dialog.windowTitle(), reason->text());
    // One line: a wrapped reason leaves its last character alone on a second.
    EXPECT_GE(reason->width(), TestSupport::textWidth(reason->font(), reason->text())) << reason->width();
    // Lays the text out at the label's present width: one line stays under twice the line spacing,
    // and two lines reach it.
    EXPECT_LT(reason->heightForWidth(reason->width()), 2 * reason->fontMetrics().lineSpacing()) << "the reason wraps";
    UITest::screenshotsAtScales(dialog, "credentials", "owner-prompt");
    // The callback writes to `answer` by reference, and `prompt` is destroyed after it, so the
    // request is ended while both still exist.
    prompt.dismiss();
}
