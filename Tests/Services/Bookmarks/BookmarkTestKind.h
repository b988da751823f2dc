#pragma once

// Remote-folder bookmarks as the shared tests of the kinds kept in account partitions see them (the store, sync
// engine, capacity and automatic pass tests): the store, its file and texts, an item made of a title and a
// content (its path, on one target), an edit of that content, and the store's own calls that the kinds name
// differently.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Bookmarks/BookmarkSyncKind.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Kelvary {
// Readable failures: the fields a scenario looks at.
inline void PrintTo(const BookmarkSyncEntry& entry, std::ostream* out)
{
    const auto side = [](const std::optional<RemoteDirectoryBookmark>& value) {
        return value ? "\"" + value->title + "\" " + value->path + ":" + std::to_string(value->target.port)
                     : std::string("none");
    };
    *out << "{" << entry.id.uuidString() << " value " << side(entry.value) << ", baseline " << side(entry.baseline)
         << ", revision " << entry.revision << (entry.needsReview ? ", review" : "") << "}";
}
} // namespace Kelvary

struct BookmarkTestKind {
    using Store = Kelvary::SFTPBookmarkStore;
    using Sync = Kelvary::BookmarkSyncKind;
    using Value = Kelvary::RemoteDirectoryBookmark;
    using State = Kelvary::BookmarkLibraryState;
    using Entry = Kelvary::BookmarkSyncEntry;
    using Partition = Kelvary::BookmarkSyncPartition;
    using ItemError = Kelvary::BookmarkError;
    using SyncError = Kelvary::BookmarkSyncError;
    using Pass = Kelvary::BookmarkSyncPass;
    using StoreError = Kelvary::SFTPBookmarkStoreError;

    static constexpr const char* folder = "SFTP Bookmarks";
    static constexpr const char* file = "bookmarks.json";
    static constexpr const char* unreadableText = "書籤資料無法讀寫；原有檔案已保留。";
    static constexpr const char* newerText = "書籤資料來自較新的版本；已停止寫入並保留原檔。";
    static constexpr const char* changedText = "遠端書籤或帳號已變更，請重新檢視後再操作。";
    static constexpr const char* reviewText = "有遠端書籤衝突待確認，請在「管理書籤」檢視。";
    static constexpr auto synchronize = &Kelvary::AutomaticBookmarkSync::synchronize;
    static constexpr std::uint8_t masterKeyByte = 0x6B;

    static inline const Kelvary::UUID host = Kelvary::UUID::parse("0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F").value();

    // The content is the path; two bookmarks of one path name one folder.
    static Value item(const std::string& title, const std::string& content = "/srv/www", std::int64_t port = 22)
    {
        Value value;
        value.title = title;
        value.path = content;
        value.target = {host, "web.example.com", port, "deploy"};
        return value;
    }
    static Value edited(Value value, const std::string& content)
    {
        value.path = content;
        return value;
    }
    static const std::string& contentOf(const Value& value) { return value.path; }
    // A bookmark's conflict copy keeps the title.
    static std::string copyTitle(const std::string& title) { return title; }

    static constexpr auto decodeState = &Kelvary::decodeBookmarkLibraryState;

    static Kelvary::LocalDirectoryBookmark local(const std::string& title, const std::string& path)
    {
        return {Kelvary::UUID::random(), title, path};
    }

    static const std::vector<Value>& items(const Store& store) { return store.bookmarks(); }
    static std::pair<std::vector<Value>, std::vector<Kelvary::LocalDirectoryBookmark>> published(const Store& store)
    {
        return {store.bookmarks(), store.localBookmarks()};
    }
    // The offline partition is shown while no account is bound.
    static void bind(Store& store, const std::optional<std::string>& scope) { store.bindScope(scope, false); }
    static Kelvary::Result<void, StoreError> remove(Store& store, const Value& shown, const std::string& scope)
    {
        return store.deleteRemote(shown, scope);
    }
    // Resolves a conflict copy; the identifier of the bookmark that now holds it.
    static std::optional<Kelvary::UUID> keep(Store& store, const Value& copy, const std::string& scope)
    {
        if (!store.resolve(copy, scope).ok()) return std::nullopt;
        const auto& shown = store.bookmarks();
        const auto found = std::find_if(shown.begin(), shown.end(), [&](const Value& each) {
            return Kelvary::namesSameFolder(each, copy) && !store.needsReview(each.id);
        });
        if (found == shown.end()) return std::nullopt;
        return found->id;
    }
    // The file's layout around a "partitions" object, with a last scope when one is given.
    static std::string document(const std::string& partitions, const std::string& lastScope = {})
    {
        std::string text = R"({"schemaVersion":1,"local":[],)";
        if (!lastScope.empty()) text += R"("lastScope":")" + lastScope + R"(",)";
        return text + R"("partitions":)" + partitions + "}";
    }

    static void watchLists(Store& store, int& items, int& beside)
    {
        QObject::connect(&store, &Store::bookmarksChanged, [&items] { ++items; });
        QObject::connect(&store, &Store::localBookmarksChanged, [&beside] { ++beside; });
    }
    // The values kept beside the partitions: one local-folder bookmark.
    static void seedBeside(Store& store) { ASSERT_TRUE(store.saveLocal(local("Home", "/home/me"), std::nullopt).ok()); }
    // A new local-folder bookmark, and the removal of each one shown.
    static std::vector<std::pair<const char*, std::function<Kelvary::Result<void, StoreError>()>>> besideChanges(Store& store)
    {
        std::vector<std::pair<const char*, std::function<Kelvary::Result<void, StoreError>()>>> changes = {
            {"saveLocal", [s = &store] { return s->saveLocal(local("Other", "/other"), std::nullopt); }},
        };
        for (const auto& shown : store.localBookmarks())
            changes.emplace_back("deleteLocal", [s = &store, shown] { return s->deleteLocal(shown); });
        return changes;
    }
    // Changes of the store between the start of a sync pass and its end, and whether they leave it stale.
    static std::vector<std::tuple<const char*, std::function<void(Store&)>, bool>> ownGenerationChanges()
    {
        return {
            {"a local-folder bookmark saved",
             [](Store& s) { ASSERT_TRUE(s.saveLocal(local("L", "/l"), std::nullopt).ok()); }, false},
            {"no account but the last one shown, then A again",
             [](Store& s) {
                 const std::string bound = s.activeScope();
                 s.bindScope(std::nullopt, true);
                 s.bindScope(bound, false);
             },
             true},
        };
    }
    // Files this kind alone refuses as unreadable.
    static std::vector<std::pair<const char*, std::string>> ownRefusedFiles()
    {
        const auto localBookmarks = [](std::size_t count, bool samePath) {
            State state;
            for (std::size_t index = 0; index < count; ++index)
                state.local.push_back(local("L" + std::to_string(index), samePath ? "/tmp" : "/tmp/" + std::to_string(index)));
            return Kelvary::Json::compact(encodeJSON(state)).value();
        };
        return {
            {"501 local-folder bookmarks", localBookmarks(501, false)},
            {"two local-folder bookmarks of one path", localBookmarks(2, true)},
        };
    }
};
