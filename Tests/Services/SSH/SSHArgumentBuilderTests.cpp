// Test labels: ssh
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Hosts/HostPlatformProbe.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

using Arguments = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

// The order counts: what is left after filtering by a client's capabilities keeps this sequence in
// the KexAlgorithms option.
const std::string allThree = "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com";

// A user configuration that disagrees with every option the builder sets: ssh keeps the first value it reads,
// so the built options must win over it wherever the builder sets one.
const char* contraryConfig = "Host *\n"
                             "  User config-user\n"
                             "  Port 2999\n"
                             "  UserKnownHostsFile /nonexistent/known_hosts\n"
                             "  StrictHostKeyChecking yes\n"
                             "  HashKnownHosts no\n"
                             "  ConnectTimeout 99\n"
                             "  ServerAliveInterval 7\n"
                             "  PreferredAuthentications hostbased\n"
                             "  KexAlgorithms curve25519-sha256\n"
                             "  ControlPath /tmp/corvane-cm-%C\n"
                             "  ControlMaster auto\n"
                             "  ControlPersist 60\n";

class SSHArgumentBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SshTest::root();
        config = scratch.file("ssh_config");
        std::ofstream(config) << contraryConfig;
        // Replaces the mode that the umask left with exactly 0600.
        std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // What the real client makes of a built list: `ssh -G` with the contrary configuration, the verbose log
    // options left out (ssh would open the log).
    Settings resolved(Arguments arguments) const
    {
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            // Removes the three neighbours "-v", "-E" and the log path; the path must be there, as
            // the erase takes it unchecked. The erase invalidates the iterator, so the loop has to
            // stop here.
            if (*it == "-v" && std::next(it) != arguments.end() && *std::next(it) == "-E") {
                arguments.erase(it, it + 3);
                break;
            }
        }
        // With -F, ssh reads neither the user's own configuration nor the system-wide one, so the
        // machine's settings cannot change the outcome. These options stand in front because the
        // built list ends its options with "--".
        Arguments argv = {"/usr/bin/ssh", "-G", "-F", config};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = TestSupport::runCommand(argv);
        Settings settings;
        // A list that ssh refuses gives an empty map, which the callers assert against before they
        // look anything up.
        if (result.status != 0) return settings;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            // Only the first blank separates the name from the value, so a path such as "key
            // folder/id" keeps its own blanks. Lines without a value are skipped.
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            // The first line for a name wins, because emplace leaves an existing entry alone. ssh
            // can print several identityfile lines, and the map then holds the first of them.
            settings.emplace(line.substr(0, space), line.substr(space + 1));
        }
        return settings;
    }

    TestSupport::TemporaryDirectory scratch;
    std::string config;
};

// Fields not set here keep the profile's defaults, and tests rely on that: the fixed-order test
// expects password authentication without choosing a method.
HostProfile host(const std::string& hostname, const std::string& username = "deploy", std::int64_t port = 22)
{
    HostProfile profile;
    profile.hostname = hostname;
    profile.username = username;
    profile.port = port;
    return profile;
}

// The local client is queried once per process and the answer shared. A failed query gives empty
// capabilities, so tests that depend on it first assert that the key exchange list is not empty.
const SSHClientCapabilities& localCapabilities()
{
    static const SSHClientCapabilities capabilities = [] {
        SSHCapabilityService service;
        const auto result = service.query(true).result();
        return result.capabilities().value_or(SSHClientCapabilities{});
    }();
    return capabilities;
}

// The form in which `ssh -G` prints the setting: both paths without quotes, parted by one blank,
// even though the root itself holds a character that had to be quoted on the way in.
std::string knownHostsFiles()
{
    return SshTest::root() + "/known_hosts " + SshTest::root() + "/known_hosts-imported";
}

} // namespace

TEST_F(SSHArgumentBuilderTest, TheRealClientReadsEveryBuiltListAsIntended)
{
    ASSERT_FALSE(localCapabilities().keyExchangeAlgorithms.empty()) << "the local ssh could not be probed";
    // The root must contain a quote, a blank or a backslash; with a plain path the known-hosts
    // check would pass even if the builder quoted nothing.
    ASSERT_NE(SshTest::root().find_first_of("\" \\"), std::string::npos);

    struct Case {
        std::string what;
        // A function rather than a value, so that a row can adjust single fields of its profile in
        // place.
        std::function<HostProfile()> host;
        std::optional<std::string> usernameOverride;
        std::optional<std::string> logPath;
        // When false, the builder gets no capabilities at all, which is different from getting
        // empty ones.
        bool withCapabilities = false;
        Settings expected; // settings `ssh -G` must report
        std::vector<std::string> absent = {}; // settings it must not report
        // When set, building must fail with exactly this error, and the row ends there without
        // running ssh.
        std::optional<HostValidationError> refused = std::nullopt;
    };
    // ssh lists an identity file only when it exists.
    std::filesystem::create_directory(scratch.file("key folder"));
    // A blank and quotes in the path test that the IdentityFile option survives ssh's own parsing.
    const std::string keyPath = scratch.file("key folder/id \"ed25519\"");
    std::ofstream(keyPath) << "";
    // The rows mix two sources. Where the builder sets an option its value must win, such as port
    // 2222 over the configuration's 2999. Where it sets none, the contrary value must show
    // through, such as curve25519-sha256 or the shared ControlPath in the first row.
    const std::vector<Case> cases = {
        {"password host on another port",
         [] { return host("db-01.example.test", "deploy", 2222); }, std::nullopt, scratch.file("ssh.log"), false,
         {{"user", "deploy"}, {"hostname", "db-01.example.test"}, {"port", "2222"},
          {"preferredauthentications", "password,keyboard-interactive"}, {"pubkeyauthentication", "false"},
          {"stricthostkeychecking", "ask"}, {"hashknownhosts", "yes"}, {"updatehostkeys", "true"},
          {"connecttimeout", "15"}, {"serveraliveinterval", "30"}, {"serveralivecountmax", "3"},
          {"kexalgorithms", "curve25519-sha256"}, {"controlmaster", "auto"},
          {"controlpath", "/tmp/corvane-cm-" }}},
        {"an override with blanks replaces the host's login name",
         [] { return host("10.0.0.5"); }, std::string(" \tops.user_1-x\n"), std::nullopt, false,
         {{"user", "ops.user_1-x"}, {"hostname", "10.0.0.5"}, {"port", "22"}}},
        {"a login name with trailing hyphen and dots",
         [] { return host("a", "a.b-"); }, std::nullopt, std::nullopt, false, {{"user", "a.b-"}, {"hostname", "a"}}},
        {"bracketed IPv6 literal loses its brackets",
         [] { return host(" [fe80::1] ", "root", 65535); }, std::nullopt, std::nullopt, false,
         {{"user", "root"}, {"hostname", "fe80::1"}, {"port", "65535"}}},
        {"loopback IPv6 literal",
         [] { return host("[::1]"); }, std::nullopt, std::nullopt, false, {{"hostname", "::1"}}},
        {"private key as the only identity",
         [&] {
             HostProfile profile = host("keys.example");
             profile.authenticationMethod = AuthenticationMethod::privateKey;
             // The file was created above, since the identity would not be listed otherwise. The
             // expected value is the unescaped path, as ssh understood it.
             profile.privateKeyPath = keyPath;
             return profile;
         },
         std::nullopt, std::nullopt, false,
         {{"preferredauthentications", "publickey"}, {"identitiesonly", "yes"}, {"identityfile", keyPath}}},
        {"ssh agent leaves authentication to ssh's own configuration",
         [] {
             // The expected "hostbased" comes from the contrary configuration, which shows that
             // the builder leaves PreferredAuthentications unset for this method.
             HostProfile profile = host("agent.example");
             profile.authenticationMethod = AuthenticationMethod::sshAgent;
             return profile;
         },
         std::nullopt, std::nullopt, false, {{"preferredauthentications", "hostbased"}, {"pubkeyauthentication", "true"}}},
        {"RSA compatibility adds ssh-rsa on top of the defaults",
         [] {
             HostProfile profile = host("old.example");
             // The row expects no fixed settings because the default lists differ between clients;
             // the check for ssh-rsa follows at the end of the loop.
             profile.algorithmMode = AlgorithmMode::rsaCompatibility;
             return profile;
         },
         std::nullopt, std::nullopt, false, {}},
        {"custom lists",
         [] {
             HostProfile profile = host("custom.example");
             profile.algorithmMode = AlgorithmMode::custom;
             // In order: host key, public key, key exchange and cipher lists, each ending up in
             // its own ssh option.
             profile.customAlgorithms = {"ssh-ed25519", "ssh-ed25519", "curve25519-sha256@libssh.org", "aes256-ctr"};
             return profile;
         },
         std::nullopt, std::nullopt, false,
         {{"hostkeyalgorithms", "ssh-ed25519"}, {"pubkeyacceptedalgorithms", "ssh-ed25519"},
          {"kexalgorithms", "curve25519-sha256@libssh.org"}, {"ciphers", "aes256-ctr"}}},
        {"post-quantum host gets what the local ssh supports and no shared connection",
         [] {
             HostProfile profile = host("pq.example");
             profile.algorithmMode = AlgorithmMode::custom;
             // Of the three names, mlkem is dropped and the two sntrup761 names stay in their
             // order, so this row holds for a client that offers those two and not mlkem. Sharing
             // is switched off because a connection joined through the configured ControlPath
             // would keep the key exchange it was opened with.
             profile.customAlgorithms.keyExchangeAlgorithms = allThree;
             return profile;
         },
         std::nullopt, scratch.file("pq.log"), true,
         {{"kexalgorithms", "sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com"}, {"controlmaster", "false"},
          {"controlpersist", "no"}},
         {"controlpath"}},
        {"a login name that begins with '-' would be read as an option",
         [] { return host("db"); }, std::string("-Fx"), std::nullopt, false, {}, {}, HostValidationError::invalidUsername()},
        {"a stored login name that begins with '-' too",
         [] { return host("db", "-oProxyCommand=x"); }, std::nullopt, std::nullopt, false, {}, {},
         HostValidationError::invalidUsername()},
        {"an override with an inner space",
         [] { return host("db"); }, std::string("a b"), std::nullopt, false, {}, {}, HostValidationError::invalidUsername()},
        {"no login name at all",
         [] { return host("db", ""); }, std::nullopt, std::nullopt, false, {}, {}, HostValidationError::invalidUsername()},
        {"a host name that begins with '-'",
         [] { return host("-oProxyCommand=x"); }, std::nullopt, std::nullopt, false, {}, {},
         HostValidationError::invalidHostname()},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto built = SSHArgumentBuilder::arguments(
            c.host(), c.usernameOverride, c.logPath,
            c.withCapabilities ? std::optional<SSHClientCapabilities>(localCapabilities()) : std::nullopt);
        // A refused row has no list to hand to ssh, so the loop goes on to the next one after
        // comparing the reason.
        if (c.refused) {
            ASSERT_FALSE(built.ok());
            ASSERT_TRUE(std::holds_alternative<HostValidationError>(built.error().reason));
            EXPECT_EQ(std::get<HostValidationError>(built.error().reason), *c.refused);
            continue;
        }
        ASSERT_TRUE(built.ok()) << built.error().localizedDescription();
        const Arguments& list = built.value();
        // Both sides are booleans: exactly one "-v" if the row names a log, and not exactly one if
        // it doesn't.
        EXPECT_EQ(std::count(list.begin(), list.end(), "-v") == 1, c.logPath.has_value());

        const Settings settings = resolved(list);
        ASSERT_FALSE(settings.empty()) << "ssh -G refused the list";
        // Holds for every accepted row: the built pair of files must win over the /nonexistent
        // path from the configuration.
        EXPECT_EQ(settings.at("userknownhostsfile"), knownHostsFiles());
        for (const auto& [key, value] : c.expected) {
            // Asserted first, because at() throws for a missing name and would hide which setting
            // was absent.
            ASSERT_EQ(settings.count(key), 1u) << key;
            // ssh replaces %C in the path with a hash of the connection, so only the part in front
            // of it can be compared.
            if (key == "controlpath") {
                EXPECT_EQ(settings.at(key).rfind(value, 0), 0u) << key;
            } else {
                EXPECT_EQ(settings.at(key), value) << key;
            }
        }
        for (const auto& key : c.absent) EXPECT_EQ(settings.count(key), 0u) << key;
        // The row is picked by its name, which has to begin with "RSA". The comma in the searched
        // text shows that ssh-rsa was added behind other algorithms and did not replace them.
        if (c.what.rfind("RSA", 0) == 0) {
            EXPECT_NE(settings.at("hostkeyalgorithms").find(",ssh-rsa"), std::string::npos);
            EXPECT_NE(settings.at("pubkeyacceptedalgorithms").find(",ssh-rsa"), std::string::npos);
        }
    }
}

TEST_F(SSHArgumentBuilderTest, BuildsTheWholeListInItsFixedOrder)
{
    HostProfile profile = host("[::1]", "deploy", 2022);
    profile.algorithmMode = AlgorithmMode::custom;
    // The empty second list must leave PubkeyAcceptedAlgorithms out of the result, while the other
    // three each add an option.
    profile.customAlgorithms = {"ssh-ed25519", "", allThree, "aes256-ctr"};
    SSHClientCapabilities capabilities;
    capabilities.version = "OpenSSH_9.2p1";
    // Of the three wanted names this client has just sntrup761x25519-sha512, so that one alone
    // remains. curve25519-sha256 was not asked for and must not appear.
    capabilities.keyExchangeAlgorithms = {"curve25519-sha256", "sntrup761x25519-sha512"};

    const auto built = SSHArgumentBuilder::arguments(profile, std::nullopt, std::string("/tmp/log path"), capabilities);
    ASSERT_TRUE(built.ok()) << built.error().localizedDescription();
    // ssh splits the value of this option itself, so each path is quoted and a quote or backslash
    // inside it needs a backslash in front: a"b becomes a\"b.
    const std::string escapedRoot = [] {
        std::string escaped;
        for (char c : SshTest::root()) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        return escaped;
    }();
    // The log path keeps its blank unquoted because it is an argument of its own, not part of an
    // option value that ssh splits. The brackets of the address are gone in the destination, and
    // "--" stands directly before it.
    const Arguments expected = {
        "-p", "2022",
        "-o", "UserKnownHostsFile=\"" + escapedRoot + "/known_hosts\" \"" + escapedRoot + "/known_hosts-imported\"",
        "-o", "StrictHostKeyChecking=ask", "-o", "HashKnownHosts=yes", "-o", "UpdateHostKeys=yes",
        "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3",
        "-o", "PreferredAuthentications=password,keyboard-interactive", "-o", "PubkeyAuthentication=no",
        "-o", "HostKeyAlgorithms=ssh-ed25519", "-o", "KexAlgorithms=sntrup761x25519-sha512", "-o", "Ciphers=aes256-ctr",
        "-o", "ControlPath=none", "-o", "ControlMaster=no", "-o", "ControlPersist=no",
        "-v", "-E", "/tmp/log path",
        "--", "deploy@::1"};
    EXPECT_EQ(built.value(), expected);

    // Empty custom lists add nothing; a list without a log has neither -v nor -E.
    HostProfile empty = host("db");
    // No capabilities are passed below, and building still succeeds, because without a
    // post-quantum list there is nothing to check them for.
    empty.algorithmMode = AlgorithmMode::custom;
    const auto plain = SSHArgumentBuilder::arguments(empty);
    ASSERT_TRUE(plain.ok());
    // Two for the port, 18 for nine "-o" pairs, and two for "--" and the destination make 22.
    EXPECT_EQ(plain->size(), 22u);
    EXPECT_EQ(plain->back(), "deploy@db");
    EXPECT_EQ(SSHArgumentBuilder::destination(plain.value()), "deploy@db");
    for (const char* absent : {"-v", "-E", "ControlPath=none"})
        EXPECT_EQ(std::count(plain->begin(), plain->end(), absent), 0) << absent;
    // A list of blanks never gets that far: validation refuses the blank as a character.
    HostProfile blank = empty;
    blank.customAlgorithms = {"", "", "", " aes256-ctr "};
    const auto refused = SSHArgumentBuilder::arguments(blank);
    ASSERT_FALSE(refused.ok());
    // The error carries the name of the ssh option whose list was refused, here the fourth one.
    EXPECT_EQ(std::get<HostValidationError>(refused.error().reason), HostValidationError::invalidAlgorithm("Ciphers"));
    EXPECT_EQ(plain->at(1), "22");
}

TEST_F(SSHArgumentBuilderTest, ReportsTheFirstProblemInStepOrder)
{
    HostProfile pq = host("pq.example");
    pq.algorithmMode = AlgorithmMode::custom;
    pq.customAlgorithms.keyExchangeAlgorithms = allThree;

    // An invalid host before a post-quantum problem.
    HostProfile badPq = pq;
    // This profile has two problems, a blank in the host name and a post-quantum list without
    // capabilities. The host name must be the one reported.
    badPq.hostname = "bad host";
    auto invalid = SSHArgumentBuilder::arguments(badPq);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(std::get<HostValidationError>(invalid.error().reason), HostValidationError::invalidHostname());
    EXPECT_EQ(invalid.error().localizedDescription(), "主機位址格式不正確。");

    // Without capabilities nothing is built, and the application-support folder is left alone.
    SshTest::removeRoot();
    auto unknown = SSHArgumentBuilder::arguments(pq);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(std::get<SSHPostQuantumError>(unknown.error().reason), SSHPostQuantumError::capabilityUnavailable);
    EXPECT_EQ(unknown.error().localizedDescription(),
              "無法確認本機 SSH 的支援能力，尚未啟動要求後量子金鑰交換的連線。請重新檢查後再試。");
    // The path is asked for inside the check, so root() has to return it without creating the
    // folder. The check shows that the post-quantum test comes before any folder is prepared.
    EXPECT_FALSE(std::filesystem::exists(SshTest::root()));

    // Debian 12's ssh has no mlkem: a host that requires only mlkem cannot connect here.
    ASSERT_FALSE(localCapabilities().keyExchangeAlgorithms.empty());
    HostProfile mlkem = pq;
    mlkem.customAlgorithms.keyExchangeAlgorithms = "mlkem768x25519-sha256";
    // A client that does have mlkem skips this part, since the list would then be supported.
    if (localCapabilities().keyExchangeAlgorithms.count("mlkem768x25519-sha256") == 0) {
        auto unsupported = SSHArgumentBuilder::arguments(mlkem, std::nullopt, std::nullopt, localCapabilities());
        ASSERT_FALSE(unsupported.ok());
        // A different reason from the one above: the capabilities are known here, but filtering
        // leaves no algorithm.
        EXPECT_EQ(std::get<SSHPostQuantumError>(unsupported.error().reason), SSHPostQuantumError::noSupportedAlgorithm);
    }

    // A root that cannot be made: a post-quantum problem is still reported first, then the file error.
    { std::ofstream(SshTest::root()) << "in the way"; }
    // A regular file now sits at the root's path, so the folder can't be created, yet the missing
    // capabilities are still found first.
    auto blockedPq = SSHArgumentBuilder::arguments(pq);
    ASSERT_FALSE(blockedPq.ok());
    EXPECT_TRUE(std::holds_alternative<SSHPostQuantumError>(blockedPq.error().reason));
    // An ordinary host passes the earlier checks and gets as far as preparing the folder, where
    // the file in the way turns into a FileError.
    auto blocked = SSHArgumentBuilder::arguments(host("db"));
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(std::holds_alternative<FileError>(blocked.error().reason));
    // Clears away the blocking file, so the next build starts with nothing at that path.
    SshTest::removeRoot();

    auto prepared = SSHArgumentBuilder::arguments(host("db"));
    ASSERT_TRUE(prepared.ok());
    // Building a list has a side effect: it creates the folder and both known-hosts files that the
    // options name.
    EXPECT_TRUE(std::filesystem::is_regular_file(SshTest::root() + "/known_hosts"));
    EXPECT_TRUE(std::filesystem::is_regular_file(SshTest::root() + "/known_hosts-imported"));
}

TEST_F(SSHArgumentBuilderTest, TheDestinationFollowsADoubleDashInEveryCommandLine)
{
    const HostProfile profile = host("db-01.example.test", "deploy", 2222);
    const auto interactive = SSHArgumentBuilder::arguments(profile, std::nullopt, scratch.file("ssh.log"));
    // The three builders are separate entry points, and each must put the destination behind "--",
    // so that a name beginning with a hyphen could not be read as an option.
    const auto sftp = SFTPClient::sshArguments(profile, "deploy", scratch.file("sftp.log"), std::nullopt);
    const auto probe = HostPlatformProbe::arguments(profile, "deploy", std::nullopt);
    ASSERT_TRUE(interactive.ok());
    ASSERT_TRUE(sftp.ok());
    ASSERT_TRUE(probe.ok());

    const struct {
        std::string what;
        Arguments list;
        Arguments command; // what follows the destination
    } lines[] = {
        {"interactive session", interactive.value(), {}},
        {"sftp subsystem", sftp.value(), {"sftp"}},
        {"platform probe", probe.value(), {std::string(HostPlatformProbe::remoteCommand)}},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.what);
        const Arguments& list = line.list;
        // One "--", then the destination, then the remote command and nothing else.
        ASSERT_EQ(std::count(list.begin(), list.end(), "--"), 1);
        const auto dash = std::find(list.begin(), list.end(), "--");
        // Counts "--", the destination and the command: 2 + 0 for the interactive session and 2 +
        // 1 for each of the other two. Being fatal, it also guards the iterator steps below.
        ASSERT_EQ(std::distance(dash, list.end()), 2 + static_cast<std::ptrdiff_t>(line.command.size()));
        EXPECT_EQ(*std::next(dash), "deploy@db-01.example.test");
        EXPECT_EQ(Arguments(std::next(dash, 2), list.end()), line.command);

        // ssh resolves the whole list, remote command included, and must still find the user, host
        // and port from the profile rather than config-user and port 2999 from the configuration.
        const Settings settings = resolved(list);
        ASSERT_FALSE(settings.empty()) << "ssh -G refused the list";
        EXPECT_EQ(settings.at("user"), "deploy");
        EXPECT_EQ(settings.at("hostname"), "db-01.example.test");
        EXPECT_EQ(settings.at("port"), "2222");
    }
}
