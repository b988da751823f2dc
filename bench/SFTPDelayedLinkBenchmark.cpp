// One 20 MB file up and down over a link that delays every byte the same time each way (a round trip of 0,
// 20 and 100 ms; bench/Support/delay_relay.py, which limits nothing else), with the application's SFTP
// client beside OpenSSH's own `sftp -b` in the same run and through the same relay: once to the real
// sftp-server over pipes, once to a real sshd on loopback (key login as a throwaway account; needs root).
//
// The client's time is the transfer alone: it connects before the timing starts. OpenSSH's includes its
// start and login, which its `login_s` counter states (the same command with an empty batch). The figures
// are medians of three runs. Beside them, the client's upload on a connection made for it alone, timed as
// the connection's first upload and, after an untimed one, as its second.
//
//     build/bench/bench/SFTPDelayedLinkBenchmark --benchmark_counters_tabular=true

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "SFTPServerBench.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t fileSize = 20 * 1000 * 1000;
using SFTPBench::server;
constexpr int roundTrips[] = {0, 20, 100};

const std::string relayScript = std::string(CORVANE_BENCH_SUPPORT_DIR) + "/delay_relay.py";

// A private folder with "big.bin" (20 MB of varied bytes), a "remote" root and a "local" folder, and the
// application's data folder under it; removed at exit.
const std::string& workspace()
{
    static const std::string* folder = [] {
        const std::string base = SFTPBench::folderRemovedAtExit("corvane-sftp-link");
        for (const char* name : {"remote", "local", "data"}) fs::create_directory(base + "/" + name);
        ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        SFTPBench::writeVariedFile(base + "/big.bin", fileSize);
        fs::copy_file(base + "/big.bin", base + "/remote/big.bin");
        return new std::string(base);
    }();
    return *folder;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The real sshd on loopback with a key login for its throwaway account, and a delaying relay in front of it
// for each round trip; started once, for every benchmark that needs it.
class LinkedSshd {
public:
    static LinkedSshd* shared()
    {
        static LinkedSshd* instance = [] {
            auto made = new LinkedSshd();
            if (!made->start()) {
                std::fprintf(stderr, "sshd: %s\n", made->failure_.c_str());
                return static_cast<LinkedSshd*>(nullptr);
            }
            return made;
        }();
        return instance;
    }

    const TestPeers::SshdFixture& sshd() const { return *sshd_; }
    const std::string& key() const { return key_; }
    const std::string& knownHosts() const { return knownHosts_; }
    std::uint16_t port(int roundTrip) const { return ports_.at(roundTrip); }

private:
    bool start()
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) {
            failure_ = *reason;
            return false;
        }
        const std::string base = workspace();
        TestPeers::SshdFixture::Options options;
        options.extraConfigLines = {TestPeers::SshdFixture::sftpSubsystemLine()};
        sshd_ = TestPeers::SshdFixture::start(options, &failure_);
        if (!sshd_) return false;
        key_ = base + "/id_ed25519";
        if (TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key_}).status != 0) {
            failure_ = "ssh-keygen failed";
            return false;
        }
        const std::string folder = sshd_->user().home() + "/.ssh";
        fs::create_directories(folder);
        fs::copy_file(key_ + ".pub", folder + "/authorized_keys", fs::copy_options::overwrite_existing);
        fs::permissions(folder, fs::perms::owner_all);
        if (!Kelvary::AppPaths::prepare()) {
            failure_ = "the data folder could not be prepared";
            return false;
        }
        // The application reads its own known_hosts; OpenSSH is given the same file.
        knownHosts_ = Kelvary::AppPaths::rootDirectory() + "/known_hosts";
        std::ofstream trusted(knownHosts_, std::ios::trunc);
        for (const int roundTrip : roundTrips) {
            const std::string portFile = base + "/relay-" + std::to_string(roundTrip) + ".port";
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/usr/bin/python3", "python3", relayScript.c_str(), std::to_string(roundTrip / 2).c_str(),
                        "--listen", portFile.c_str(), "--to", std::to_string(sshd_->port()).c_str(), nullptr);
                ::_exit(127);
            }
            relays_.push_back(pid);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!fs::exists(portFile) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(portFile);
            int port = 0;
            if (!(in >> port)) {
                failure_ = "the relay did not start";
                return false;
            }
            ports_[roundTrip] = static_cast<std::uint16_t>(port);
            trusted << "[127.0.0.1]:" << port << " " << sshd_->hostPublicKey() << "\n";
        }
        const std::string own = sshd_->user().name() + ":";
        TestSupport::runCommand({"chown", "-R", own, folder});
        fs::copy_file(base + "/big.bin", sshd_->user().home() + "/big.bin", fs::copy_options::overwrite_existing);
        TestSupport::runCommand({"chown", own, sshd_->user().home() + "/big.bin"});
        std::atexit([] {
            if (auto* self = shared()) self->stop();
        });
        return true;
    }

    void stop()
    {
        for (const pid_t pid : relays_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        relays_.clear();
        sshd_.reset();
    }

    std::unique_ptr<TestPeers::SshdFixture> sshd_;
    std::string key_;
    std::string knownHosts_;
    std::map<int, std::uint16_t> ports_;
    std::vector<pid_t> relays_;
    std::string failure_;
};

enum class Transport { pipes, sshd };
enum class Direction { up, down };

struct Link {
    Transport transport;
    int roundTrip;

    // Where the remote side keeps its files, as the server names them.
    std::string remoteFolder() const
    {
        return transport == Transport::pipes ? workspace() + "/remote" : LinkedSshd::shared()->sshd().user().home();
    }
};

std::unique_ptr<Kelvary::SFTPClient> connectClient(const Link& link)
{
    if (link.transport == Transport::pipes) {
        Kelvary::SFTPProcessSession::Configuration configuration;
        configuration.executable = "/usr/bin/python3";
        configuration.arguments = {relayScript, std::to_string(link.roundTrip / 2), "--", server, "-d",
                                   link.remoteFolder()};
        configuration.environment = {{"PATH", "/usr/bin:/bin"}};
        auto session = Kelvary::SFTPProcessSession::start(std::move(configuration));
        if (!session) return nullptr;
        auto client = Kelvary::SFTPClient::handshake(std::move(session.value()));
        if (!client) return nullptr;
        // Connected: from here on only each single reply is bounded in time, as after the browser's first listing.
        (*client)->finishInitialization();
        return std::move(client.value());
    }
    LinkedSshd* peer = LinkedSshd::shared();
    Kelvary::HostProfile host;
    host.hostname = "127.0.0.1";
    host.port = peer->port(link.roundTrip);
    host.authenticationMethod = Kelvary::AuthenticationMethod::privateKey;
    host.privateKeyPath = peer->key();
    auto client = Kelvary::SFTPClient::connect(host, peer->sshd().user().name());
    if (!client) {
        std::fprintf(stderr, "connect: %s\n", client.error().localizedDescription().c_str());
        return nullptr;
    }
    (*client)->finishInitialization();
    return std::move(client.value());
}

// OpenSSH's sftp running one batch over the link; its wall-clock seconds, or nothing when it failed.
std::optional<double> runOpenSSH(const Link& link, const std::string& batch)
{
    const std::string batchFile = workspace() + "/batch";
    std::ofstream(batchFile, std::ios::trunc) << batch;
    std::string command = "sftp -q -b " + quoted(batchFile);
    if (link.transport == Transport::pipes) {
        command += " -D " + quoted("/usr/bin/python3 " + relayScript + " " + std::to_string(link.roundTrip / 2) +
                                   " -- " + server + " -d " + link.remoteFolder());
    } else {
        LinkedSshd* peer = LinkedSshd::shared();
        command += " -F /dev/null -P " + std::to_string(peer->port(link.roundTrip)) + " -i " + quoted(peer->key()) +
                   " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                   quoted(peer->knownHosts()) + " " + peer->sshd().user().name() + "@127.0.0.1";
    }
    command += " > /dev/null 2>&1";
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

std::string remoteTarget(const Link& link, Direction direction)
{
    return link.remoteFolder() + (direction == Direction::up ? "/upload.bin" : "/big.bin");
}

void removeOutput(const Link& link, Direction direction)
{
    std::error_code ignored;
    if (direction == Direction::up) fs::remove(remoteTarget(link, direction), ignored);
    else fs::remove(workspace() + "/local/big.bin", ignored);
}

void clientTransfer(benchmark::State& state, Link link, Direction direction)
{
    if (link.transport == Transport::sshd && !LinkedSshd::shared()) return state.SkipWithError("sshd did not start");
    auto client = connectClient(link);
    if (!client) return state.SkipWithError("the connection failed");
    Kelvary::SFTPDirectoryEntry entry;
    entry.name = "big.bin";
    entry.attributes.size = fileSize;
    entry.attributes.permissions = 0100644;
    // Uploaded under its own name into a folder of its own, then moved aside for the next run.
    const std::string upFolder = link.remoteFolder() + "/up";
    fs::create_directories(upFolder);
    if (link.transport == Transport::sshd) {
        TestSupport::runCommand({"chown", LinkedSshd::shared()->sshd().user().name() + ":", upFolder});
    }
    for (auto _ : state) {
        auto done = direction == Direction::up
            ? client->uploadItem(workspace() + "/big.bin", upFolder, false, nullptr, std::nullopt, {})
            : client->downloadItem(entry, link.remoteFolder(), workspace() + "/local", false, nullptr, {});
        if (!done) return state.SkipWithError(done.error().localizedDescription().c_str());
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(upFolder + "/big.bin", ignored);
        removeOutput(link, Direction::down);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

// The application's upload of the file over a connection of its own, timed alone: the first upload on a
// connection made just for it, or the second one after a first that is not timed.
void clientUploadOnNewConnection(benchmark::State& state, Link link, bool afterFirst)
{
    if (link.transport == Transport::sshd && !LinkedSshd::shared()) return state.SkipWithError("sshd did not start");
    const std::string upFolder = link.remoteFolder() + "/up";
    fs::create_directories(upFolder);
    if (link.transport == Transport::sshd) {
        TestSupport::runCommand({"chown", LinkedSshd::shared()->sshd().user().name() + ":", upFolder});
    }
    const std::string uploaded = upFolder + "/big.bin";
    for (auto _ : state) {
        state.PauseTiming();
        auto client = connectClient(link);
        if (!client) return state.SkipWithError("the connection failed");
        if (afterFirst) {
            if (!client->uploadItem(workspace() + "/big.bin", upFolder, false, nullptr, std::nullopt, {})) {
                return state.SkipWithError("the first upload failed");
            }
            fs::remove(uploaded);
        }
        state.ResumeTiming();
        auto done = client->uploadItem(workspace() + "/big.bin", upFolder, false, nullptr, std::nullopt, {});
        state.PauseTiming();
        if (!done) return state.SkipWithError(done.error().localizedDescription().c_str());
        std::error_code ignored;
        fs::remove(uploaded, ignored);
        client.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

void openSSHTransfer(benchmark::State& state, Link link, Direction direction)
{
    if (link.transport == Transport::sshd && !LinkedSshd::shared()) return state.SkipWithError("sshd did not start");
    const std::string batch = direction == Direction::up
        ? "put " + quoted(workspace() + "/big.bin") + " " + quoted(remoteTarget(link, direction)) + "\n"
        : "get " + quoted(remoteTarget(link, direction)) + " " + quoted(workspace() + "/local/big.bin") + "\n";
    for (auto _ : state) {
        if (!runOpenSSH(link, batch)) return state.SkipWithError("sftp failed");
        state.PauseTiming();
        removeOutput(link, direction);
        state.ResumeTiming();
    }
    // After the timed runs: the same command with nothing to do.
    state.counters["login_s"] = runOpenSSH(link, "").value_or(-1);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}

} // namespace

int main(int argc, char** argv)
{
    workspace();
    for (const Transport transport : {Transport::pipes, Transport::sshd}) {
        for (const int roundTrip : roundTrips) {
            for (const Direction direction : {Direction::up, Direction::down}) {
                const Link link{transport, roundTrip};
                const std::string suffix = std::string(transport == Transport::pipes ? "Pipes" : "Sshd") + "/RTT" +
                                           std::to_string(roundTrip) + "ms/" + (direction == Direction::up ? "Up" : "Down");
                if (direction == Direction::up) {
                    for (const bool afterFirst : {false, true}) {
                        const std::string name =
                            "Corvane/" + suffix + (afterFirst ? "/SecondOnConnection" : "/FirstOnConnection");
                        benchmark::RegisterBenchmark(name.c_str(), clientUploadOnNewConnection, link, afterFirst)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime()
                            ->Iterations(1)
                            ->Repetitions(3)
                            ->ReportAggregatesOnly(true);
                    }
                }
                for (const bool ours : {true, false}) {
                    const std::string name = std::string(ours ? "Corvane/" : "OpenSSHSftp/") + suffix;
                    auto* registered = ours ? benchmark::RegisterBenchmark(name.c_str(), clientTransfer, link, direction)
                                            : benchmark::RegisterBenchmark(name.c_str(), openSSHTransfer, link, direction);
                    registered->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->Iterations(1)
                        ->Repetitions(3)
                        ->ReportAggregatesOnly(true);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
