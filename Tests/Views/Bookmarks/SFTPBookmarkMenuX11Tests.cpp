// Test labels: ui peer sftp
// The bookmark menu in a small remote pane connected through the real ssh to a real sshd on 127.0.0.1 with
// its sftp-server (throwaway host key, account and login key), under real X11 input: xdotool opens the
// pop-up on a private Xvfb, its items follow the pane's connection, choosing one lists that folder from the
// server, a running transfer disables the bookmarks but not the manager, and a connection that ends with the
// pop-up or the editor open takes them away with nothing stored.

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"
#include "Support/SSH/SFTPBookmarkFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"


using namespace Kelvary;
using UITest::text;

namespace {

namespace fs = std::filesystem;
using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
const auto* const sFTPBookmarkMenuX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// The remote pane as far as bookmarks go: a connection to a saved host, the folder it lists, whether a
// transfer runs, and the opening of a bookmark only while the connection is still the bookmark's.
class RemoteTestPane : public QWidget {
public:
    RemoteTestPane(SFTPBookmarkStore& bookmarks, HostStore& hosts, HostProfile host, std::string username,
                   std::unique_ptr<SFTPClient> client)
        : host_(std::move(host)), username_(std::move(username)), client_(std::move(client))
    {
        auto* column = new QVBoxLayout(this);
        bar = new UITest::BookmarkTestPane(bookmarks, hosts, false, this);
        list = new QListWidget(this);
        column->addWidget(bar);
        column->addWidget(list, 1);
        bar->menu->setOpenHandler([this](const std::string& path, const std::optional<SFTPBookmarkTarget>& target) {
            opened.push_back(path);
            if (target) navigateToBookmark(path, *target);
        });
        resize(460, 320);
    }

    SFTPBookmarkTarget target() const { return {host_.id, host_.hostname, host_.port, username_}; }
    bool canUseDirectoryBookmarks() const { return client_ && !transferRunning_; }

    bool load(const std::string& path)
    {
        std::lock_guard lock(client_->operationLock());
        auto entries = client_->listDirectoryUnlocked(path);
        if (!entries) {
            errorMessage = entries.error().localizedDescription();
            return false;
        }
        currentPath = path;
        list->clear();
        for (const auto& entry : entries.value()) list->addItem(QString::fromStdString(entry.name));
        list->sortItems();
        update();
        return true;
    }

    void navigateToBookmark(const std::string& path, const SFTPBookmarkTarget& listedFor)
    {
        if (!canUseDirectoryBookmarks() || !(listedFor == target()) || path.empty() || path[0] != '/') {
            errorMessage = "目前連線或工作狀態已變更，請稍後重新開啟書籤。";
            return;
        }
        if (path != currentPath) load(path);
    }

    void setTransferRunning(bool running)
    {
        transferRunning_ = running;
        update();
    }

    // The connection ends: the client closes and the path bar drops its menu.
    void end()
    {
        client_.reset();
        bar->dropMenu();
    }

    std::vector<QString> names() const
    {
        std::vector<QString> found;
        for (int i = 0; i < list->count(); ++i) found.push_back(list->item(i)->text());
        return found;
    }

    UITest::BookmarkTestPane* bar = nullptr;
    QListWidget* list = nullptr;
    std::string currentPath;
    std::string errorMessage;
    std::vector<std::string> opened;

private:
    void update()
    {
        if (bar->menu) bar->setState(currentPath, target(), canUseDirectoryBookmarks());
    }

    HostProfile host_;
    std::string username_;
    std::unique_ptr<SFTPClient> client_;
    bool transferRunning_ = false;
};

class SFTPBookmarkMenuX11Test : public UITest::BookmarkMenuTest {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        UITest::BookmarkMenuTest::SetUp();

        TestPeers::SshdFixture::Options options;
        options.extraConfigLines.push_back(TestPeers::SshdFixture::sftpSubsystemLine());
        std::string failure;
        server = TestPeers::SshdFixture::start(options, &failure);
        ASSERT_TRUE(server) << failure;
        ASSERT_TRUE(server->appendKnownHostsLine(HostsTest::rootFile("known_hosts")));

        const std::string key = scratch.file("id_ed25519");
        ASSERT_EQ(TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}).status, 0);
        const std::string home = server->user().home();
        fs::create_directories(home + "/.ssh");
        fs::copy_file(key + ".pub", home + "/.ssh/authorized_keys", fs::copy_options::overwrite_existing);
        fs::create_directories(home + "/www/assets");
        std::ofstream(home + "/www/index.html") << "<p>hi</p>\n";
        std::ofstream(home + "/www/site.css") << "p {}\n";
        fs::create_directories(home + "/logs");
        ASSERT_EQ(TestSupport::runCommand({"chown", "-R", server->user().name() + ":", home}).status, 0);
        fs::permissions(home + "/.ssh", fs::perms::owner_all);

        HostProfile profile;
        profile.name = "Loopback";
        profile.hostname = "127.0.0.1";
        profile.port = server->port();
        profile.username = server->user().name();
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = key;
        ASSERT_TRUE(store->save(profile).ok());
        host = profile;
    }

    void TearDown() override
    {
        pane.reset();
        server.reset();
        UITest::BookmarkMenuTest::TearDown();
        if (!X11Environment::display.empty()) xdotool({"mousemove", "0", "0"});
    }

    std::string home() const { return server->user().home(); }

    // Connects on a worker thread, as the browser does, and shows the pane at the login's home folder.
    void openPane()
    {
        auto attempt = std::async(std::launch::async, [this] {
            return SFTPClient::connect(host, server->user().name(), nullptr);
        });
        ASSERT_EQ(attempt.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto client = attempt.get();
        ASSERT_TRUE(client) << client.error().localizedDescription() << "\n" << server->log();
        pane = std::make_unique<RemoteTestPane>(*bookmarks, *store, host, server->user().name(), std::move(client.value()));
        ASSERT_TRUE(pane->load(home())) << pane->errorMessage;
        pane->setGeometry(40, 40, 460, 320);
        pane->show();
        pane->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return pane->isVisible(); }));
        pumpFor(std::chrono::milliseconds(200));
    }

    void clickAt(QPoint global)
    {
        xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
        pumpFor(std::chrono::milliseconds(100));
        xdotool({"click", "1"});
    }

    // Clicks the bookmark button; the button runs its pop-up in a loop of its own, so `whileOpen` runs from
    // inside that loop once the pop-up shows. True when the pop-up was seen open.
    bool withPopup(const std::function<void(QMenu&)>& whileOpen)
    {
        QPointer<QMenu> popup = pane->bar->menu->popup();
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (seen || !popup || !popup->isVisible()) return;
            seen = true;
            poll.stop();
            pumpFor(std::chrono::milliseconds(150));
            whileOpen(*popup);
        });
        poll.start();
        auto* button = pane->bar->menu.data();
        clickAt(button->mapToGlobal(button->rect().center()));
        pumpUntil([&] { return seen && (!popup || !popup->isVisible()); });
        return seen;
    }

    static std::vector<QString> items(QMenu& popup)
    {
        std::vector<QString> found;
        for (QAction* action : popup.actions()) {
            if (action->isSeparator()) found.push_back(QStringLiteral("---"));
            else found.push_back(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
        }
        return found;
    }

    void placeBookmarks()
    {
        const SFTPBookmarkTarget target{host.id, host.hostname, host.port, server->user().name()};
        const SFTPBookmarkTarget asRoot{host.id, host.hostname, host.port, "root"};
        const SFTPBookmarkTarget otherPort{host.id, host.hostname, host.port + 1, server->user().name()};
        BookmarkLibraryState state;
        state.partitions["local"].entries = {
            entry(remote("Site", home() + "/www", target)),
            entry(remote("Logs", home() + "/logs", target)),
            entry(remote("Root's site", home() + "/www", asRoot)),
            entry(remote("Other port", home() + "/www", otherPort)),
            entry(remote("Candidate", home() + "/www/assets", target), true),
        };
        place(state);
        openBookmarks();
    }

    TestSupport::TemporaryDirectory scratch;
    std::unique_ptr<TestPeers::SshdFixture> server;
    HostProfile host;
    std::unique_ptr<RemoteTestPane> pane;
};

} // namespace

TEST_F(SFTPBookmarkMenuX11Test, ChoosingABookmarkListsItsFolderFromTheServer)
{
    placeBookmarks();
    openPane();
    const QString connection = QString::fromStdString(server->user().name()) + "@127.0.0.1:" + QString::number(host.port);

    std::vector<QString> shown;
    ASSERT_TRUE(withPopup([&](QMenu& popup) {
        shown = items(popup);
        for (QAction* action : popup.actions()) {
            if (action->text() == QStringLiteral("Site")) clickAt(popup.mapToGlobal(popup.actionGeometry(action).center()));
        }
    }));
    EXPECT_EQ(shown, (std::vector<QString>{connection + " (off)", text("將目前目錄加入書籤…"), "---", "Logs", "Site", "---",
                                           text("管理書籤…")}));
    ASSERT_TRUE(pumpUntil([&] { return pane->currentPath == home() + "/www"; })) << pane->errorMessage;
    EXPECT_EQ(pane->names(), (std::vector<QString>{"assets", "index.html", "site.css"}));
    EXPECT_EQ(pane->opened, std::vector<std::string>{home() + "/www"});

    // Now in a bookmarked folder: the add item says so and is off.
    ASSERT_TRUE(withPopup([&](QMenu& popup) {
        shown = items(popup);
        popup.close();
    }));
    EXPECT_EQ(shown[1], text("目前目錄已加入書籤 (off)"));

    // While a transfer runs, the bookmarks are off and the manager is not.
    pane->setTransferRunning(true);
    EXPECT_EQ(pane->bar->menu->toolTip(), text("目前工作完成後即可跳轉書籤"));
    ASSERT_TRUE(withPopup([&](QMenu& popup) {
        shown = items(popup);
        popup.close();
    }));
    EXPECT_EQ(shown, (std::vector<QString>{connection + " (off)", text("目前目錄已加入書籤 (off)"), "---", "Logs (off)",
                                           "Site (off)", "---", text("管理書籤…")}));
    UITest::screenshots(*pane, "sftp-bookmark", "pane");
}

TEST_F(SFTPBookmarkMenuX11Test, PopupShowsBothSeparatorsWithoutBookmarksAndGoesWithTheConnection)
{
    openBookmarks();
    openPane();
    std::vector<QString> shown;
    QImage picture;
    bool withIcons = false;
    EXPECT_FALSE(pane->bar->menu->icon().isNull());
    ASSERT_TRUE(withPopup([&](QMenu& popup) {
        shown = items(popup);
        withIcons = !popup.actions().at(1)->icon().isNull() && !popup.actions().last()->icon().isNull();
        picture = popup.grab().toImage();
        // The connection ends with the pop-up open.
        pane->end();
    }));
    ASSERT_TRUE(UITest::waitUntil([&] { return pane->bar->menu.isNull(); }));
    EXPECT_EQ(shown.size(), 5u);
    EXPECT_TRUE(withIcons) << "the add and manage items carry their symbols";
    EXPECT_EQ(shown[2], QStringLiteral("---"));
    EXPECT_EQ(shown[3], QStringLiteral("---"));
    EXPECT_FALSE(picture.isNull());
    picture.save(QCoreApplication::applicationDirPath() + "/sftp-bookmark-popup-empty.png");
    EXPECT_TRUE(bookmarks->bookmarks().empty());
}

TEST_F(SFTPBookmarkMenuX11Test, EditorOpenedFromThePopupGoesWithTheConnectionUnsaved)
{
    openBookmarks();
    openPane();
    ASSERT_TRUE(withPopup([&](QMenu& popup) {
        for (QAction* action : popup.actions()) {
            if (action->text() == text("將目前目錄加入書籤…"))
                clickAt(popup.mapToGlobal(popup.actionGeometry(action).center()));
        }
    }));
    ASSERT_TRUE(pumpUntil([&] { return pane->bar->menu->editor() && pane->bar->menu->editor()->isVisible(); }));
    QPointer<BookmarkEditor> editor = pane->bar->menu->editor();
    EXPECT_EQ(editor->title(), QString::fromStdString(server->user().name()));

    // The pane moves on while the editor is open: saving is refused and bookmarks.json stays as it was.
    ASSERT_TRUE(pane->load(home() + "/logs"));
    editor->save();
    EXPECT_EQ(editor->errorMessage(), std::optional<QString>(text("書籤、帳號或連線已變更，請重新開啟後再操作。")));
    EXPECT_FALSE(fs::exists(libraryPath()));

    pane->end();
    // The application's event loop deletes what the pane let go; qWaitFor does as much here.
    ASSERT_TRUE(UITest::waitUntil([&] { return editor.isNull() && pane->bar->menu.isNull(); }));
    EXPECT_TRUE(bookmarks->bookmarks().empty());
    EXPECT_FALSE(fs::exists(libraryPath()));
}
