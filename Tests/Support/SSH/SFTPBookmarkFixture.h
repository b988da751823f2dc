#pragma once

// What the bookmark menu tests share: a real host store and a real bookmark store on a fresh
// application-support root (a library can be placed on disk before the store reads it), and a small pane
// that holds a path bar with the trail and the menu, pushes its state into the menu whenever it changes and
// records every folder the menu asks it to open.

#include "Support/Hosts/HostSheetFixture.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Views/Bookmarks/SFTPBookmarkMenu.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"

// Failures read as text.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace UITest {

// A pane as the SFTP window will place one: a path bar whose trail shows the folder and whose menu sees the
// pane's folder, connection and whether it may navigate.
class BookmarkTestPane : public QWidget {
public:
    struct Opened {
        std::string path;
        std::optional<Kelvary::SFTPBookmarkTarget> listedFor;
    };

    BookmarkTestPane(Kelvary::SFTPBookmarkStore& store, Kelvary::HostStore& hosts, bool isLocal, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* bar = new QHBoxLayout(this);
        bar->setContentsMargins(8, 8, 8, 8);
        trail = new Kelvary::SFTPBreadcrumbTrail(this);
        bar->addWidget(trail, 1);
        menu = new Kelvary::SFTPBookmarkMenu(store, hosts, isLocal, this);
        bar->addWidget(menu);
        menu->setOpenHandler([this](const std::string& path, const std::optional<Kelvary::SFTPBookmarkTarget>& target) {
            opened.push_back({path, target});
        });
        resize(420, 44);
    }

    void setState(const std::string& path, const std::optional<Kelvary::SFTPBookmarkTarget>& target, bool canNavigate)
    {
        std::vector<Kelvary::SFTPBreadcrumbComponent> steps = {{QStringLiteral("/"), QStringLiteral("/")}};
        QString folder;
        for (const auto& piece : QString::fromStdString(path).split(u'/', Qt::SkipEmptyParts)) {
            folder += u'/' + piece;
            steps.push_back({piece, folder});
        }
        trail->setComponents(steps);
        if (menu) menu->setPaneState({path, target, canNavigate});
    }

    // The connection ended: the pane drops its menu as the remote pane will.
    void dropMenu()
    {
        if (menu) menu->deleteLater();
    }

    Kelvary::SFTPBreadcrumbTrail* trail = nullptr;
    QPointer<Kelvary::SFTPBookmarkMenu> menu;
    std::vector<Opened> opened;
};

class BookmarkMenuTest : public HostSheetTest {
protected:
    void TearDown() override
    {
        bookmarks.reset();
        HostSheetTest::TearDown();
    }

    std::string libraryPath() const { return Kelvary::AppPaths::sftpBookmarksFile(); }

    // Puts a library on disk for the next store to read.
    void place(const Kelvary::BookmarkLibraryState& state)
    {
        std::filesystem::create_directories(std::filesystem::path(libraryPath()).parent_path());
        HostsTest::writeFile(libraryPath(), *Kelvary::Json::compact(Kelvary::encodeJSON(state)));
    }

    Kelvary::SFTPBookmarkStore& openBookmarks()
    {
        bookmarks = std::make_unique<Kelvary::SFTPBookmarkStore>(libraryPath());
        return *bookmarks;
    }

    Kelvary::HostProfile addHost(const std::string& name, const std::string& hostname, std::int64_t port,
                                 const std::string& username = "deploy")
    {
        Kelvary::HostProfile host;
        host.name = name;
        host.hostname = hostname;
        host.port = port;
        host.username = username;
        EXPECT_TRUE(store->save(host).ok()) << name;
        return host;
    }

    static Kelvary::SFTPBookmarkTarget targetOf(const Kelvary::HostProfile& host, const std::string& username)
    {
        return {host.id, host.hostname, host.port, username};
    }

    static Kelvary::RemoteDirectoryBookmark remote(const std::string& title, const std::string& path,
                                                   const Kelvary::SFTPBookmarkTarget& target)
    {
        return {Kelvary::UUID::random(), title, path, target};
    }

    static Kelvary::BookmarkSyncEntry entry(const Kelvary::RemoteDirectoryBookmark& bookmark, bool needsReview = false)
    {
        return {bookmark.id, bookmark, std::nullopt, 0, needsReview};
    }

    std::unique_ptr<Kelvary::SFTPBookmarkStore> bookmarks;
};

// The items of a filled pop-up as the user reads them: "---" for a separator, "(off)" after a disabled item.
inline std::vector<QString> popupItems(Kelvary::SFTPBookmarkMenu& menu)
{
    menu.fillPopup();
    std::vector<QString> items;
    for (QAction* action : menu.popup()->actions()) {
        if (action->isSeparator()) items.push_back(QStringLiteral("---"));
        else items.push_back(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return items;
}

inline QAction* popupItem(Kelvary::SFTPBookmarkMenu& menu, const QString& text)
{
    for (QAction* action : menu.popup()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

} // namespace UITest
