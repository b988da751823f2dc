#pragma once

// The store tests of a kind kept in account partitions (`K`: SnippetTestKind.h, BookmarkTestKind.h), on real
// files in a temporary application-support root: the file's place, documents placed there as text or as a
// state, the store opened on it, the state the file holds, and the store's signals counted.

#include "Kelvary/Platform/Formats/Json.h"
#include "Services/Sync/Partitions/PartitionTestKinds.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

inline int modeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
    return names;
}

template <typename State>
std::string textOf(const State& state)
{
    return Kelvary::Json::compact(encodeJSON(state)).value();
}

template <typename Error, typename StoreError>
std::optional<Error> errorOf(const Kelvary::Result<void, StoreError>& result)
{
    if (result.ok()) return std::nullopt;
    if (const Error* error = result.error().template as<Error>()) return *error;
    return std::nullopt;
}

template <typename Value>
Kelvary::SyncEntry<Value> liveEntry(const Value& value, bool needsReview = false)
{
    return {value.id, value, std::nullopt, 0, needsReview};
}

template <typename Value>
Kelvary::SyncEntry<Value> tombstoneEntry()
{
    return {Kelvary::UUID::random(), std::nullopt, std::nullopt, 0, false};
}

template <typename Value>
std::vector<std::string> titlesOf(const std::vector<Value>& values)
{
    std::vector<std::string> titles;
    for (const auto& value : values) titles.push_back(value.title);
    return titles;
}

// How often each published value announced a change.
struct StoreSignalCounts {
    int items = 0;
    // The values kept beside the partitions (the local-folder bookmarks).
    int beside = 0;
    int loadError = 0;
    int activeScope = 0;
    int changeRevision = 0;
    int syncMessage = 0;

    int total() const { return items + beside + loadError + activeScope + changeRevision + syncMessage; }

    template <typename K>
    void watch(typename K::Store& store)
    {
        using Base = Kelvary::PartitionStoreBase;
        K::watchLists(store, items, beside);
        QObject::connect(&store, &Base::loadErrorChanged, [this] { ++loadError; });
        QObject::connect(&store, &Base::activeScopeChanged, [this] { ++activeScope; });
        QObject::connect(&store, &Base::changeRevisionChanged, [this] { ++changeRevision; });
        QObject::connect(&store, &Base::syncMessageChanged, [this] { ++syncMessage; });
    }
};

// One event of a store's binding table: what it does and returns, and the state it leaves.
template <typename Store>
struct BindingStep {
    const char* event;
    std::function<std::string(Store&)> act;
    std::string outcome;
    std::string activeScope;
    bool newGeneration;
    std::string syncMessage;
    std::int64_t changeRevision;
};

// `prepareUnifiedSync` as a step: "true", "false" or the error's text.
template <typename Store>
std::function<std::string(Store&)> prepareStep(const std::string& scope, bool enabled)
{
    return [scope, enabled](Store& store) {
        auto result = store.prepareUnifiedSync(scope, enabled);
        return result.ok() ? std::string(result.value() ? "true" : "false") : result.error().description();
    };
}

template <typename Store>
void runBindingSteps(Store& store, const std::vector<BindingStep<Store>>& steps)
{
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        const Kelvary::UUID before = store.generation();
        EXPECT_EQ(step.act(store), step.outcome);
        EXPECT_EQ(store.activeScope(), step.activeScope);
        EXPECT_EQ(store.generation() != before, step.newGeneration);
        EXPECT_EQ(store.syncMessage(), step.syncMessage);
        EXPECT_EQ(store.changeRevision(), step.changeRevision);
    }
}

template <typename K>
class PartitionStoreTest : public ::testing::Test {
protected:
    using Store = typename K::Store;
    using State = typename K::State;

    std::string folder() const { return root.file(K::folder); }
    std::string path() const { return folder() + "/" + K::file; }

    void place(const std::string& text)
    {
        std::filesystem::create_directories(folder());
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
    }
    void place(const State& state) { place(textOf(state)); }

    std::unique_ptr<Store> open(typename Store::Writer writer = Store::writePrivateFile)
    {
        return std::make_unique<Store>(path(), std::move(writer));
    }

    State fileState() const
    {
        auto json = Kelvary::Json::parse(readFile(path()));
        if (!json) return {};
        auto state = K::decodeState(*json);
        return state.ok() ? state.value() : State{};
    }

    TemporaryDirectory root;
};

} // namespace TestSupport
