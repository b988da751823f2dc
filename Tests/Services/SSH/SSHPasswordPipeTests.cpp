// Test labels: sftp
// The askpass pipe on disk, and its script run by the real /bin/sh as ssh runs it: the prompt as the only
// argument, the answer read from standard output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SSH/SSHPasswordPipe.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using namespace std::chrono_literals;

namespace {

// A default-constructed value is also what runScript returns when the pipe or the spawn fails:
// status -1, no output, timedOut false. Tests that expect a refusal therefore compare the status
// with exactly 1, so a script that never started cannot pass for one that refused.
struct ScriptRun {
    int status = -1; // exit status; -1 when it did not exit on its own within the limit
    std::string output;
    bool timedOut = false;
};

// Runs the script as ssh would: `script PROMPT`, with exactly `environment`, standard input and error on the
// null device. A run that is still going after 30 seconds is killed and reported as timed out.
ScriptRun runScript(const std::string& script, const std::optional<std::string>& prompt,
                    const std::map<std::string, std::string>& environment = {{"PATH", "/usr/bin:/bin"}})
{
    ScriptRun run;
    int out[2];
    // Both ends are close-on-exec, so the script keeps only the copy on descriptor 1: dup2 does
    // not carry the flag over to the new descriptor.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    // The actions run in the child, in the order they are added, before the script is executed.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {script};
    // Without a prompt the script gets no argument at all, which is not the same as an empty one.
    if (prompt) argv.push_back(*prompt);
    // The pointers are taken only once argv is complete. A later push_back could move the strings,
    // and short ones hold their text inside the object, so earlier pointers would dangle.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    // Same two steps as for the arguments: first the NAME=value strings, then pointers into them,
    // closed by a null pointer.
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes the path as it stands, so the PATH in `environment` plays no part in
    // finding the script. It returns an error number instead of setting errno.
    const int spawned = ::posix_spawn(&pid, script.c_str(), &actions, nullptr, args.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now. Were it still open, the read below would never see
    // the end of the output, and every run would last until the deadline.
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    // One deadline covers the whole run rather than each read, and the steady clock keeps it
    // independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    char buffer[4096];
    while (true) {
        // Worked out anew each round: 12 seconds into the run, poll may wait 18,000 ms at most.
        // Less than a millisecond left rounds down to zero and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd readable{out[0], POLLIN, 0};
        // Zero means the time ran out and a negative result may be an interrupting signal. Both go
        // back to the deadline check, which decides whether to go on.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        // Zero is the end of the output, reached when no process holds the write end any more. The
        // exit status is not known yet; waitpid below collects it.
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // Repeated when a signal interrupts it. A killed script is collected here too, so no zombie is
    // left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A script ended by a signal has no exit status and keeps the -1.
    if (!run.timedOut && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// Uses lstat, so a symbolic link is reported as a link and fails the checks for folder, FIFO or
// regular file. If the call fails, the zeroed struct gives mode 0, which passes none of them.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// GoogleTest builds a new fixture for each test, so no test sees another's scratch folder. The
// login and host given to the pipe are also the ones the two prompt builders use, which keeps
// prompt and script in step.
class PasswordPipe : public ::testing::Test {
protected:
    // Names the parent folder explicitly, so the runtime-folder default is not involved. ASSERT
    // macros cannot be used in a function that returns a value, so a failure is recorded with
    // ADD_FAILURE and null is returned; callers stop on it with ASSERT_TRUE.
    std::unique_ptr<SSHPasswordPipe> make(std::string_view password, const std::string& parent)
    {
        auto pipe = SSHPasswordPipe::create(byteView(password), login, host, {parent});
        if (!pipe) {
            ADD_FAILURE() << pipe.error().localizedDescription();
            return nullptr;
        }
        return std::move(pipe.value());
    }

    std::string passwordPrompt() const { return login + "@" + host + "'s password: "; }
    std::string keyboardPrompt() const { return "(" + login + "@" + host + ") Password: "; }

    TestSupport::TemporaryDirectory scratch;
    const std::string login = "alice";
    const std::string host = "files.example.net";
};

} // namespace

TEST_F(PasswordPipe, RefusesPasswordsItCannotHandOverBeforeCreatingAnything)
{
    const struct {
        std::string password;
        bool accepted;
    } cases[] = {
        {"line\nbreak", false},
        {"carriage\rreturn", false},
        {"\n", false},
        {std::string(8192, 'p'), true},
        {std::string(8193, 'p'), false},
        // 2,730 three-byte characters and two bytes: 8,192 bytes of UTF-8.
        {[] {
             std::string text;
             for (int i = 0; i < 2730; ++i) text += "密";
             return text + "ab";
         }(),
         true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.size());
        // The pipe lives for one round only, so an accepted one is gone before the next case. The
        // emptiness check for 8,193 bytes relies on this, as the 8,192-byte pipe was made in the
        // same scratch folder just before.
        auto pipe = SSHPasswordPipe::create(byteView(c.password), login, host, {scratch.path()});
        EXPECT_EQ(pipe.ok(), c.accepted);
        if (!pipe) {
            // The reason is a variant: get_if gives null when it holds another kind of error, and
            // the ASSERT stops before the null is used.
            const auto* error = std::get_if<SFTPConnectionError>(&pipe.error().reason);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind(), SFTPConnectionError::Kind::unsupportedPassword);
            EXPECT_EQ(pipe.error().localizedDescription(), "目前無法將包含換行或過長的密碼安全交給 OpenSSH。");
            EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
        }
    }
}

TEST_F(PasswordPipe, PrivateFolderFifoAndScriptAndTheChildEnvironment)
{
    auto pipe = make("hunter2", scratch.path());
    ASSERT_TRUE(pipe);
    const std::string name = std::filesystem::path(pipe->directoryPath()).filename();
    EXPECT_EQ(std::filesystem::path(pipe->directoryPath()).parent_path(), scratch.path());
    // 13 is the length of "Corvane-SFTP-"; 36 is a UUID in text form, 32 hex digits and 4 hyphens.
    ASSERT_EQ(name.size(), 13u + 36u);
    EXPECT_EQ(name.substr(0, 13), "Corvane-SFTP-");
    EXPECT_TRUE(UUID::parse(name.substr(13)).has_value()) << name;
    // None of the letters a to f may occur, so the hex digits must be written in upper case.
    EXPECT_EQ(name.substr(13).find_first_of("abcdef"), std::string::npos) << name;
    EXPECT_EQ(pipe->fifoPath(), pipe->directoryPath() + "/credential");
    EXPECT_EQ(pipe->askPassPath(), pipe->directoryPath() + "/askpass");

    EXPECT_TRUE(S_ISDIR(modeOf(pipe->directoryPath())));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with
    // 0700 also says that none of those is set.
    EXPECT_EQ(modeOf(pipe->directoryPath()) & 07777, 0700u);
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe->fifoPath())));
    EXPECT_EQ(modeOf(pipe->fifoPath()) & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(modeOf(pipe->askPassPath())));
    EXPECT_EQ(modeOf(pipe->askPassPath()) & 07777, 0700u);
    EXPECT_GE(pipe->fileDescriptor(), 0);
    // Close-on-exec keeps programs started by this process from inheriting an open end of the
    // FIFO.
    EXPECT_EQ(::fcntl(pipe->fileDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    const auto environment = pipe->environment();
    const std::map<std::string, std::string> expected = {
        {"SSH_ASKPASS", pipe->askPassPath()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", "corvane:0"}};
    // The whole map is compared, so an extra variable fails as well. "force" makes ssh use the
    // askpass program even when it has a terminal; versions that do not know that variable want
    // DISPLAY to be set.
    EXPECT_EQ(environment, expected);
    std::map<std::string, std::string> child = {{"PATH", "/usr/bin"}, {"DISPLAY", ":0"}};
    pipe->addTo(child);
    EXPECT_EQ(child.at("DISPLAY"), "corvane:0");
    EXPECT_EQ(child.at("PATH"), "/usr/bin");
    // Two entries before, three added, and DISPLAY in both: 2 + 3 - 1 = 4.
    EXPECT_EQ(child.size(), 4u);

    // The password is nowhere but in the FIFO.
    std::string script;
    {
        std::FILE* file = std::fopen(pipe->askPassPath().c_str(), "r");
        ASSERT_NE(file, nullptr);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) script.append(buffer, n);
        std::fclose(file);
    }
    // Searching backwards from position 0 can only match at the very start, so this is a "begins
    // with" check.
    EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(script.find("hunter2"), std::string::npos);
}

TEST_F(PasswordPipe, AnswersTheLoginsPasswordPromptOnceAndNothingAfter)
{
    for (const bool keyboardInteractive : {false, true}) {
        SCOPED_TRACE(keyboardInteractive);
        // Made inside the loop because one answer uses a pipe up. The password holds a backslash,
        // quotes, a variable and a command substitution; if the script let the shell expand or
        // unescape it, the output would differ from the text below.
        auto pipe = make("correct horse \\ 'battery' $HOME `id`", scratch.path());
        ASSERT_TRUE(pipe);
        const std::string prompt = keyboardInteractive ? keyboardPrompt() : passwordPrompt();

        const ScriptRun first = runScript(pipe->askPassPath(), prompt);
        EXPECT_FALSE(first.timedOut);
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(first.output, "correct horse \\ 'battery' $HOME `id`\n");
        // symlink_status does not follow links, so even a dangling link left under either name
        // would fail the test.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pipe->fifoPath())));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pipe->fifoPath() + ".claimed")));

        // Either prompt again, as ssh asks after a refused password: no answer, and no wait.
        for (const auto& again : {passwordPrompt(), keyboardPrompt()}) {
            // A script that waited on the missing FIFO would be killed after 30 seconds and show
            // up as timedOut instead of status 1.
            const ScriptRun later = runScript(pipe->askPassPath(), again);
            EXPECT_FALSE(later.timedOut);
            EXPECT_EQ(later.status, 1);
            EXPECT_EQ(later.output, "");
        }
    }
}

TEST_F(PasswordPipe, EveryOtherPromptExitsOneWithoutOutputAndLeavesThePasswordInPlace)
{
    auto pipe = make("s3cret", scratch.path());
    ASSERT_TRUE(pipe);
    const std::map<std::string, std::string> plain = {{"PATH", "/usr/bin:/bin"}};
    // Each case carries its own environment because the last two are refused for
    // SSH_ASKPASS_PROMPT alone: their prompt is the right one. The notice has the variable set but
    // empty, so being set is enough, whatever the value.
    const struct {
        const char* what;
        std::optional<std::string> prompt;
        std::map<std::string, std::string> environment;
    } refused[] = {
        {"host-key question",
         "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\nED25519 key "
         "fingerprint is SHA256:abc.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? ",
         plain},
        {"nested ssh for another account", "(other@jump.example.net) Password: ", plain},
        {"another login on this host", "bob@files.example.net's password: ", plain},
        {"this login on another host", "alice@files.example.org's password: ", plain},
        {"a one-time code", "(alice@files.example.net) Verification code: ", plain},
        {"a key passphrase", "Enter passphrase for key '/home/alice/.ssh/id_ed25519': ", plain},
        {"the prompt with more after it", "alice@files.example.net's password: x", plain},
        {"the prompt with something before it", "xalice@files.example.net's password: ", plain},
        {"a pattern character in the login", "*@files.example.net's password: ", plain},
        {"no prompt at all", std::nullopt, plain},
        {"a confirmation", "alice@files.example.net's password: ",
         {{"PATH", "/usr/bin:/bin"}, {"SSH_ASKPASS_PROMPT", "confirm"}}},
        {"a notice", "alice@files.example.net's password: ", {{"PATH", "/usr/bin:/bin"}, {"SSH_ASKPASS_PROMPT", ""}}},
    };
    // One pipe serves all the cases. Each must leave the FIFO in place, and the right prompt after
    // the loop must still get the password, which shows that no refusal used it up.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const ScriptRun run = runScript(pipe->askPassPath(), c.prompt, c.environment);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(pipe->fifoPath())));
    }
    // The script names its helpers by absolute path: no PATH is needed.
    const ScriptRun answered = runScript(pipe->askPassPath(), passwordPrompt(), {});
    EXPECT_EQ(answered.status, 0);
    EXPECT_EQ(answered.output, "s3cret\n");
}

TEST_F(PasswordPipe, TheHostMatchesLowerCasedAsSshShowsIt)
{
    // Calls create directly, as make would pass the fixture's lower-case login and host.
    auto pipe = SSHPasswordPipe::create(byteView("pw"), "Alice", "Files.EXAMPLE.net", {scratch.path()});
    ASSERT_TRUE(pipe.ok());
    // The login keeps its case, so "alice" is refused for "Alice"; the next line has the right
    // login but the host in its original case. Both refusals come before the right prompt, since
    // the password is given only once.
    EXPECT_EQ(runScript((*pipe)->askPassPath(), "alice@files.example.net's password: ").status, 1);
    EXPECT_EQ(runScript((*pipe)->askPassPath(), "Alice@Files.EXAMPLE.net's password: ").status, 1);
    const ScriptRun run = runScript((*pipe)->askPassPath(), "Alice@files.example.net's password: ");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "pw\n");
}

TEST_F(PasswordPipe, AFolderPathWithQuotesStillNamesTheFifo)
{
    // Blanks, both kinds of quotes and two command substitutions in one name. Put into the script
    // unquoted or in double quotes, it would be expanded by the shell and no longer name the FIFO.
    const std::string parent = scratch.file("it's a \"dir\" $(id) `x`");
    ASSERT_TRUE(std::filesystem::create_directory(parent));
    auto pipe = make("pass'word", parent);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(std::filesystem::path(pipe->directoryPath()).parent_path(), parent);
    const ScriptRun run = runScript(pipe->askPassPath(), passwordPrompt());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "pass'word\n");
    // Within single quotes a quote is written by closing them, adding an escaped quote and opening
    // them again: /a'b becomes '/a'\''b'. The C++ literal doubles the backslash.
    EXPECT_NE(SSHPasswordPipe::scriptText("/a'b/credential", login, host).find("'/a'\\''b/credential'"),
              std::string::npos);
}

TEST_F(PasswordPipe, CleanupRemovesEverythingOnceAndTheScriptThenNeverWaits)
{
    auto pipe = make("s3cret", scratch.path());
    ASSERT_TRUE(pipe);
    const std::string folder = pipe->directoryPath();
    // The copy lies outside the pipe's folder, so it outlives cleanup while still naming the old
    // FIFO. It stands for a script that ssh starts when the pipe is already gone.
    const std::string script = scratch.file("kept-askpass");
    std::filesystem::copy_file(pipe->askPassPath(), script);

    pipe->cleanup();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(pipe->fileDescriptor(), -1);
    // The second call must change nothing: the folder stays absent and the descriptor stays -1.
    pipe->cleanup();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(pipe->fileDescriptor(), -1);

    const ScriptRun run = runScript(script, passwordPrompt());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");

    // Dropping a pipe cleans up too.
    std::string dropped;
    {
        // The inner block ends this pipe's life without a call to cleanup, so the check after it
        // depends on the destructor alone.
        auto other = make("s3cret", scratch.path());
        ASSERT_TRUE(other);
        dropped = other->directoryPath();
        EXPECT_TRUE(std::filesystem::exists(dropped));
    }
    EXPECT_FALSE(std::filesystem::exists(dropped));
}

TEST_F(PasswordPipe, FailuresAfterTheFolderWasMadeLeaveNothingBehind)
{
    // A parent that does not exist: the folder is made without parents, so nothing is made.
    auto missing = SSHPasswordPipe::create(byteView("pw"), login, host, {scratch.file("absent/deeper")});
    ASSERT_FALSE(missing.ok());
    // A file-system failure arrives as a FileError, another alternative of the same variant that
    // holds SFTPConnectionError for refused passwords.
    const auto* error = std::get_if<FileError>(&missing.error().reason);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, FileError::Kind::notFound);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("absent")));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(PasswordPipe, TheRuntimeFolderIsTheDefaultAndItsAbsenceIsAClearError)
{
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string, since the pointer from getenv may not survive the setenv calls below.
    // An empty optional means the variable was not set, which differs from set but empty.
    const std::optional<std::string> runtimeBefore = savedRuntime ? std::optional<std::string>(savedRuntime) : std::nullopt;
    const char* savedTemporary = std::getenv("TMPDIR");
    const std::optional<std::string> temporaryBefore =
        savedTemporary ? std::optional<std::string>(savedTemporary) : std::nullopt;
    // The environment belongs to the whole process, so later tests would see the changed values.
    // It only writes back the saved copies, so calling it twice, as the root-only branch leads to,
    // does no harm.
    auto restore = [&] {
        if (runtimeBefore) ::setenv("XDG_RUNTIME_DIR", runtimeBefore->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        if (temporaryBefore) ::setenv("TMPDIR", temporaryBefore->c_str(), 1);
        else ::unsetenv("TMPDIR");
    };

    const std::string runtime = scratch.file("runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    {
        // No parent list is passed, which is what makes create choose the runtime folder.
        auto pipe = SSHPasswordPipe::create(byteView("pw"), login, host);
        ASSERT_TRUE(pipe.ok()) << pipe.error().localizedDescription();
        EXPECT_EQ(std::filesystem::path((*pipe)->directoryPath()).parent_path(), runtime);
    }

    // A runtime folder that belongs to someone else is refused by Qt, and so is its fallback under TMPDIR.
    if (::geteuid() == 0) {
        // Giving a folder to another user takes root, hence the condition around this part. The id
        // 65534 only has to differ from the caller's 0.
        const std::string foreign = scratch.file("foreign");
        const std::string temporary = scratch.file("tmp");
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
        // Qt falls back to a folder named "runtime-" plus the user name in the temporary folder,
        // so for root it is this one. It must be foreign too, or the fallback would succeed.
        const std::string fallback = temporary + "/runtime-root";
        ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        ::setenv("XDG_RUNTIME_DIR", foreign.c_str(), 1);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        auto refused = SSHPasswordPipe::create(byteView("pw"), login, host);
        // Restored before the checks, because a failing ASSERT returns from the test at once.
        restore();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().localizedDescription(),
                  "無法使用私人暫存資料夾「$XDG_RUNTIME_DIR」：檔案或資料夾不存在。");
        // Both foreign folders must still be empty: the refusal comes before anything is written
        // into them.
        EXPECT_TRUE(std::filesystem::is_empty(foreign));
        EXPECT_TRUE(std::filesystem::is_empty(fallback));
    }
    restore();
}
