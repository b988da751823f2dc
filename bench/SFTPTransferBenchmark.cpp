// Throughput of the SFTP client's downloads and uploads of one 100 MB file over the pipes of a real OpenSSH
// sftp-server, beside OpenSSH's own sftp client on the same server with one request in flight and the same
// 65536-byte chunks (`sftp -D "sftp-server -d ROOT" -R 1 -B 65536`).
#include "Kelvary/Services/SFTPClient.h"
#include "Kelvary/Services/SFTPProcessSession.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t fileSize = 100 * 1000 * 1000;
constexpr const char* server = "/usr/lib/openssh/sftp-server";

// A private folder with "remote/big.bin" (100 MB of varied bytes) and an empty "local"; removed at exit.
const std::string& workspace()
{
    static const std::string* folder = [] {
        std::string pattern = (fs::temp_directory_path() / "corvane-sftp-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        static const std::string base = pattern;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(base, ignored);
        });
        fs::create_directory(base + "/remote");
        fs::create_directory(base + "/local");
        std::ofstream file(base + "/remote/big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        std::uint32_t state = 2463534242u;
        for (std::size_t written = 0; written < fileSize; written += block.size()) {
            for (auto& byte : block) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = static_cast<char>(state);
            }
            file.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), fileSize - written)));
        }
        return new std::string(base);
    }();
    return *folder;
}

std::unique_ptr<Kelvary::SFTPClient> connectClient(const std::string& root)
{
    Kelvary::SFTPProcessSession::Configuration configuration;
    configuration.executable = server;
    configuration.arguments = {"-e", "-d", root};
    configuration.environment = {{"PATH", "/usr/bin:/bin"}};
    auto session = Kelvary::SFTPProcessSession::start(std::move(configuration));
    if (!session) return nullptr;
    auto client = Kelvary::SFTPClient::handshake(std::move(session.value()));
    if (!client) return nullptr;
    return std::move(client.value());
}

bool runSftp(const std::string& root, const std::string& command)
{
    const std::string batch = workspace() + "/batch";
    std::ofstream(batch, std::ios::trunc) << command << "\n";
    const std::string line = "sftp -q -D '" + std::string(server) + " -d " + root + "' -R 1 -B 65536 -b '" + batch +
                             "' > /dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

void BM_ClientDownload(benchmark::State& state)
{
    const std::string base = workspace();
    auto client = connectClient(base + "/remote");
    if (!client) return state.SkipWithError("sftp-server did not start");
    Kelvary::SFTPDirectoryEntry entry;
    entry.name = "big.bin";
    entry.attributes.size = fileSize;
    entry.attributes.permissions = 0100644;
    for (auto _ : state) {
        auto done = client->downloadItem(entry, base + "/remote", base + "/local", false, nullptr, {});
        if (!done) return state.SkipWithError(done.error().localizedDescription().c_str());
        state.PauseTiming();
        fs::remove(base + "/local/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_ClientUpload(benchmark::State& state)
{
    const std::string base = workspace();
    fs::create_directories(base + "/upload");
    auto client = connectClient(base + "/upload");
    if (!client) return state.SkipWithError("sftp-server did not start");
    for (auto _ : state) {
        auto done = client->uploadItem(base + "/remote/big.bin", base + "/upload", false, nullptr, std::nullopt, {});
        if (!done) return state.SkipWithError(done.error().localizedDescription().c_str());
        state.PauseTiming();
        fs::remove(base + "/upload/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_OpenSSHSftpDownload(benchmark::State& state)
{
    const std::string base = workspace();
    for (auto _ : state) {
        if (!runSftp(base + "/remote", "get big.bin '" + base + "/local/big.bin'")) return state.SkipWithError("sftp failed");
        state.PauseTiming();
        fs::remove(base + "/local/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void BM_OpenSSHSftpUpload(benchmark::State& state)
{
    const std::string base = workspace();
    fs::create_directories(base + "/upload");
    for (auto _ : state) {
        if (!runSftp(base + "/upload", "put '" + base + "/remote/big.bin' big.bin")) return state.SkipWithError("sftp failed");
        state.PauseTiming();
        fs::remove(base + "/upload/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

} // namespace

BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSHSftpDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSSHSftpUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
