#pragma once

// What the SFTP benchmarks share: a private folder with one 100 MB file, the application's client on the
// pipes of a real OpenSSH sftp-server rooted in it, and OpenSSH's own sftp client on the same server with its
// own defaults (`sftp -D "sftp-server -d ROOT"`: 64 requests of 32 KiB in flight).
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace SFTPBench {

inline constexpr std::size_t fileSize = 100 * 1000 * 1000;
inline constexpr const char* server = "/usr/lib/openssh/sftp-server";

// `size` bytes that no compression or pattern makes light work of (xorshift32).
inline void writeVariedFile(const std::string& path, std::size_t size)
{
    std::ofstream file(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint32_t state = 2463534242u;
    for (std::size_t written = 0; written < size; written += block.size()) {
        for (auto& byte : block) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        file.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
}

// A new private folder in the temporary folder, its name `prefix` and six random characters; removed at exit.
inline std::string folderRemovedAtExit(const std::string& prefix)
{
    namespace fs = std::filesystem;
    static auto* folders = new std::vector<std::string>();
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    if (folders->empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const auto& folder : *folders) fs::remove_all(folder, ignored);
        });
    }
    folders->push_back(pattern);
    return pattern;
}

// A private folder with "remote/big.bin" (100 MB of varied bytes) and an empty "local"; removed at exit.
inline const std::string& workspace()
{
    static const std::string* folder = [] {
        namespace fs = std::filesystem;
        const std::string base = folderRemovedAtExit("corvane-sftp-bench");
        fs::create_directory(base + "/remote");
        fs::create_directory(base + "/local");
        writeVariedFile(base + "/remote/big.bin", fileSize);
        return new std::string(base);
    }();
    return *folder;
}

// The application's client on a fresh sftp-server rooted at `root`; null when either did not start.
inline std::unique_ptr<Kelvary::SFTPClient> connectClient(const std::string& root)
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

// Runs one batch command in OpenSSH's sftp on a server rooted at `root`.
inline bool runSftp(const std::string& root, const std::string& command)
{
    const std::string batch = workspace() + "/batch";
    std::ofstream(batch, std::ios::trunc) << command << "\n";
    const std::string line = "sftp -q -D '" + std::string(server) + " -d " + root + "' -b '" + batch +
                             "' > /dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// OpenSSH's sftp downloading big.bin: the baseline the application's downloads stand beside.
inline void BM_OpenSSHSftpDownload(benchmark::State& state)
{
    const std::string base = workspace();
    for (auto _ : state) {
        if (!runSftp(base + "/remote", "get big.bin '" + base + "/local/big.bin'")) return state.SkipWithError("sftp failed");
        state.PauseTiming();
        std::filesystem::remove(base + "/local/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

} // namespace SFTPBench
