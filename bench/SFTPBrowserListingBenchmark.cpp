// A remote folder of 10,000 entries as a pane shows it: sorted by each column (keys built once per entry,
// localized name comparison), then filtered by a search text without sorting again, and the select-all
// and hidden-file switch that prune the selection. Names mix digits, cases, hidden names and non-ASCII
// text the way a large build or log folder does.

#include "Kelvary/Services/SFTP/Browser/SFTPBrowserListing.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Listing = Kelvary::SFTPBrowserListing<Kelvary::RemoteBrowserListingTraits>;

std::vector<Kelvary::SFTPDirectoryEntry> folderOf(std::size_t count)
{
    std::mt19937 random(51);
    const char* stems[] = {"build-", "Report_", "log.", "資料-", ".cache-", "IMG_", "café-", "module"};
    std::vector<Kelvary::SFTPDirectoryEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Kelvary::SFTPDirectoryEntry entry;
        entry.name = std::string(stems[random() % 8]) + std::to_string(random() % 100000) + "-" + std::to_string(i)
                   + (i % 3 == 0 ? ".txt" : "");
        const bool folder = i % 10 == 0;
        entry.attributes.permissions = folder ? 0040755u : (i % 17 == 0 ? 0120777u : 0100644u);
        entry.attributes.size = random() % 10000000;
        if (i % 5 != 0) entry.attributes.modificationTime = Kelvary::Date::fromMillisecondsSince1970(1600000000000 + random());
        entries.push_back(std::move(entry));
    }
    return entries;
}

void BM_SortTenThousand(benchmark::State& state)
{
    const auto entries = folderOf(10000);
    Kelvary::SFTPListSort sort;
    sort.column = static_cast<Kelvary::SFTPListColumn>(state.range(0));
    sort.ascending = state.range(0) == 0;
    for (auto _ : state) {
        Listing listing(sort);
        listing.setEntries(entries);
        benchmark::DoNotOptimize(listing.visibleEntries().data());
    }
    state.SetLabel(Kelvary::rawValue(sort.column));
}
BENCHMARK(BM_SortTenThousand)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_FilterTenThousand(benchmark::State& state)
{
    Listing listing;
    listing.setEntries(folderOf(10000));
    listing.selectAllVisible();
    const char* queries[] = {"report", "CAFÉ", "-4", "資料", ""};
    std::size_t next = 0;
    for (auto _ : state) {
        listing.setSearchQuery(queries[next++ % 5]);
        benchmark::DoNotOptimize(listing.visibleEntries().data());
    }
}
BENCHMARK(BM_FilterTenThousand)->Unit(benchmark::kMillisecond);

void BM_SelectAllAndHiddenSwitchTenThousand(benchmark::State& state)
{
    Listing listing;
    listing.setEntries(folderOf(10000));
    bool hidden = false;
    for (auto _ : state) {
        hidden = !hidden;
        listing.setShowHiddenFiles(hidden);
        listing.selectAllVisible();
        benchmark::DoNotOptimize(listing.selection().size());
    }
}
BENCHMARK(BM_SelectAllAndHiddenSwitchTenThousand)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
