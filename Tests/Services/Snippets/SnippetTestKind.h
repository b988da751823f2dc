#pragma once

// Command snippets as the shared tests of the kinds kept in account partitions see them (the store, sync engine,
// capacity and automatic pass tests): the store, its file and texts, an item made of a title and a content, an
// edit of that content, and the store's own calls that the kinds name differently.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Snippets/SnippetSyncKind.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"

#include <QObject>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Kelvary {
// Readable failures: the fields a scenario looks at.
inline void PrintTo(const SnippetSyncEntry& entry, std::ostream* out)
{
    const auto side = [](const std::optional<CommandSnippet>& value) {
        return value ? "\"" + value->title + "\" " + value->command : std::string("none");
    };
    *out << "{" << entry.id.uuidString() << " value " << side(entry.value) << ", baseline " << side(entry.baseline)
         << ", revision " << entry.revision << (entry.needsReview ? ", review" : "") << "}";
}
} // namespace Kelvary

struct SnippetTestKind {
    using Store = Kelvary::CommandSnippetStore;
    using Sync = Kelvary::SnippetSyncKind;
    using Value = Kelvary::CommandSnippet;
    using State = Kelvary::SnippetLibraryState;
    using Entry = Kelvary::SnippetSyncEntry;
    using Partition = Kelvary::SnippetSyncPartition;
    using ItemError = Kelvary::CommandSnippetError;
    using SyncError = Kelvary::SnippetSyncError;
    using Pass = Kelvary::SnippetSyncPass;
    using StoreError = Kelvary::CommandSnippetStoreError;

    static constexpr const char* folder = "Command Snippets";
    static constexpr const char* file = "snippets.json";
    static constexpr const char* unreadableText = "無法讀取指令庫，原始檔案已保留；暫停編輯以避免覆寫資料。";
    static constexpr const char* newerText = "此指令庫由較新版本建立，請更新Corvane；原始檔案已保留。";
    static constexpr const char* changedText = "指令或帳號已變更，請重新檢視後再操作。";
    static constexpr const char* reviewText = "有指令衝突副本待確認，請在指令庫檢視。";
    static constexpr auto synchronize = &Kelvary::AutomaticSnippetSync::synchronize;
    static constexpr std::uint8_t masterKeyByte = 0x5C;

    // The content is the command.
    static Value item(const std::string& title, const std::string& content = "uptime")
    {
        Value value;
        value.title = title;
        value.command = content;
        return value;
    }
    static Value edited(Value value, const std::string& content)
    {
        value.command = content;
        return value;
    }
    static const std::string& contentOf(const Value& value) { return value.command; }
    static std::string copyTitle(const std::string& title) { return title + "（衝突副本）"; }

    static constexpr auto decodeState = &Kelvary::decodeSnippetLibraryState;

    static const std::vector<Value>& items(const Store& store) { return store.snippets(); }
    // Everything the store publishes that a reload must bring back.
    static std::vector<Value> published(const Store& store) { return store.snippets(); }
    static void bind(Store& store, const std::optional<std::string>& scope) { store.bindScope(scope); }
    static Kelvary::Result<void, StoreError> remove(Store& store, const Value& shown, const std::string&)
    {
        return store.deleteSnippet(shown.id);
    }
    // Keeps a conflict copy; the identifier of the item it became.
    static std::optional<Kelvary::UUID> keep(Store& store, const Value& copy, const std::string&)
    {
        if (!store.approveConflict(copy.id).ok()) return std::nullopt;
        return copy.id;
    }
    // The file's layout around a "partitions" object, with a last scope when one is given.
    static std::string document(const std::string& partitions, const std::string& lastScope = {})
    {
        std::string text = R"({"schemaVersion":2,)";
        if (!lastScope.empty()) text += R"("lastScope":")" + lastScope + R"(",)";
        return text + R"("partitions":)" + partitions + "}";
    }

    static void watchLists(Store& store, int& items, int&)
    {
        QObject::connect(&store, &Store::snippetsChanged, [&items] { ++items; });
    }
    // The values kept beside the partitions: none.
    static void seedBeside(Store&) {}
    static std::vector<std::pair<const char*, std::function<Kelvary::Result<void, StoreError>()>>> besideChanges(Store&)
    {
        return {};
    }
    // Changes of the store between the start of a sync pass and its end, and whether they leave it stale.
    static std::vector<std::tuple<const char*, std::function<void(Store&)>, bool>> ownGenerationChanges()
    {
        return {{"a reload of the same file", [](Store& s) { s.reload(); }, true}};
    }
    // Files this kind alone refuses as unreadable.
    static std::vector<std::pair<const char*, std::string>> ownRefusedFiles()
    {
        return {
            {"schema 1 with one identifier twice",
             R"({"schemaVersion":1,"snippets":[{"id":"00000000-0000-4000-8000-000000000001","title":"A","command":"a","category":"","note":""},{"id":"00000000-0000-4000-8000-000000000001","title":"B","command":"b","category":"","note":""}]})"},
        };
    }
};
