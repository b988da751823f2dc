// The known-hosts import at its limit: a 10 MB known_hosts of realistic entries (ed25519, ECDSA and RSA keys;
// plain names, [host]:port forms, comma lists, hashed names, markers and comments), imported for real
// (bounded read, UTF-8 check, parse with per-line SHA-256 and the display sort, both files staged, synced
// and swapped in), then one search over every imported record, once with a text that matches nothing (every
// fingerprint is computed) and once with a host prefix. The parse alone is timed too.

#include "Kelvary/Models/KnownHosts/KnownHostsParser.h"
#include "Kelvary/Models/KnownHosts/KnownHostsSearch.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

using Kelvary::KnownHostsStore;

std::string randomBase64(std::mt19937& random, std::size_t bytes)
{
    Kelvary::Bytes blob(bytes);
    for (auto& byte : blob) byte = static_cast<std::uint8_t>(random());
    return Kelvary::Base64::encode(blob);
}

// Entries of the sizes real keys have (ed25519 51 bytes, ECDSA P-256 104, RSA 3072 407) until exactly
// 10,485,760 bytes, the largest file the import takes.
std::string knownHostsText()
{
    std::mt19937 random(34);
    std::string text;
    text.reserve(KnownHostsStore::maximumSourceBytes);
    for (std::size_t i = 0; text.size() < KnownHostsStore::maximumSourceBytes - 1024; ++i) {
        const std::string host = "host" + std::to_string(i) + ".dc" + std::to_string(i % 17) + ".example";
        switch (i % 8) {
        case 0: text += host + " ssh-ed25519 " + randomBase64(random, 51) + "\n"; break;
        case 1: text += "[" + host + "]:2222 ecdsa-sha2-nistp256 " + randomBase64(random, 104) + "\n"; break;
        case 2: text += host + ",10." + std::to_string(i % 250) + ".0.1 ssh-rsa " + randomBase64(random, 407) + "\n"; break;
        case 3:
            text += "|1|" + randomBase64(random, 20) + "|" + randomBase64(random, 20) + " ssh-ed25519 "
                  + randomBase64(random, 51) + "\n";
            break;
        case 4: text += "@cert-authority *.dc" + std::to_string(i % 17) + ".example ssh-ed25519 " + randomBase64(random, 51) + "\n"; break;
        case 5: text += "@revoked " + host + " ssh-ed25519 " + randomBase64(random, 51) + " retired key\n"; break;
        case 6: text += "# " + host + " rotated\n"; break;
        default: text += host + " ecdsa-sha2-nistp256 " + randomBase64(random, 104) + " deploy@ci\r\n"; break;
        }
    }
    text += "#";
    text.append(KnownHostsStore::maximumSourceBytes - text.size() - 1, 'p');
    text += "\n";
    return text;
}

struct Fixture {
    Fixture()
    {
        char pattern[] = "/tmp/corvane-bench-known-hosts-XXXXXX";
        folder = ::mkdtemp(pattern);
        // Before the application-support root is first computed.
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        source = folder + "/known_hosts";
        text = knownHostsText();
        std::ofstream(source, std::ios::binary) << text;
        store = std::make_unique<KnownHostsStore>(source);
    }
    ~Fixture()
    {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    std::string source;
    std::string text;
    std::unique_ptr<KnownHostsStore> store;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_ImportTenMegabytes(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        auto result = f.store->syncFromSystem();
        if (!result) {
            state.SkipWithError(result.error().localizedDescription().c_str());
            break;
        }
        benchmark::DoNotOptimize(f.store->records().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["records"] = static_cast<double>(f.store->records().size());
}
BENCHMARK(BM_ImportTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ParseTenMegabytes(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t records = 0;
    for (auto _ : state) {
        auto parsed = Kelvary::KnownHostsParser::parse(f.text);
        records = parsed.size();
        benchmark::DoNotOptimize(parsed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ParseTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One search as the list runs it on a keystroke, over all records of the 10 MB import.
void BM_SearchOverTenMegabytes(benchmark::State& state)
{
    Fixture& f = fixture();
    if (f.store->records().empty() && !f.store->syncFromSystem()) {
        state.SkipWithError("import failed");
        return;
    }
    const std::string text = state.range(0) == 0 ? "no-such-host" : "host4242";
    std::size_t matches = 0;
    for (auto _ : state) {
        const auto found = Kelvary::KnownHostsSearch::matchingIndices(f.store->records(), text);
        matches = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetLabel(text);
    state.counters["records"] = static_cast<double>(f.store->records().size());
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_SearchOverTenMegabytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
BENCHMARK_MAIN();
