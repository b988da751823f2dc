// Test labels: peer
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsStore.h"
#include "Support/Desktop/CredentialTestDoubles.h"
#include "Support/Cloud/AuthenticationOutcome.h"
#include "Support/ReportingChild.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::describe;

namespace {

using Child = TestSupport::ReportingChild;

// Both the fixture and the test without a bus call this, and whichever runs first creates the
// application that the event loop needs.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "polkit-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// The predicate is tested before any events are processed, so a condition that already holds
// returns at once. It is tested again at the end, so a change made by the last pass still counts.
// False means 20 seconds went by without it.
template <typename Predicate>
bool runUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Keeps the reply instead of calling it, so a test decides when the user answers, or whether at
// all.
class FakePrompt final : public LocalPasswordPrompt {
public:
    void requestPassword(std::function<void(std::optional<SecretBytes>)> reply) override
    {
        ++requests;
        pending = std::move(reply);
    }
    // Dropping the reply means a test that wants to answer after a dismissal must copy it
    // beforehand.
    void dismiss() override { ++dismissals; pending = nullptr; }

    int requests = 0;
    int dismissals = 0;
    std::function<void(std::optional<SecretBytes>)> pending;
};

class PolkitStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        application();
        if (!TestSupport::executableExists("dbus-daemon") || ::access("/usr/bin/python3", X_OK) != 0) {
            missing_ = "dbus-daemon or /usr/bin/python3 is missing";
            return;
        }
        folder_ = new TestSupport::TemporaryDirectory;
        bus_ = new Child;
        // With --print-address=1 the daemon writes its address to standard output, where firstLine
        // picks it up.
        if (!bus_->start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          "--address=unix:path=" + folder_->file("bus")})) {
            failure_ = "the private bus did not start";
            return;
        }
        service_ = new Child;
        // firstLine is compared only once start has succeeded; "ready" is the script's sign that
        // it can be called.
        if (!service_->start({"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/polkit_standin.py", bus_->firstLine})
            || service_->firstLine != "ready") {
            failure_ = "the stand-in did not start (python3-dbus, python3-gi)";
        }
    }

    static void TearDownTestSuite()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("polkit-tests"));
        delete service_;
        delete bus_;
        delete folder_;
    }

    void SetUp() override
    {
        // Both checks leave SetUp on failure, which matters because the calls below dereference
        // bus_, null when a program is missing.
        if (!missing_.empty()) FAIL() << missing_;
        ASSERT_TRUE(failure_.empty()) << failure_;
        setAnswer("authorize");
        polkit = std::make_shared<PolkitAuthority>(connection());
    }

    // Qt hands back the existing connection when the name is already in use. Control calls and
    // PolkitAuthority therefore share one connection and one bus name, which the request test
    // relies on.
    static QDBusConnection connection()
    {
        return QDBusConnection::connectToBus(QString::fromStdString(bus_->firstLine), QStringLiteral("polkit-tests"));
    }

    static QDBusMessage control(const char* method, const QVariantList& arguments = {})
    {
        auto message = QDBusMessage::createMethodCall("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                                      "tw.local.Test.Polkit", method);
        message.setArguments(arguments);
        return connection().call(message);
    }
    static void setAnswer(const char* answer) { control("SetAnswer", {QString::fromLatin1(answer)}); }
    // The list also holds requests from earlier tests, so compare its size before and after
    // instead of expecting a fixed count.
    static QJsonArray requests()
    {
        const auto reply = control("Requests");
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    }
    static unsigned pendingCount() { return control("PendingCount").arguments().value(0).toUInt(); }

    // Also works when the callback runs inside authenticate, as the first test of the predicate
    // then succeeds. The result stays empty on a timeout.
    std::optional<LocalUserAuthenticationResult> authenticateOnce(LocalUserAuthentication& authentication)
    {
        std::optional<LocalUserAuthenticationResult> result;
        authentication.authenticate([&](LocalUserAuthenticationResult outcome) { result = outcome; });
        runUntil([&] { return result.has_value(); });
        return result;
    }

    std::shared_ptr<PolkitAuthority> polkit;
    inline static std::string missing_;
    inline static std::string failure_;
    inline static TestSupport::TemporaryDirectory* folder_ = nullptr;
    inline static Child* bus_ = nullptr;
    inline static Child* service_ = nullptr;
};

} // namespace

TEST_F(PolkitStandIn, RequestNamesOurActionAndOurOwnBusName)
{
    // Without a prompt and a password check, polkit alone can bring about success.
    LocalUserAuthentication authentication(polkit, nullptr, nullptr);
    const int before = requests().size();
    EXPECT_EQ(describe(authenticateOnce(authentication)), "success");
    const auto all = requests();
    // Exactly one new entry, so last() below is this test's own request; with 3 earlier entries
    // the size must be 4.
    ASSERT_EQ(all.size(), before + 1);
    const auto request = all.last().toObject();
    EXPECT_EQ(request["actionID"].toString(), "tw.local.Kelvary.reveal-host-password");
    EXPECT_EQ(request["subjectKind"].toString(), "system-bus-name");
    // baseService is the unique name the bus gave this connection. The subject and the sender must
    // both match it, so the check is about this very process.
    EXPECT_EQ(request["subjectDetails"].toObject()["name"].toString(), connection().baseService());
    EXPECT_EQ(request["sender"].toString(), connection().baseService());
    EXPECT_EQ(request["flags"].toInt(), 1) << "user interaction allowed";
    EXPECT_EQ(request["cancellationID"].toString().size(), 36);
    EXPECT_FALSE(authentication.hasOpenRequest());
}

TEST_F(PolkitStandIn, RepliesMapToResults)
{
    struct Case {
        const char* answer;
        const char* expected;
    };
    // "challenge" ends as unavailable only because there is no prompt here; the next test supplies
    // one and reaches the dialog instead.
    const Case cases[] = {
        {"authorize", "success"}, {"deny", "denied"}, {"dismiss", "cancelled"},
        {"fail", "denied"},       {"challenge", "unavailable"},
    };
    for (const auto& testCase : cases) {
        setAnswer(testCase.answer);
        LocalUserAuthentication authentication(polkit, nullptr, nullptr);
        EXPECT_EQ(describe(authenticateOnce(authentication)), testCase.expected) << testCase.answer;
    }
}

TEST_F(PolkitStandIn, NoAgentFallsBackToThePasswordDialog)
{
    setAnswer("challenge");
    auto prompt = std::make_shared<FakePrompt>();
    LocalUserAuthentication authentication(polkit, prompt, std::make_shared<PamPasswordCheck>());
    std::optional<LocalUserAuthenticationResult> result;
    authentication.authenticate([&](LocalUserAuthenticationResult outcome) { result = outcome; });
    ASSERT_TRUE(runUntil([&] { return prompt->requests == 1; }));
    // No events are processed between this answer and the check of the result, so a closed dialog
    // must be reported within the reply itself.
    prompt->pending(std::nullopt);
    EXPECT_EQ(describe(result), "cancelled");
}

TEST_F(PolkitStandIn, ANewRequestCancelsTheOpenOne)
{
    setAnswer("wait");
    LocalUserAuthentication authentication(polkit, nullptr, nullptr);
    int firstCalls = 0;
    authentication.authenticate([&](LocalUserAuthenticationResult) { ++firstCalls; });
    ASSERT_TRUE(runUntil([] { return pendingCount() == 1; }));

    setAnswer("authorize");
    std::optional<LocalUserAuthenticationResult> second;
    authentication.authenticate([&](LocalUserAuthenticationResult outcome) { second = outcome; });
    ASSERT_TRUE(runUntil([&] { return second.has_value() && pendingCount() == 0; }));
    EXPECT_EQ(describe(second), "success");
    // Let the cancelled check's error reply arrive; it must be dropped.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(firstCalls, 0);
}

TEST_F(PolkitStandIn, ReleasingTheObjectEndsThePromptAndDropsTheReply)
{
    setAnswer("wait");
    // Lives outside the inner block because the callback refers to it and a late reply would still
    // count here.
    int calls = 0;
    {
        LocalUserAuthentication authentication(polkit, nullptr, nullptr);
        authentication.authenticate([&](LocalUserAuthenticationResult) { ++calls; });
        ASSERT_TRUE(runUntil([] { return pendingCount() == 1; }));
    }
    // Destroying the object is the only thing that happened since the check was pending, so the
    // drop to zero shows that the destructor withdraws it.
    ASSERT_TRUE(runUntil([] { return pendingCount() == 0; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(calls, 0);
}

// Does not use the fixture, so it needs neither dbus-daemon nor Python. The bus path does not
// exist, which leaves the authority with a connection that is not connected.
TEST(PolkitUnavailable, NothingToAskAnswersAtOnce)
{
    application();
    auto disconnected = std::make_shared<PolkitAuthority>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
    LocalUserAuthentication authentication(disconnected, nullptr, nullptr);
    std::optional<LocalUserAuthenticationResult> result;
    authentication.authenticate([&](LocalUserAuthenticationResult outcome) { result = outcome; });
    // No events have been processed, so the callback ran inside authenticate. Callers must be
    // ready for a reply before that call returns.
    EXPECT_EQ(describe(result), "unavailable") << "before authenticate returns";
    EXPECT_FALSE(authentication.hasOpenRequest());
}

TEST_F(PolkitStandIn, CancelWithdrawsThePendingCheckAndNoReplyComes)
{
    setAnswer("wait");
    LocalUserAuthentication authentication(polkit, nullptr, nullptr);
    int calls = 0;
    authentication.authenticate([&](LocalUserAuthenticationResult) { ++calls; });
    ASSERT_TRUE(runUntil([] { return pendingCount() == 1; }));
    authentication.cancel();
    EXPECT_FALSE(authentication.hasOpenRequest());
    ASSERT_TRUE(runUntil([] { return pendingCount() == 0; })) << "CancelCheckAuthorization reached polkit";
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 0);

    authentication.cancel(); // nothing open: nothing changes
    setAnswer("authorize");
    EXPECT_EQ(describe(authenticateOnce(authentication)), "success") << "a later request still works";
}

TEST_F(PolkitStandIn, CancelDismissesOurDialogAndDropsAPamOutcome)
{
    setAnswer("challenge");
    auto prompt = std::make_shared<FakePrompt>();
    LocalUserAuthentication authentication(polkit, prompt, std::make_shared<PamPasswordCheck>("corvane-cancel-test"));
    int calls = 0;
    authentication.authenticate([&](LocalUserAuthenticationResult) { ++calls; });
    ASSERT_TRUE(runUntil([&] { return prompt->requests == 1; }));
    // cancel dismisses the prompt, which clears pending; the copy makes it possible to answer too
    // late.
    auto reply = prompt->pending;
    authentication.cancel();
    EXPECT_EQ(prompt->dismissals, 1);
    reply(SecretBytes::fromString("typed after the dismissal"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(calls, 0);

    // Cancelled while PAM checks the password: its outcome is dropped.
    authentication.authenticate([&](LocalUserAuthenticationResult) { ++calls; });
    // The counters run on from the first half, so this is the second request, while dismissals is
    // still 1.
    ASSERT_TRUE(runUntil([&] { return prompt->requests == 2; }));
    // Answering hands the password to the PAM check, and the cancel comes straight after, before
    // any events are processed.
    prompt->pending(SecretBytes::fromString("wrong"));
    authentication.cancel();
    EXPECT_EQ(prompt->dismissals, 1) << "no dialog left to dismiss";
    QElapsedTimer settle;
    // A full second gives the PAM check time to finish, so that an outcome wrongly let through
    // would show up in calls.
    settle.start();
    while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 0);
}

TEST_F(PolkitStandIn, LockingTheCredentialsPageCancelsItsPendingCheck)
{
    setAnswer("wait");
    auto authentication = std::make_shared<LocalUserAuthentication>(polkit, nullptr, nullptr);
    auto clipboard = std::make_shared<SensitiveClipboardStore>(std::make_shared<TestSupport::InMemoryPasteboard>());
    // The clock is fixed at 1000.0 and the reader returns an empty cancel function without ever
    // completing, so nothing but the pending polkit check can move the store on.
    ProtectedCredentialsStore store(authentication, clipboard, [] { return 1000.0; }, nullptr,
                                    [](const UUID&, ProtectedCredentialsStore::ReadCompletion) {
                                        return ProtectedCredentialsStore::CancelRead();
                                    });
    // Set before the store becomes visible, because setVisible(true) already starts the
    // authentication.
    store.setBoundaryIsActive([] { return true; });
    store.setVisible(true);
    ASSERT_TRUE(store.isAuthenticating());
    ASSERT_TRUE(runUntil([] { return pendingCount() == 1; }));
    store.lock(false);
    ASSERT_TRUE(runUntil([] { return pendingCount() == 0; }));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(store.isAuthenticating());
    EXPECT_FALSE(store.isUnlocked());
    EXPECT_FALSE(store.message().has_value()) << "no reply was delivered";
}
