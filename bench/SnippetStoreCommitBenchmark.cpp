// How long the GUI thread waits for one change of the snippet library at its limits: 500 live snippets with
// 16 KiB commands beside 5500 tombstones in one partition, about 8 MiB of JSON. A commit copies and checks the
// whole library, encodes it and replaces the file (synced to storage) before the operation returns. The
// discarding writer shows the part that is not the file system's; loading shows the wait at start.
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace Kelvary;

constexpr std::size_t liveSnippets = 500;
constexpr std::size_t tombstones = 5500;
constexpr std::size_t commandBytes = 16384;

// A scratch application-support root under the temporary folder (on this machine a real disk, so the fsync
// is real), removed at the end.
class ScratchRoot {
public:
    ScratchRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file() const { return path_ + "/Command Snippets/snippets.json"; }

private:
    std::string path_;
};

std::string commandOfLength(std::size_t index)
{
    std::string command = "printf '%s\\n' ";
    const std::string words = "deploy release build archive rotate verify ";
    while (command.size() < commandBytes) command += words;
    command.resize(commandBytes);
    command.replace(command.size() - 8, 8, std::to_string(10000000 + index));
    return command;
}

void placeLibraryAtLimits(const std::string& path)
{
    SnippetLibraryState state;
    auto& entries = state.partitions["local"].entries;
    for (std::size_t index = 0; index < liveSnippets; ++index) {
        CommandSnippet snippet;
        snippet.title = "Snippet " + std::to_string(index);
        snippet.category = "Operations";
        snippet.note = "One of the library's largest commands.";
        snippet.command = commandOfLength(index);
        entries.push_back({snippet.id, snippet, std::nullopt, 0, false});
    }
    for (std::size_t index = 0; index < tombstones; ++index)
        entries.push_back({UUID::random(), std::nullopt, std::nullopt, index + 1, false});
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Json::compact(encodeJSON(state)).value();
}

void commitAtLimits(benchmark::State& state, CommandSnippetStore::Writer writer)
{
    ScratchRoot root;
    placeLibraryAtLimits(root.file());
    CommandSnippetStore store(root.file(), std::move(writer));
    if (store.loadError() || store.snippets().size() != liveSnippets) {
        state.SkipWithError("the library at its limits did not load");
        return;
    }
    std::size_t round = 0;
    for (auto _ : state) {
        CommandSnippet edited = store.snippets()[round % liveSnippets];
        edited.note = "Edited in round " + std::to_string(round++);
        if (!store.save(edited).ok()) {
            state.SkipWithError("the commit failed");
            return;
        }
    }
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(root.file()));
}

void BM_SnippetCommitAtLimits(benchmark::State& state)
{
    commitAtLimits(state, CommandSnippetStore::writePrivateFile);
}

void BM_SnippetCommitAtLimitsWithoutFileSystem(benchmark::State& state)
{
    commitAtLimits(state, [](ByteView bytes, const std::string&) -> Result<void, FileError> {
        benchmark::DoNotOptimize(bytes.data());
        return {};
    });
}

void BM_SnippetLoadAtLimits(benchmark::State& state)
{
    ScratchRoot root;
    placeLibraryAtLimits(root.file());
    for (auto _ : state) {
        CommandSnippetStore store(root.file());
        benchmark::DoNotOptimize(store.snippets().data());
    }
}

} // namespace

BENCHMARK(BM_SnippetCommitAtLimits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnippetCommitAtLimitsWithoutFileSystem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnippetLoadAtLimits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
