// Test labels: sftp
// Opening a saved host in the SFTP browser, decided against a recording stand-in for the browser store: each
// refusal and its notice, the login-name prompt, the switch question bound to one connection instance, and
// the cases where the browser is only brought to the front.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningController.h"

using namespace Kelvary;

namespace {

// Records what the controller asks of the browser; its snapshot is whatever the test sets.
class RecordingConnection : public SFTPHostOpeningConnection {
public:
    // Starts with no target, a fresh generation, not busy and a plain description, which stands
    // for a browser with nothing open.
    SFTPConnectionSnapshot snapshot{std::nullopt, UUID::random(), false, "SFTP"};
    // Separate from the busy flag in the snapshot: a refusal as busy needs that flag set and this
    // one false.
    bool switchWhileBusy = true;
    // Only actions are recorded, not the two queries, so an empty list means the controller
    // changed nothing even if it looked at the state.
    std::vector<std::string> calls;

    SFTPConnectionSnapshot openingSnapshot() const override { return snapshot; }
    bool canRequestSwitchWhileBusy() const override { return switchWhileBusy; }
    // Records the request without touching the snapshot; a test that needs an open connection
    // calls connectedTo() itself.
    void connect(const HostProfile& host, const std::string& username) override
    {
        calls.push_back("connect " + username + "@" + host.hostname);
    }
    void requestSwitch(const HostProfile& host, const std::string& username) override
    {
        calls.push_back("requestSwitch " + username + "@" + host.hostname);
    }

    // Puts the snapshot in the state of a finished connection. Each call draws a new generation,
    // so connecting twice to the same host still counts as two instances. The description uses
    // full-width parentheses, and the switch question is compared with that exact text.
    void connectedTo(const HostProfile& host, const std::string& username)
    {
        snapshot.target = SFTPConnectionTarget::make(host, username);
        snapshot.generation = UUID::random();
        snapshot.description = host.name + "（" + username + "@" + host.hostname + "）";
    }
};

// Sets only the fields the tests name and leaves the rest at their defaults. Copies keep the id,
// so an edited entry in the saved list still belongs to the host that was picked.
HostProfile makeHost(std::string name, std::string hostname, std::string username)
{
    HostProfile host;
    host.name = std::move(name);
    host.hostname = std::move(hostname);
    host.username = std::move(username);
    return host;
}

// The saved list and the picked host are passed separately on each call, so a test makes them
// disagree by editing hosts and leaving web or db alone. The members are public because the case
// tables reach them through a HostOpening reference.
class HostOpening : public ::testing::Test {
public:
    void begin(const HostProfile& host) { controller.begin(host, hosts, connection, show); }

    // Adds one "show" for each time the browser was brought forward, after all recorded connection
    // calls. The result therefore proves how often each happened, not whether show came before or
    // after connect.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> all = connection.calls;
        for (int i = 0; i < shown; ++i) all.push_back("show");
        return all;
    }

    HostProfile web = makeHost("Web", "web.example", "deploy");
    // The empty login name is what makes begin() ask for one.
    HostProfile db = makeHost("DB", "db.example", "");
    // Holds copies: changing hosts[0] leaves web as the user saw it when picking.
    std::vector<HostProfile> hosts{web, db};
    RecordingConnection connection;
    SFTPHostOpeningController controller;
    int shown = 0;
    SFTPHostOpeningController::Show show = [this] { ++shown; };
};

} // namespace

TEST_F(HostOpening, AHostWithALoginNameConnectsAtOnceWhenNothingIsOpen)
{
    begin(web);
    EXPECT_EQ(calls(), (std::vector<std::string>{"connect deploy@web.example", "show"}));
    EXPECT_FALSE(controller.notice());
    EXPECT_FALSE(controller.switchConfirmation());
    // The three optional values are the three things the controller can be waiting on; a direct
    // connect must leave none of them set.
    EXPECT_FALSE(controller.usernameHost());
}

TEST_F(HostOpening, RefusalsBecomeNoticesAndLeaveTheBrowserAlone)
{
    struct Case {
        const char* what;
        // Gets the fixture and the picked copy. Changing only the fixture's list makes the host
        // look edited since it was picked; changing both the same way gets past that comparison
        // and reaches the check of the value itself.
        std::function<void(HostOpening&, HostProfile&)> prepare;
        std::string notice;
    };
    // The cases run through a deleted host, edits to fields that matter for connecting, values
    // that are invalid in both copies, and a busy browser.
    const std::vector<Case> cases = {
        {"deleted", [](HostOpening& t, HostProfile&) { t.hosts.erase(t.hosts.begin()); },
         "這台主機已不存在，請重新選擇。"},
        {"address edited", [](HostOpening& t, HostProfile&) { t.hosts[0].hostname = "other.example"; },
         "主機連線設定已變更，請重新選擇。"},
        {"port edited", [](HostOpening& t, HostProfile&) { t.hosts[0].port = 2222; }, "主機連線設定已變更，請重新選擇。"},
        {"saved login edited", [](HostOpening& t, HostProfile&) { t.hosts[0].username = "root"; },
         "主機連線設定已變更，請重新選擇。"},
        {"authentication edited",
         [](HostOpening& t, HostProfile&) { t.hosts[0].authenticationMethod = AuthenticationMethod::sshAgent; },
         "主機連線設定已變更，請重新選擇。"},
        {"key path edited", [](HostOpening& t, HostProfile&) { t.hosts[0].privateKeyPath = "/k"; },
         "主機連線設定已變更，請重新選擇。"},
        {"algorithms edited", [](HostOpening& t, HostProfile&) { t.hosts[0].customAlgorithms.ciphers = "aes"; },
         "主機連線設定已變更，請重新選擇。"},
        {"invalid address",
         [](HostOpening& t, HostProfile& picked) { t.hosts[0].hostname = picked.hostname = "bad host"; },
         "主機位址格式不正確。"},
        {"invalid port", [](HostOpening& t, HostProfile& picked) { t.hosts[0].port = picked.port = 0; },
         "連接埠必須介於 1 到 65535。"},
        {"key missing",
         [](HostOpening& t, HostProfile& picked) {
             // The method now needs a key file, and web was never given a path to one.
             t.hosts[0].authenticationMethod = picked.authenticationMethod = AuthenticationMethod::privateKey;
         },
         "請選擇私鑰檔案。"},
        // Not empty, so no prompt; refused as a login name.
        {"blank login", [](HostOpening& t, HostProfile& picked) { t.hosts[0].username = picked.username = "   "; },
         "使用者名稱格式不正確。"},
        {"busy",
         [](HostOpening& t, HostProfile&) {
             // The open connection has to be a different one: for the same target the controller
             // would just show the browser, busy or not.
             t.connection.connectedTo(t.db, "admin");
             t.connection.snapshot.isBusy = true;
             t.connection.switchWhileBusy = false;
         },
         "SFTP 仍有傳輸或檔案操作尚未完成。請先完成目前操作，再開啟其他主機。"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        // Every piece of shared state is reset. The notice matters most, because begin() does
        // nothing while one is showing and the next case would then fail or pass on the old text.
        hosts = {web, db};
        connection = RecordingConnection();
        controller.setNotice(std::nullopt);
        shown = 0;
        HostProfile picked = web;
        item.prepare(*this, picked);
        begin(picked);
        EXPECT_EQ(controller.notice(), item.notice);
        EXPECT_TRUE(calls().empty());
        EXPECT_FALSE(controller.switchConfirmation());
    }
}

TEST_F(HostOpening, EditsThatDoNotTouchTheConnectionOpenNormally)
{
    // Name, notes, group and detected platform play no part in making the connection, so the copy
    // picked earlier still counts as current although it differs from the saved entry.
    hosts[0].name = "Renamed";
    hosts[0].notes = "notes";
    hosts[0].groupID = UUID::random();
    hosts[0].detectedPlatform = HostPlatform::debian;
    begin(web);
    EXPECT_EQ(calls(), (std::vector<std::string>{"connect deploy@web.example", "show"}));
}

TEST_F(HostOpening, WhileSomethingShowsBeginIsIgnored)
{
    controller.setNotice("earlier");
    // This host is not in the list, so handling it would replace the notice with the one for a
    // deleted host. The unchanged text shows that the call was ignored.
    begin(makeHost("Gone", "gone.example", "x"));
    EXPECT_EQ(controller.notice(), "earlier");
    controller.setNotice(std::nullopt);

    begin(db);
    ASSERT_TRUE(controller.usernameHost());
    // Without the prompt this would connect at once, since web has a login name.
    begin(web);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(controller.notice());
    // Closing the prompt unanswered clears it, which is needed before the next begin() can have an
    // effect.
    controller.usernameDismissed(hosts, connection, show);

    connection.connectedTo(db, "admin");
    begin(web);
    ASSERT_TRUE(controller.switchConfirmation());
    // The switch question is the third state that blocks, after a notice and a login prompt.
    begin(makeHost("Gone", "gone.example", "x"));
    EXPECT_FALSE(controller.notice());
    EXPECT_TRUE(calls().empty());
}

TEST_F(HostOpening, TheLoginPromptKeepsATrimmedAnswerUntilItCloses)
{
    begin(db);
    ASSERT_TRUE(controller.usernameHost());
    EXPECT_EQ(controller.usernameHost()->id, db.id);
    EXPECT_TRUE(calls().empty());

    // The space is inside the name, so trimming does not help. The refusal is returned to the
    // prompt, which stays open for another try, and is not published as a notice.
    auto refused = controller.submitUsername("bad name");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->localizedDescription(), "使用者名稱格式不正確。");
    EXPECT_FALSE(controller.submittedUsername());
    EXPECT_TRUE(controller.usernameHost());

    // The return value is an error or nothing, so a false result means the answer was accepted.
    ASSERT_FALSE(controller.submitUsername("  admin \n"));
    ASSERT_TRUE(controller.submittedUsername());
    EXPECT_EQ(controller.submittedUsername()->username, "admin");
    EXPECT_TRUE(controller.usernameHost()) << "the prompt closes itself";
    EXPECT_TRUE(calls().empty());

    // The connect happens here and not on submitting: the answer is held until the prompt has
    // really closed, and is then used up.
    controller.usernameDismissed(hosts, connection, show);
    EXPECT_FALSE(controller.usernameHost());
    EXPECT_FALSE(controller.submittedUsername());
    EXPECT_EQ(calls(), (std::vector<std::string>{"connect admin@db.example", "show"}));

    // Without a prompt an answer is ignored and no error is raised.
    EXPECT_FALSE(controller.submitUsername("bad name"));
}

TEST_F(HostOpening, APromptClosedWithoutAnAnswerOrAfterTheHostWentAway)
{
    begin(db);
    // Closing without an answer counts as giving up, so there is neither a notice nor a connect.
    controller.usernameDismissed(hosts, connection, show);
    EXPECT_FALSE(controller.notice());
    EXPECT_TRUE(calls().empty());

    begin(db);
    ASSERT_FALSE(controller.submitUsername("admin"));
    // Takes db out of the list after the answer was accepted. The host is looked up again when the
    // prompt closes, so the stored answer does not bring it back.
    hosts.pop_back();
    controller.usernameDismissed(hosts, connection, show);
    EXPECT_EQ(controller.notice(), "這台主機已不存在，請重新選擇。");
    EXPECT_TRUE(calls().empty());
}

TEST_F(HostOpening, TheSameConnectionIsOnlyBroughtToTheFrontEvenWhileBusy)
{
    // Same host and same login name as begin(web) would use. The comparison with the open
    // connection has to come before the busy check, or this would end in the busy notice.
    connection.connectedTo(web, "deploy");
    connection.snapshot.isBusy = true;
    connection.switchWhileBusy = false;
    begin(web);
    EXPECT_EQ(calls(), (std::vector<std::string>{"show"}));
    EXPECT_FALSE(controller.switchConfirmation());
    EXPECT_FALSE(controller.notice());
}

TEST_F(HostOpening, AnotherConnectionIsReplacedOnlyWithConsentForThatInstance)
{
    connection.connectedTo(db, "admin");
    begin(web);
    ASSERT_TRUE(controller.switchConfirmation());
    EXPECT_EQ(controller.switchConfirmation()->previousDescription, "DB（admin@db.example）");
    // The question remembers which instance it was asked about, so that a later consent can be
    // compared with what is open then.
    EXPECT_EQ(controller.switchConfirmation()->previousGeneration, connection.snapshot.generation);
    EXPECT_EQ(controller.switchConfirmation()->request.username, "deploy");
    EXPECT_TRUE(calls().empty());

    controller.confirmSwitch(hosts, connection, show);
    EXPECT_FALSE(controller.switchConfirmation());
    // A consent goes through requestSwitch() and not connect(), which leaves it to the browser to
    // end the open connection.
    EXPECT_EQ(calls(), (std::vector<std::string>{"requestSwitch deploy@web.example", "show"}));

    // A busy browser that takes switch requests is still asked first.
    connection = RecordingConnection();
    // The new connection object starts with no calls, but the show counter belongs to the fixture
    // and must be reset separately.
    shown = 0;
    connection.connectedTo(db, "admin");
    connection.snapshot.isBusy = true;
    begin(web);
    EXPECT_TRUE(controller.switchConfirmation());
    // Declining is nothing more than clearing the question.
    controller.setSwitchConfirmation(std::nullopt);
    EXPECT_TRUE(calls().empty()) << "declining connects nothing";
}

TEST_F(HostOpening, StaleConsentIsRefused)
{
    // The first change touches only the generation and the last only the target, so consent is
    // shown to depend on both. The second clears the target and renews the generation.
    const std::vector<std::pair<const char*, std::function<void(RecordingConnection&)>>> changes = {
        {"reconnected", [](RecordingConnection& c) { c.snapshot.generation = UUID::random(); }},
        {"disconnected",
         [](RecordingConnection& c) {
             c.snapshot.target.reset();
             c.snapshot.generation = UUID::random();
         }},
        {"switched elsewhere", [](RecordingConnection& c) { c.snapshot.target->username = "other"; }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        connection = RecordingConnection();
        controller.setNotice(std::nullopt);
        connection.connectedTo(db, "admin");
        begin(web);
        ASSERT_TRUE(controller.switchConfirmation());
        change(connection);
        // The question is cleared even though the consent is refused; otherwise the next round's
        // begin() would be ignored.
        controller.confirmSwitch(hosts, connection, show);
        EXPECT_EQ(controller.notice(), "目前 SFTP 連線已變更，請重新選擇要開啟的主機。");
        EXPECT_FALSE(controller.switchConfirmation());
        EXPECT_TRUE(calls().empty());
    }
    // Without a waiting question nothing happens.
    controller.setNotice(std::nullopt);
    controller.confirmSwitch(hosts, connection, show);
    EXPECT_FALSE(controller.notice());
}

TEST_F(HostOpening, AHostEditedWhileTheQuestionShowedIsRefusedOnConsent)
{
    connection.connectedTo(db, "admin");
    begin(web);
    ASSERT_TRUE(controller.switchConfirmation());
    // The question still carries the settings from when it was asked, so the host is compared with
    // the saved list again on consent.
    hosts[0].port = 2022;
    controller.confirmSwitch(hosts, connection, show);
    EXPECT_EQ(controller.notice(), "主機連線設定已變更，請重新選擇。");
    EXPECT_TRUE(calls().empty());
}

TEST_F(HostOpening, PublishedValuesNotifyOnlyOnChange)
{
    int notices = 0;
    int prompts = 0;
    // A lambda connected without a receiver object runs directly inside the emit, so the counters
    // can be read right after each call.
    QObject::connect(&controller, &SFTPHostOpeningController::noticeChanged, [&] { ++notices; });
    QObject::connect(&controller, &SFTPHostOpeningController::usernameHostChanged, [&] { ++prompts; });
    // With an empty list begin() raises the notice for a deleted host, which is the first change.
    hosts.clear();
    begin(web);
    // Setting the value it already holds must not emit, so the count stays at 1.
    controller.setNotice(controller.notice());
    EXPECT_EQ(notices, 1);
    controller.setNotice(std::nullopt);
    EXPECT_EQ(notices, 2);
    hosts = {web, db};
    begin(db);
    controller.usernameDismissed(hosts, connection, show);
    // One signal for the prompt opening and one for it closing.
    EXPECT_EQ(prompts, 2);
}

TEST(SFTPConnectionTargetJSON, EveryKeyIsRequiredWithItsTypeAndOthersAreIgnored)
{
    // The saved name and the login name differ on purpose, so a mix-up of username and
    // savedUsername would show in the final comparison.
    HostProfile host = makeHost("n", "h.example", "saved");
    const nlohmann::json good = nlohmann::json::parse(encodeJSON(SFTPConnectionTarget::make(host, "login")).dump());
    std::vector<std::string> keys;
    // Plain nlohmann::json sorts its keys, which would hide the written order; ordered_json keeps
    // it.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(encodeJSON(SFTPConnectionTarget::make(host, "l")).dump());
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"hostID", "hostname", "port", "username", "savedUsername", "authentication",
                                              "privateKeyPath", "algorithmMode", "algorithms"}));
    for (const std::string& key : keys) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_FALSE(decodeSFTPConnectionTarget(missing).ok()) << key;
    }
    // Some values have the wrong JSON type, such as a port in quotes or with a fraction. Others
    // have the right type but no valid meaning, such as an unknown authentication name.
    const std::vector<std::pair<std::string, nlohmann::json>> wrong = {
        {"port", "22"}, {"port", 22.5}, {"hostname", 1}, {"savedUsername", nullptr}, {"authentication", "kerberos"},
        {"algorithmMode", "fast"}, {"algorithms", "none"}, {"hostID", "not-a-uuid"}};
    for (const auto& [key, value] : wrong) {
        nlohmann::json bad = good;
        bad[key] = value;
        EXPECT_FALSE(decodeSFTPConnectionTarget(bad).ok()) << key << " = " << value.dump();
    }
    nlohmann::json innerMissing = good;
    // The rule holds one level down as well: a key missing inside the algorithms object fails the
    // whole decode.
    innerMissing["algorithms"].erase("ciphers");
    EXPECT_FALSE(decodeSFTPConnectionTarget(innerMissing).ok());
    nlohmann::json extra = good;
    extra["comment"] = "kept out";
    auto decoded = decodeSFTPConnectionTarget(extra);
    ASSERT_TRUE(decoded.ok());
    // The unknown key changes nothing, and the decoded target equals the one that was encoded.
    EXPECT_EQ(decoded.value(), SFTPConnectionTarget::make(host, "login"));
}
