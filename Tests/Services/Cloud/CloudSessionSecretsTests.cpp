// Test labels: cloud peer
// What a refresh leaves in the process: the Firebase Auth emulator issues a session (read from its socket into
// pages of the test's own, so that the test's heap never holds the token), its refresh token is stored in the
// local secret vault, the account store restores the session through a real refresh and everything is torn
// down. Then every resident, writable page of the process is searched for the token, freed memory included
// (read through /proc/self/mem, around the sanitizers). The token and the search's own buffers live in pages
// of their own, outside the search.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/EventLoopWaiting.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirebaseAuthEmulator.h"

using namespace Kelvary;
using namespace std::chrono_literals;

namespace {

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "cloud-session-secrets-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Anonymous pages of the test's own, never part of the search.
struct Pages {
    explicit Pages(std::size_t size)
        : size(size), data(static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                                     -1, 0)))
    {
    }
    ~Pages() { ::munmap(data, size); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    bool contains(std::uintptr_t start, std::uintptr_t end) const
    {
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        return start < begin + size && end > begin;
    }

    std::size_t size;
    char* data;
};

// The emulator's answer to a sign-in, head and body, read from the socket straight into `into`; its length.
std::size_t signInAtEmulator(std::uint16_t port, Pages& into)
{
    const std::string idToken = TestPeers::FirebaseAuthEmulator::googleIDToken("heap-subject", "heap@example.com");
    const std::string body = "{\"postBody\":\"id_token=" + idToken +
                             "&providerId=google.com\",\"requestUri\":\"http://127.0.0.1/oauth2/callback\","
                             "\"returnIdpCredential\":true,\"returnSecureToken\":true}";
    const std::string request = "POST /identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=fake-api-key HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::size_t sent = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        while (sent < request.size()) {
            const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += std::size_t(wrote);
        }
    }
    std::size_t length = 0;
    while (sent == request.size() && length < into.size) {
        const ssize_t got = ::recv(fd, into.data + length, into.size - length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += std::size_t(got);
    }
    ::close(fd);
    return length;
}

// The value of "refreshToken" in the reply held in `pages`, as a view into those pages.
std::string_view refreshTokenIn(const Pages& pages, std::size_t length)
{
    const std::string_view reply(pages.data, length);
    const std::size_t key = reply.find("\"refreshToken\"");
    if (key == std::string_view::npos) return {};
    const std::size_t open = reply.find('"', reply.find(':', key) + 1);
    const std::size_t close = reply.find('"', open + 1);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return reply.substr(open + 1, close - open - 1);
}

// How many times `needle` stands in the resident, writable memory of this process outside `excluded`.
std::size_t copiesInMemory(std::string_view needle, const std::vector<const Pages*>& excluded, Pages& window)
{
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string span, permissions;
            fields >> span >> permissions;
            if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
            if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
            const auto dash = span.find('-');
            const std::uintptr_t start = std::stoull(span.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(span.substr(dash + 1), nullptr, 16);
#if defined(CORVANE_ADDRESS_SANITIZER)
            // The sanitizer's shadow: its bookkeeping, never the program's data.
            if (start >= 0x00007fff8000ULL && end <= 0x10007fff8000ULL) continue;
#endif
            bool skipped = false;
            for (const Pages* pages : excluded) skipped = skipped || pages->contains(start, end);
            if (!skipped) ranges.emplace_back(start, end);
        }
    }
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) return 0;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t step = window.size - needle.size();
    std::vector<unsigned char> resident;
    std::size_t count = 0;
    for (const auto& [start, end] : ranges) {
        resident.resize((end - start) / page);
        if (::mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) continue;
        for (std::size_t first = 0; first < resident.size();) {
            if (!(resident[first] & 1)) {
                ++first;
                continue;
            }
            std::size_t last = first;
            while (last < resident.size() && (resident[last] & 1)) ++last;
            const std::uintptr_t runStart = start + first * page;
            const std::uintptr_t runEnd = start + last * page;
            for (std::uintptr_t at = runStart; at < runEnd; at += step) {
                const std::size_t want = std::min<std::size_t>(window.size, runEnd - at);
                const ssize_t got = ::pread(memory, window.data, want, off_t(at));
                if (got <= 0) break;
                const std::string_view seen(window.data, std::size_t(got));
                // Within this read only whole copies count; one cut at its end is found by the next read.
                for (std::size_t found = seen.find(needle); found != std::string_view::npos && found < step;
                     found = seen.find(needle, found + 1)) {
                    ++count;
                }
            }
            first = last;
        }
    }
    ::close(memory);
    return count;
}

} // namespace

// A refresh keeps the refresh token in wiped buffers from the vault to the request and back: once the store, its
// client and the vault are gone, what remains of it in the process is what Qt's own HTTP stack copied, in buffers
// it frees unwiped and no caller can reach, where the token used to be left behind ten times. Those are three: the
// piece of the request body Qt copies to hand its HTTP thread, the socket's write buffer holding the whole request,
// and the piece of the reply its HTTP thread hands back to the reply (the emulator answers a refresh with the same
// refresh token). The client's own reading of the reply keeps no piece of it outside the body it wipes.
TEST(CloudSessionSecrets, ARefreshLeavesNoCopyOfTheRefreshTokenOfItsOwn)
{
    ensureApplication();
    std::string failure;
    auto emulator = TestPeers::FirebaseAuthEmulator::start("demo-corvane-secrets", &failure);
    ASSERT_TRUE(emulator) << failure;

    Pages reply(65'536);
    Pages window(1 << 20);
    const std::size_t length = signInAtEmulator(emulator->port(), reply);
    const std::string_view token = refreshTokenIn(reply, length);
    ASSERT_GT(token.size(), 32u) << "the emulator issued no session: " << std::string_view(reply.data, length);
    const std::vector<const Pages*> excluded = {&reply, &window};

    {
        TestSupport::TemporaryDirectory folder;
        auto keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
        LocalSecretVaultStore::Configuration vaultConfiguration;
        vaultConfiguration.keychain = keychain;
        vaultConfiguration.folder = folder.file("Secret Vault");
        auto vault = std::make_unique<LocalSecretVaultStore>(std::move(vaultConfiguration));
        UserDefaults defaults{QString::fromStdString(folder.file("user-defaults.json"))};
        SerialWorker worker{"cloud-session-secrets-tests"};
        auto http = std::make_unique<HTTPClient>();

        CloudConfiguration configuration;
        configuration.googleDesktopClientID = "corvane-tests.apps.googleusercontent.com";
        configuration.googleDesktopClientSecret = "GOCSPX-test-secret";
        configuration.firebaseAPIKey = "AIzaTestKey";
        configuration.firebaseProjectID = emulator->projectID();
        const std::string base = "http://127.0.0.1:" + std::to_string(emulator->port());
        configuration.endpoints.identityToolkitBase = QUrl(QString::fromStdString(base + "/identitytoolkit.googleapis.com"));
        configuration.endpoints.secureTokenBase = QUrl(QString::fromStdString(base + "/securetoken.googleapis.com"));

        ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, configuration.firebaseProjectID,
                                                    SecretBytes(byteView(token)))
                        .ok());
        auto store = std::make_unique<CloudAccountStore>(
            TestSupport::accountStoreDependencies(configuration, *http, *vault, keychain, defaults, worker));
        TestSupport::waitForTask(store->restoreIfPossible(false));
        ASSERT_TRUE(store->state().isSignedIn()) << store->state().message;
        auto idToken = TestSupport::waitForTask(store->validIDToken());
        ASSERT_TRUE(idToken.ok());

        store.reset();
        http.reset();
        vault.reset();
        // Replies and sockets Qt releases later go now.
        TestSupport::waitUntil([] { return false; }, 500ms);
    }

    const std::size_t copies = copiesInMemory(token, excluded, window);
    EXPECT_LE(copies, 3u) << "the refresh token is still in memory " << copies << " times";
}
