// How much memory the cloud collections' clients hold while they refuse a 50 MiB reply to a listing page (bound
// 10 MiB): once with the length announced (refused unread) and once chunked without a length (read until the
// bound is passed). The reply comes from a child process on a loopback socket, so that only the client's own
// memory shows; the figure is the rise of this process's peak resident size during one listing
// ("peakHeldMiB", the largest over the iterations). Run from a release build.
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace Kelvary;

constexpr std::size_t replyBytes = 50 * 1024 * 1024;

std::uint16_t serverPort = 0;
pid_t serverPID = -1;

void sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return;
        data += sent;
        size -= std::size_t(sent);
    }
}

// The child: every connection gets one 50 MiB reply of blanks inside a JSON object, with its length when the
// request target starts with "/length/", chunked otherwise; the client hanging up ends it early.
[[noreturn]] void serve(int listener)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string piece(65'536, ' ');
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head.append(buffer, std::size_t(got));
        }
        const bool announced = head.find(" /length/") != std::string::npos;
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        reply += announced ? "Content-Length: " + std::to_string(replyBytes) + "\r\n\r\n"
                           : std::string("Transfer-Encoding: chunked\r\n\r\n");
        sendAll(fd, reply.data(), reply.size());
        for (std::size_t sent = 0; sent < replyBytes; sent += piece.size()) {
            if (announced) {
                sendAll(fd, piece.data(), piece.size());
            } else {
                const std::string chunk = "10000\r\n" + piece + "\r\n";
                sendAll(fd, chunk.data(), chunk.size());
            }
        }
        if (!announced) sendAll(fd, "0\r\n\r\n", 5);
        ::close(fd);
    }
}

void startServer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 8) != 0) std::abort();
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    serverPort = ntohs(address.sin_port);
    serverPID = ::fork();
    if (serverPID == 0) serve(listener);
    ::close(listener);
}

// Peak resident size in KiB since the last reset.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(inner); };
    return std::move(*QCoro::waitFor(wrapped(std::move(task))));
}

QUrl apiRoot(bool announced)
{
    return QUrl(QString::fromStdString("http://127.0.0.1:" + std::to_string(serverPort) +
                                       (announced ? "/length/v1" : "/chunked/v1")));
}

template <typename List>
void measure(benchmark::State& state, List list)
{
    // The first listing also sets up the network stack; only what a listing itself holds is measured.
    list();
    double peakMiB = 0;
    for (auto _ : state) {
        const long before = residentKiB();
        resetPeakResident();
        const bool refused = list();
        peakMiB = std::max(peakMiB, double(peakResidentKiB() - before) / 1024.0);
        if (!refused) state.SkipWithError("the 50 MiB reply was not refused as too large");
    }
    state.counters["peakHeldMiB"] = peakMiB;
}

void metadataListing(benchmark::State& state)
{
    const bool announced = state.range(0) != 0;
    HTTPClient client;
    const FirestoreMetadataBackend backend{"demo-bench", &client, apiRoot(announced)};
    measure(state, [&] {
        auto result = wait(backend.fetchSnapshot("owner", "token"));
        const auto* error = result.ok() ? nullptr : std::get_if<FirestoreMetadataBackendError>(&result.error());
        return error != nullptr && *error == FirestoreMetadataBackendError::responseTooLarge();
    });
}

void bookmarkListing(benchmark::State& state)
{
    const bool announced = state.range(0) != 0;
    HTTPClient client;
    FirestoreBookmarkBackend backend("demo-bench", client, apiRoot(announced));
    measure(state, [&] {
        auto result = wait(backend.fetch("owner", "token"));
        const auto* error = result.ok() ? nullptr : std::get_if<FirestoreBookmarkBackendError>(&result.error());
        return error != nullptr && *error == FirestoreBookmarkBackendError::responseTooLarge();
    });
}

// Argument 1: the length is announced; 0: chunked.
BENCHMARK(metadataListing)->ArgName("announced")->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(bookmarkListing)->ArgName("announced")->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    startServer();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::kill(serverPID, SIGKILL);
    ::waitpid(serverPID, nullptr, 0);
    return 0;
}
