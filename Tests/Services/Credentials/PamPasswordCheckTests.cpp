// Test labels: vault
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"
#include "Support/Cloud/AuthenticationOutcome.h"
#include "Support/Desktop/PamWrapperService.h"

using namespace Kelvary;

namespace {

constexpr const char* wrapperLibrary = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* matrixModule = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr const char* service = VaultTest::pamService;
constexpr const char* rightPassword = VaultTest::pamPassword;

// Only a prefix that tells users apart: the initializer below appends the process id, so user 1000
// in process 4242 gets /tmp/corvane-pam-1000-4242.
std::string serviceFolder()
{
    return std::string("/tmp/corvane-pam-") + std::to_string(::getuid());
}

// PAM is wrapped by preloading pam_wrapper, which must be in place before the program starts: the
// executable starts itself again once, with pam_wrapper reading the services of a private folder whose only
// backend is pam_matrix with a throwaway password file.
[[maybe_unused]] const bool wrapped = [] {
    // This ends the restart: the process started by execv finds the variable set and goes on to
    // main. Without it the program would start itself again forever.
    if (std::getenv("PAM_WRAPPER") != nullptr) return true;
    if (::access(wrapperLibrary, R_OK) != 0 || ::access(matrixModule, R_OK) != 0) return false;

    const std::string folder = serviceFolder() + "-" + std::to_string(::getpid());
    // mkdir fails when the path already exists, so a folder left by another run is never reused.
    if (::mkdir(folder.c_str(), 0700) != 0) return false;
    const std::string passdb = folder + "/passdb";
    // Each line in passdb reads user:password:service. The temporary stream is destroyed at the
    // end of the statement, which flushes and closes the file; execv runs no destructors, so a
    // named stream still open at that point could lose its text.
    std::ofstream(passdb) << PamPasswordCheck::currentUserName() << ":" << rightPassword << ":" << service << "\n";
    // PAM finds a service by its file name, so the file must carry the name given to
    // PamPasswordCheck.
    std::ofstream(folder + "/" + service) << "auth required " << matrixModule << " passdb=" << passdb << "\n"
                                           << "account required " << matrixModule << " passdb=" << passdb << "\n";

    // main has not run yet, so the arguments are read from the kernel, which stores them one after
    // another, each ended by a NUL byte.
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // For the four bytes "a\0b\0", start goes 0, 2, 4 and the loop collects "a" and "b". Empty
    // arguments are kept, and a last one without its NUL runs to the end of the data.
    for (std::size_t start = 0; start < raw.size();) {
        const std::size_t end = raw.find('\0', start);
        arguments.push_back(raw.substr(start, end - start));
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    // These pointers refer into the strings of arguments, so that vector must stay unchanged until
    // execv, which also needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    ::setenv("PAM_WRAPPER", "1", 1);
    ::setenv("PAM_WRAPPER_SERVICE_DIR", folder.c_str(), 1);
    ::setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    // The name Debian's build of pam_wrapper reads.
    ::setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    ::setenv("CORVANE_PAM_TEST_FOLDER", folder.c_str(), 1);
    ::setenv("LD_PRELOAD", wrapperLibrary, 1);
    // Options already set are kept and ours is added after a colon: "a=1" becomes
    // "a=1:verify_asan_link_order=0". AddressSanitizer otherwise refuses to run when a preloaded
    // library comes before its runtime.
    std::string sanitizer = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (sanitizer.empty() ? "" : sanitizer + ":").append("verify_asan_link_order=0").c_str(), 1);
    std::string leaks = std::getenv("LSAN_OPTIONS") != nullptr ? std::getenv("LSAN_OPTIONS") : "";
    ::setenv("LSAN_OPTIONS", (leaks.empty() ? "" : leaks + ":").append("suppressions=" CORVANE_TEST_DATA_DIR "/lsan-libpam.supp").c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    // execv returns only when it fails.
    return false;
}();

// Cleans up at normal exit of the restarted process, since execv replaces the first one without
// running its destructors. The folder is known only through the environment variable, and both
// files go first because rmdir removes only an empty folder.
struct FolderRemover {
    ~FolderRemover()
    {
        if (const char* folder = std::getenv("CORVANE_PAM_TEST_FOLDER")) {
            std::string path(folder);
            ::unlink((path + "/passdb").c_str());
            ::unlink((path + "/" + service).c_str());
            ::rmdir(path.c_str());
        }
    }
} folderRemover;

// QCoreApplication keeps references to argc and argv, so they are static and live as long as the
// object, which is never deleted.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "pam-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

class FakePrompt final : public LocalPasswordPrompt {
public:
    explicit FakePrompt(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    void requestPassword(std::function<void(std::optional<SecretBytes>)> reply) override
    {
        ++requests;
        // The reply runs inside requestPassword, as if the user had answered instantly.
        if (answer_) reply(SecretBytes::fromString(*answer_));
        else reply(std::nullopt);
    }
    void dismiss() override { ++dismissals; }
    int requests = 0;
    int dismissals = 0;

private:
    std::optional<std::string> answer_;
};

class PamCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running.
        if (!VaultTest::pamIsWrapped()) FAIL() << "pam_wrapper is not installed (libpam-wrapper)";
        application();
    }

    // With no polkit authority the request goes straight to the prompt. The outcome arrives
    // through the event loop, so the loop must be pumped here; after 20 seconds an empty result is
    // described instead.
    std::string run(std::optional<std::string> typed)
    {
        auto prompt = std::make_shared<FakePrompt>(std::move(typed));
        LocalUserAuthentication authentication(nullptr, prompt, std::make_shared<PamPasswordCheck>(service));
        std::optional<LocalUserAuthenticationResult> result;
        authentication.authenticate([&](LocalUserAuthenticationResult outcome) { result = outcome; });
        QElapsedTimer timer;
        timer.start();
        while (!result && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return TestSupport::describe(result);
    }
};

} // namespace

TEST_F(PamCheck, PasswordsAreCheckedByPam)
{
    const PamPasswordCheck check(service);
    struct Case {
        std::string password;
        DeviceOwnerCheckOutcome expected;
    };
    // The trailing space shows that input is not trimmed. The last entry needs its explicit
    // length, 7 + 1 + 5 = 13, because a plain literal would end at the NUL byte.
    const std::vector<Case> cases = {
        {rightPassword, DeviceOwnerCheckOutcome::authorized},
        {"wrong", DeviceOwnerCheckOutcome::denied},
        {std::string(rightPassword) + " ", DeviceOwnerCheckOutcome::denied},
        {"", DeviceOwnerCheckOutcome::denied},
        {std::string("correct\0horse", 13), DeviceOwnerCheckOutcome::denied},
    };
    for (const auto& testCase : cases) {
        // check empties the buffer it is given, whatever the outcome, so each case needs a new
        // one.
        SecretBytes password(byteView(testCase.password));
        EXPECT_EQ(check.check(password), testCase.expected) << testCase.password;
        EXPECT_TRUE(password.empty()) << "the buffer is cleared";
    }
}

TEST_F(PamCheck, UnknownServiceDoesNotAuthenticate)
{
    SecretBytes password = SecretBytes::fromString(rightPassword);
    // The password is the right one, so only the service name can cause the refusal. Any outcome
    // but authorized is accepted.
    EXPECT_NE(PamPasswordCheck("corvane-no-such-service").check(password), DeviceOwnerCheckOutcome::authorized);
}

TEST_F(PamCheck, DialogFallbackRunsThePamCheck)
{
    EXPECT_EQ(run(std::string(rightPassword)), "success");
    EXPECT_EQ(run(std::string("wrong")), "denied");
    EXPECT_EQ(run(std::nullopt), "cancelled");
}

TEST_F(PamCheck, AnsweringOnAWorkerKeepsTheCallerFree)
{
    auto prompt = std::make_shared<FakePrompt>(std::string(rightPassword));
    LocalUserAuthentication authentication(nullptr, prompt, std::make_shared<PamPasswordCheck>(service));
    bool called = false;
    authentication.authenticate([&](LocalUserAuthenticationResult) { called = true; });
    // FakePrompt has already answered by now, so a callback still waiting shows that the PAM
    // outcome is not delivered within authenticate.
    EXPECT_FALSE(called) << "the check answers later, on the GUI thread";
    EXPECT_TRUE(authentication.hasOpenRequest());
    QElapsedTimer timer;
    timer.start();
    while (!called && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(called);
}

TEST_F(PamCheck, ReleasedRequesterGetsNoReply)
{
    // Declared outside the inner block because the callback refers to it and must not outlive it.
    bool called = false;
    {
        auto prompt = std::make_shared<FakePrompt>(std::string(rightPassword));
        LocalUserAuthentication authentication(nullptr, prompt, std::make_shared<PamPasswordCheck>(service));
        authentication.authenticate([&](LocalUserAuthenticationResult) { called = true; });
    }
    // Lets the worker finish before events are processed. Otherwise the test could pass merely
    // because the check was still running.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_FALSE(called);
}
