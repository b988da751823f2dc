// Test labels: sftp
// The ssh command line of an SFTP connection, checked by what the real ssh makes of it (`ssh -G` prints the
// options it would use): our options hold against a user's configuration, and the destination follows "--".

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPTestRoot.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

// The profile varies only in its authentication method, so the argument lists of two hosts can
// differ only by what that method adds. These tests open no connection, so the address, port and
// key path need not lead anywhere.
HostProfile hostWith(AuthenticationMethod method)
{
    HostProfile host;
    host.id = UUID::random();
    host.hostname = "127.0.0.1";
    host.port = 2222;
    host.authenticationMethod = method;
    if (method == AuthenticationMethod::privateKey) host.privateKeyPath = "/nonexistent/id_ed25519";
    return host;
}

// A failed build is recorded as a test failure but does not stop the test, because EXPECT lets it
// run on. The caller then gets an empty list.
std::vector<std::string> argumentsFor(const HostProfile& host, const std::string& username)
{
    SFTPTest::root();
    auto arguments = SFTPClient::sshArguments(host, username, std::string("/tmp/corvane-test.log"), std::nullopt);
    EXPECT_TRUE(arguments.ok()) << (arguments.ok() ? "" : arguments.error().localizedDescription());
    return arguments.ok() ? arguments.value() : std::vector<std::string>{};
}

// Standard output and error of ssh with these arguments.
std::string runSsh(const std::vector<std::string>& arguments)
{
    // The shell takes the ssh path as $0 and the arguments as "$@", so each one arrives unsplit
    // and unexpanded. The redirection matters because ssh writes its refusals to standard error,
    // and the last test searches for one.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/bin/ssh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return TestSupport::runCommand(argv).output;
}

// `ssh -G` of our list, with the destination handed over as the SFTP connection hands it, and a user
// configuration file that asks for everything our options rule out.
std::map<std::string, std::string> effectiveOptions(const std::vector<std::string>& arguments, const std::string& userConfig)
{
    // The last five elements are "-T", "-s", "--", the destination and "sftp". They are cut off so
    // that "-F" and "-G" land before the "--", where ssh still reads them as options.
    std::vector<std::string> oracle(arguments.begin(), arguments.end() - 5);
    oracle.insert(oracle.end(), {"-F", userConfig, "-G", "--", arguments[arguments.size() - 2]});
    std::istringstream lines(runSsh(oracle));
    std::map<std::string, std::string> options;
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        // Splitting at the first space turns "port 2222" into "port" and "2222", and a value with
        // spaces stays whole. For a name printed more than once, emplace keeps the first value.
        if (space != std::string::npos) options.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return options;
}

class SFTPCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a machine without ssh
        // reports a failure, not a skip.
        if (!TestSupport::executableExists("ssh")) FAIL() << "ssh is not installed (package openssh-client)";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before ssh reads it. ssh keeps the first value it obtains for an option, and
        // the command line comes before the file.
        std::ofstream(userConfig) << "Host *\n"
                                     "  ForwardAgent yes\n"
                                     "  ForwardX11 yes\n"
                                     "  StrictHostKeyChecking no\n"
                                     "  NumberOfPasswordPrompts 5\n"
                                     "  PermitLocalCommand yes\n"
                                     "  LocalCommand touch /tmp/corvane-should-not-exist\n"
                                     "  ClearAllForwardings no\n"
                                     "  LocalForward 127.0.0.1:9999 127.0.0.1:22\n"
                                     "  BatchMode no\n";
    }

    // Must stay declared above userConfig, whose initialiser calls it; members are initialised in
    // declaration order.
    TestSupport::TemporaryDirectory scratch;
    const std::string userConfig = scratch.file("config");
};

} // namespace

TEST_F(SFTPCommandLine, OurOptionsComeFirstAndTheDestinationFollowsTwoDashes)
{
    const auto arguments = argumentsFor(hostWith(AuthenticationMethod::password), "alice");
    ASSERT_GT(arguments.size(), 12u);
    const std::vector<std::string> head(arguments.begin(), arguments.begin() + 12);
    EXPECT_EQ(head, SFTPClient::leadingOptions());
    // The comparison above ties the command line to leadingOptions(), and this one pins its
    // contents, so a change to that list has to be repeated here.
    EXPECT_EQ(head, (std::vector<std::string>{"-o", "StrictHostKeyChecking=yes", "-o", "NumberOfPasswordPrompts=1", "-o",
                                              "ForwardAgent=no", "-o", "ForwardX11=no", "-o", "ClearAllForwardings=yes",
                                              "-o", "PermitLocalCommand=no"}));
    const std::vector<std::string> tail(arguments.end() - 5, arguments.end());
    // "-s" makes the final "sftp" a subsystem name. A tail of another length also means changing
    // the cut of five in effectiveOptions and in the last test.
    EXPECT_EQ(tail, (std::vector<std::string>{"-T", "-s", "--", "alice@127.0.0.1", "sftp"}));
    // The builder's own list sits in between, its verbose log included.
    EXPECT_EQ(arguments[12], "-p");
    EXPECT_EQ(arguments[13], "2222");
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "/tmp/corvane-test.log"), arguments.end());
    // Batch mode turns off password prompts, which a password host depends on.
    EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "BatchMode=yes"), arguments.end());
}

TEST_F(SFTPCommandLine, KeyAndAgentHostsRunInBatchMode)
{
    for (const auto method : {AuthenticationMethod::privateKey, AuthenticationMethod::sshAgent}) {
        const auto arguments = argumentsFor(hostWith(method), "alice");
        ASSERT_GT(arguments.size(), 7u);
        // Counted from the end, the pair sits directly before the five-element tail: in a list of
        // 20, "-o" is at 13, "BatchMode=yes" at 14 and "-T" at 15.
        EXPECT_EQ(arguments[arguments.size() - 7], "-o");
        EXPECT_EQ(arguments[arguments.size() - 6], "BatchMode=yes");
        EXPECT_EQ(arguments[arguments.size() - 5], "-T");
    }
}

TEST_F(SFTPCommandLine, SshKeepsOurValuesWhateverTheUsersConfigurationSays)
{
    const struct {
        AuthenticationMethod method;
        // The private key case contradicts the file's "BatchMode no"; the password case agrees
        // with it.
        const char* batchMode;
    } cases[] = {{AuthenticationMethod::password, "no"}, {AuthenticationMethod::privateKey, "yes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batchMode);
        const auto options = effectiveOptions(argumentsFor(hostWith(c.method), "alice"), userConfig);
        ASSERT_FALSE(options.empty());
        // ssh -G prints option names in lower case and shows StrictHostKeyChecking=yes as "true",
        // so these are its spellings, not ours.
        const std::map<std::string, std::string> expected = {
            {"user", "alice"},
            {"hostname", "127.0.0.1"},
            {"port", "2222"},
            {"stricthostkeychecking", "true"},
            {"numberofpasswordprompts", "1"},
            {"forwardagent", "no"},
            {"forwardx11", "no"},
            {"clearallforwardings", "yes"},
            {"permitlocalcommand", "no"},
            {"batchmode", c.batchMode},
        };
        for (const auto& [name, value] : expected) {
            // Stops the test with the missing name before at() could throw.
            ASSERT_TRUE(options.count(name)) << name;
            EXPECT_EQ(options.at(name), value) << name;
        }
    }
}

TEST_F(SFTPCommandLine, ALoginThatLooksLikeAnOptionNeverBecomesOne)
{
    // The builder refuses it before anything runs.
    SFTPTest::root();
    // Read as an option, "-Jx" would name a jump host.
    auto refused = SFTPClient::sshArguments(hostWith(AuthenticationMethod::password), "-Jx", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().as<SSHArgumentError>(), nullptr);
    EXPECT_EQ(refused.error().localizedDescription(), "使用者名稱格式不正確。");

    // And were one to get through, after "--" ssh reads it as a login and refuses it, never as a jump host.
    auto arguments = argumentsFor(hostWith(AuthenticationMethod::password), "alice");
    ASSERT_FALSE(arguments.empty());
    std::vector<std::string> oracle(arguments.begin(), arguments.end() - 5);
    oracle.insert(oracle.end(), {"-G", "--", "-Jx@127.0.0.1"});
    const std::string output = runSsh(oracle);
    EXPECT_NE(output.find("invalid characters"), std::string::npos) << output;
    // Had ssh taken the text as "-J", the -G output would list a proxyjump line.
    EXPECT_EQ(output.find("proxyjump"), std::string::npos) << output;
}
