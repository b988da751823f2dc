// Test labels: app
// What `cmake --install` puts in place, in a prefix of the test's own: the executable, the desktop entry, the
// icons, the AppStream metainfo and the manual page, each checked by the desktop's own validator, and the
// installed executable started without any display with --help, --version, an unknown option and an
// argument it does not take. Beside it, the command line's reading of Qt's own options.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Kelvary/AppCommandLine.h"
#include "Support/TemporaryDirectory.h"

using Kelvary::AppCommandLine;
using TestSupport::readFile;
using TestSupport::runCommand;
namespace fs = std::filesystem;

namespace {

// The id is both the base name of the installed desktop entry, icons and metainfo and the value of
// the entry's Icon line, so changing it here means changing all of those in the installation too.
constexpr const char* desktopID = "io.github.corvane.Corvane";

// The status stays -1 unless the child was started and exited by itself, so a run that never got
// going can't pass for one that succeeded.
struct Finished {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs `argv` with exactly `environment`, collecting both outputs; the exit status, -1 on a signal.
Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    Finished finished;
    int out[2];
    int err[2];
    // Close-on-exec keeps these four descriptors out of the started program; the copies that
    // adddup2 makes on 1 and 2 don't carry the flag and survive.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return finished;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once instead of waiting on the terminal
    // of whoever runs the tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // These arrays borrow the callers' strings, which outlive the spawn; posix_spawn wants
    // non-const pointers and a null pointer at the end of each array.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // Unlike posix_spawnp this doesn't search PATH, so argv[0] has to be a path, and argv must not
    // be empty. Failure comes back as the return value.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The write ends closed next must go before the reading loop: while the parent still held
    // them, the pipes would never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << argv[0];
        ::close(out[0]);
        ::close(err[0]);
        return finished;
    }
    // Both pipes are watched together. Reading one to its end first could leave the child stuck
    // writing to the other once that pipe is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&finished.output, &finished.errors};
    int open = 2;
    // The 60 seconds limit one silence, not the whole run, since each wait starts the time anew.
    while (open > 0 && ::poll(fds, 2, 60'000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A nonzero revents may also be a hang-up, which poll reports without being asked; the
            // read below then returns 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // Whatever doesn't fit the buffer stays in the pipe and poll reports it again: 10000
            // bytes need at least three reads, 4096, 4096 and 1808.
            if (got > 0) {
                sinks[i]->append(buffer, std::size_t(got));
                continue;
            }
            ::close(fds[i].fd);
            // A negative descriptor is ignored by poll and also keeps the loop below from closing
            // this pipe twice.
            fds[i].fd = -1;
            --open;
        }
    }
    // Something is still open here only when poll timed out or failed.
    for (const auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw status is encoded, so an exit code of 2 is readable only through WEXITSTATUS, and
    // only after WIFEXITED holds.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

// The width and height a PNG's header gives.
std::pair<int, int> pngSize(const std::string& bytes)
{
    // The first 24 bytes are an 8-byte signature, the chunk's length and type, then width and
    // height, 4 bytes each. Anything else gives {0, 0}, which matches none of the sizes the test
    // expects.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    // The numbers are stored highest byte first: 00 00 01 00 is 256. Without the unsigned cast a
    // byte of 0x80 or more could turn negative and spoil the higher bits.
    const auto word = [&](std::size_t at) {
        return int((unsigned char)bytes[at]) << 24 | int((unsigned char)bytes[at + 1]) << 16 |
               int((unsigned char)bytes[at + 2]) << 8 | int((unsigned char)bytes[at + 3]);
    };
    return {word(16), word(20)};
}

// The lines of `text` that are not `allowed` ones.
std::vector<std::string> linesExcept(const std::string& text, const std::regex& allowed)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // For a last line without a newline find gives npos, and min turns that into the end of
        // the text; start then lands past the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        // The search matches anywhere in the line, so the pattern ": hint: " drops a line whatever
        // file name stands before it.
        if (!line.empty() && !std::regex_search(line, allowed)) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A desktop user's environment with no display at all; the sanitizers' settings pass through.
std::vector<std::string> environmentWithoutDisplay(const std::string& home)
{
    // The child gets this list and nothing inherited, hence no DISPLAY or WAYLAND_DISPLAY. The XDG
    // folders lie under `home`, away from the real user's data.
    std::vector<std::string> environment = {"HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                            "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
                                            "XDG_RUNTIME_DIR=" + home};
    for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // An unset variable is left out rather than passed on as empty.
        if (const char* value = std::getenv(inherited)) environment.push_back(std::string(inherited) + "=" + value);
    }
    return environment;
}

// One installation for the whole program, made by the first test that needs it.
class InstalledCorvane : public ::testing::Test {
protected:
    // GoogleTest calls this once before the suite's first test, which is why the state it fills is
    // static.
    static void SetUpTestSuite()
    {
        folder = new TestSupport::TemporaryDirectory;
        // The folder is resolved before the suffix is added because canonical needs an existing
        // path, and the prefix isn't there until the installation makes it.
        prefix = fs::canonical(folder->path()).string() + "/prefix";
        installation = new Finished(run({CORVANE_CMAKE_COMMAND, "--install", CORVANE_BUILD_DIR, "--prefix", prefix},
                                        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}));
    }
    static void TearDownTestSuite()
    {
        delete installation;
        delete folder;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so a failed installation shows its own
        // output instead of a row of missing files.
        ASSERT_EQ(installation->status, 0) << installation->output << installation->errors;
    }

    static std::string installed(const std::string& path) { return prefix + "/" + path; }

    Finished corvane(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {installed("bin/corvane")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The home folder is the same for all starts in this suite, so whatever one start writes
        // there, the next one finds.
        return run(argv, environmentWithoutDisplay(folder->path()));
    }

    static TestSupport::TemporaryDirectory* folder;
    static std::string prefix;
    static Finished* installation;
};

TestSupport::TemporaryDirectory* InstalledCorvane::folder = nullptr;
std::string InstalledCorvane::prefix;
Finished* InstalledCorvane::installation = nullptr;

} // namespace

TEST_F(InstalledCorvane, PutsTheDesktopFilesInPlaceAndEachPassesItsValidator)
{
    const std::string id = desktopID;
    const std::vector<std::string> files = {
        "bin/corvane", "share/applications/" + id + ".desktop", "share/icons/hicolor/scalable/apps/" + id + ".svg",
        "share/metainfo/" + id + ".metainfo.xml", "share/man/man1/corvane.1.gz", "share/doc/corvane/copyright",
        "share/doc/corvane/changelog.gz", "share/doc/corvane/firebase-sync.md",
        "share/polkit-1/actions/tw.local.Kelvary.policy", "etc/pam.d/corvane"};
    for (const std::string& path : files) {
        EXPECT_TRUE(fs::is_regular_file(installed(path))) << path;
    }
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const std::string png = installed("share/icons/hicolor/" + size + "/apps/" + id + ".png");
        EXPECT_EQ(pngSize(readFile(png)), std::make_pair(side, side)) << png;
    }

    // The validators' own verdicts: no error and no warning (a hint or a pedantic note is neither).
    const auto entry = run({"/usr/bin/desktop-file-validate", installed("share/applications/" + id + ".desktop")},
                           {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    EXPECT_EQ(entry.status, 0) << entry.output << entry.errors;
    // Both outputs are checked beside the exit status, so a warning fails the test even if the
    // validator exits with 0.
    EXPECT_EQ(linesExcept(entry.output + entry.errors, std::regex(": hint: ")), std::vector<std::string>{});
    const auto metainfo = run({"/usr/bin/appstreamcli", "validate", "--no-net", "--no-color",
                               installed("share/metainfo/" + id + ".metainfo.xml")},
                              {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    EXPECT_EQ(metainfo.status, 0) << metainfo.output << metainfo.errors;
    EXPECT_EQ(metainfo.output.find("W: "), std::string::npos) << metainfo.output;
    EXPECT_EQ(metainfo.output.find("E: "), std::string::npos) << metainfo.output;
    // With -l, man formats the given file instead of looking up a page by name, and MANWIDTH fixes
    // the line width whatever the terminal. Formatting warnings go to the error output, which must
    // stay empty.
    const auto manual = run({"/usr/bin/man", "--warnings", "-l", installed("share/man/man1/corvane.1.gz")},
                            {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "MANWIDTH=80", "MAN_DISABLE_SECCOMP=1"});
    EXPECT_EQ(manual.status, 0) << manual.errors;
    EXPECT_EQ(manual.errors, "");
    for (const char* section : {"OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS", "CORVANE_CLOUD_CONFIG",
                                "ONDREL_RENDERER", "ONDREL_ATLAS_MAX", "ONDREL_PROFILE"}) {
        EXPECT_NE(manual.output.find(section), std::string::npos) << section;
    }

    // The entry starts the installed program under the icon of the same id.
    const std::string desktop = readFile(installed("share/applications/" + id + ".desktop"));
    // The newline in each string pins the end of the value: "Exec=corvane %U" would not match.
    for (const std::string& line :
         std::vector<std::string>{"Exec=corvane\n", "Icon=" + id + "\n", "Terminal=false\n", "StartupWMClass=Corvane\n"}) {
        EXPECT_NE(desktop.find(line), std::string::npos) << line;
    }
}

TEST_F(InstalledCorvane, AnswersHelpAndVersionWithoutADisplayAndRefusesWhatItDoesNotTake)
{
    const auto help = corvane({"--help"});
    EXPECT_EQ(help.status, 0) << help.errors;
    // Searching backwards from position 0 can match only at the start, so this tests how the text
    // begins.
    EXPECT_EQ(help.output.rfind("用法：corvane ", 0), 0u) << help.output;
    for (const char* named : {"--version", "CORVANE_CLOUD_CONFIG", "ONDREL_RENDERER", "ONDREL_ATLAS_MAX", "ONDREL_PROFILE"}) {
        EXPECT_NE(help.output.find(named), std::string::npos) << named;
    }
    EXPECT_EQ(corvane({"-h"}).output, help.output);

    // The version line is the settings window's, and the metainfo's release and the manual carry the same.
    const auto version = corvane({"--version"});
    EXPECT_EQ(version.status, 0) << version.errors;
    std::smatch parts;
    // The match has to cover the whole output, final newline included, so one extra line fails it.
    // It is an ASSERT because the parts are used below. Version 1.4 with build 210 makes the
    // release "1.4+210".
    ASSERT_TRUE(std::regex_match(version.output, parts,
                                 std::regex("Corvane ([0-9.]+) · Build ([^ ]+) · ([0-9]{4}-[0-9]{2}-[0-9]{2})\n")))
        << version.output;
    // A checkout without history has no build number ("未知"), and its release is the version alone.
    const std::string release = parts[2] == "未知" ? parts[1].str() : parts[1].str() + "+" + parts[2].str();
    const std::string metainfo = readFile(installed(std::string("share/metainfo/") + desktopID + ".metainfo.xml"));
    EXPECT_NE(metainfo.find("<release version=\"" + release + "\" date=\"" + parts[3].str() + "\"/>"), std::string::npos)
        << metainfo;
    // The first argument after the script becomes $0, so the path reaches the shell as data and
    // needs no escaping inside the script.
    const auto manual = run({"/bin/sh", "-c", "gzip -dc \"$0\" | head -n 3", installed("share/man/man1/corvane.1.gz")},
                            {"PATH=/usr/bin:/bin"});
    EXPECT_NE(manual.output.find(".TH CORVANE 1 \"" + parts[3].str() + "\" \"Corvane " + release + "\""), std::string::npos)
        << manual.output;
    EXPECT_EQ(corvane({"-V"}).output, version.output);

    // Each refusal is the first line of the error output. "--help" followed by "-x" shows that a
    // bad option wins over a request already read, and "--" is itself refused before "host" is.
    const struct {
        std::vector<std::string> arguments;
        const char* refusal;
    } refused[] = {
        {{"--bogus"}, "corvane：無法辨識的選項「--bogus」。\n"},
        {{"notes.txt"}, "corvane：不接受引數「notes.txt」。\n"},
        {{"--help", "-x"}, "corvane：無法辨識的選項「-x」。\n"},
        {{"-platform"}, "corvane：選項「-platform」需要一個值。\n"},
        {{"--", "host"}, "corvane：不接受引數「--」。\n"},
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.arguments.back());
        const auto answer = corvane(entry.arguments);
        EXPECT_EQ(answer.status, 2);
        EXPECT_EQ(answer.output, "");
        // The comparison is exact: the refusal, then the same usage text that the class linked
        // into this test returns, and nothing more.
        EXPECT_EQ(answer.errors, entry.refusal + AppCommandLine::usage());
    }
}

TEST(AppCommandLine, QtsOwnOptionsPassToQtAndTheFirstRequestWins)
{
    using Action = AppCommandLine::Action;
    // Options that take a value use up the next argument or, as "-style=Fusion" does, carry it
    // after the equals sign; "-platform=offscreen" is refused all the same. "-reverse" takes none,
    // so the "x" after it is a stray argument.
    const struct {
        std::vector<std::string> arguments;
        Action action;
    } cases[] = {
        {{}, Action::run},
        {{"-platform", "offscreen"}, Action::run},
        {{"--platform", "xcb", "-reverse", "-style=Fusion", "--stylesheet=a.qss"}, Action::run},
        {{"-qwindowgeometry", "800x600", "-name", "corvane-2", "-display", ":1"}, Action::run},
        {{"-platform", "offscreen", "--version"}, Action::version},
        {{"--version", "--help"}, Action::version},
        {{"-h", "-V"}, Action::help},
        {{"-style"}, Action::refuse},
        {{"-platform=offscreen"}, Action::refuse},
        {{"-"}, Action::refuse},
        {{""}, Action::refuse},
        {{"-reverse", "x"}, Action::refuse},
    };
    for (const auto& entry : cases) {
        std::string joined;
        // The brackets make an empty argument visible in a failure message, as "[]", and show
        // where one argument ends.
        for (const auto& argument : entry.arguments) joined += "[" + argument + "]";
        EXPECT_EQ(AppCommandLine::parse(entry.arguments).action, entry.action) << joined;
    }
}
