// Test labels: ui
// Files handed to the desktop's applications through the real gio, with the test's own XDG folders: the
// default application of a text file receives its path, and a chosen entry receives it too, with spaces,
// quotes and "$(…)" intact as one argument. gio's own message comes back when it cannot open something, and
// a relative path never reaches it. Addresses open only on the web or as documents of this computer.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Desktop/DesktopRecorderFixture.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"

#include <QUrl>

using namespace Kelvary;

namespace {

// Drives DesktopLauncher against a recorder that keeps what the started application was given.
// Calls that take a completion store its Result in an optional, and wait() runs the event loop
// until that optional is filled. The tests then compare the result with what the recorder saw, and
// forget() clears the record so that one round can't pass on the strength of an earlier one. The
// offscreen environment is registered here during static initialization, before main runs the
// tests.
const auto* const desktopLauncherViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class DesktopLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a machine without gio
        // gets this one message instead of a string of timeouts.
        if (!std::filesystem::exists(DesktopLauncher::defaultExecutable)) FAIL() << "gio is missing (package libglib2.0-bin)";
        // If the path ever went through a shell, the $(…) part would run and create a file named
        // pwned, which the first test looks for.
        file = desktop.base() + "/my notes 'draft' $(touch pwned).txt";
        std::ofstream(file) << "hello\n";
    }

    // Runs the event loop until the completion has come.
    Result<void, std::string> wait(std::optional<Result<void, std::string>>& outcome)
    {
        // On a timeout the expectation fails, but the function still has to return something;
        // value_or supplies a failed Result so that the caller doesn't read an empty optional.
        EXPECT_TRUE(UITest::waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(Result<void, std::string>(fail(std::string("no completion"))));
    }

    // Must be declared before launcher, whose initializer asks it for the environment.
    UITest::DesktopRecorder desktop;
    DesktopLauncher launcher{desktop.environment()};
    std::string file;
};

TEST_F(DesktopLauncherTest, DefaultApplicationAndChosenEntryReceiveThePathAsOneArgument)
{
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "gio launch" : "gio open");
        desktop.forget();
        std::optional<Result<void, std::string>> outcome;
        // The lambda writes to outcome by reference, so outcome has to outlive the call; wait()
        // below keeps the round open until the result is in.
        const auto completion = [&](Result<void, std::string> result) { outcome = result; };
        if (chosen) launcher.launch(desktop.entry(), file, completion);
        else launcher.open(file, completion);
        const auto result = wait(outcome);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
        // One element holding the entire path: splitting at the spaces would give several.
        EXPECT_EQ(desktop.recorded(), std::vector<std::string>{file});
        EXPECT_FALSE(std::filesystem::exists(desktop.base() + "/pwned"));
    }
}

TEST_F(DesktopLauncherTest, WithoutCompletionTheCallReturnsAndTheApplicationStillStarts)
{
    // There is no outcome to wait for here, so the record is the evidence that the application
    // ran.
    launcher.open(file);
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{file});
}

TEST_F(DesktopLauncherTest, FailuresCarryGioMessageAndRelativePathsNeverStartIt)
{
    // call starts one launch with the completion it is handed, and expected is a fragment to look
    // for in the error, not its full wording.
    struct Case {
        const char* name;
        std::function<void(DesktopLauncher::Completion)> call;
        const char* expected;
    };
    const std::string missing = desktop.base() + "/gone.txt";
    const std::string missingEntry = desktop.base() + "/none.desktop";
    // The last two paths are not absolute and must be refused with the path named in the message.
    // Handed on, "--help" would be read by gio as an option and not as a file.
    const Case cases[] = {
        {"missing file", [&](auto done) { launcher.open(missing, done); }, "No such file or directory"},
        {"missing entry", [&](auto done) { launcher.launch(missingEntry, file, done); }, "none.desktop"},
        {"relative path", [&](auto done) { launcher.open("notes.txt", done); }, "notes.txt"},
        {"option-like path", [&](auto done) { launcher.launch(desktop.entry(), "--help", done); }, "--help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Result<void, std::string>> outcome;
        c.call([&](Result<void, std::string> result) { outcome = result; });
        const auto result = wait(outcome);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
    }
    // One check covers all four cases: the record isn't cleared between them, so a start in any
    // round would show here.
    EXPECT_FALSE(desktop.wasStarted());
}

TEST_F(DesktopLauncherTest, AddressesOpenOnlyOnTheWebOrAsLocalDocuments)
{
    const std::string guide = desktop.base() + "/sync guide.txt";
    std::ofstream(guide) << "guide\n";
    std::optional<Result<void, std::string>> opened;
    // Encoding turns the space into %20, and the recorder must see the decoded path again. The
    // path begins with a slash, so the address has three slashes and an empty host.
    launcher.openURL("file://" + QUrl::fromLocalFile(QString::fromStdString(guide)).path(QUrl::FullyEncoded).toStdString(),
                     [&](Result<void, std::string> result) { opened = result; });
    const auto result = wait(opened);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{guide});

    desktop.forget();
    // Two addresses have a scheme that isn't allowed, "--help" has none, and "file:guide.txt" has
    // the right scheme but a relative path.
    for (const char* address : {"ftp://example.org/guide", "file:guide.txt", "javascript:alert(1)", "--help"}) {
        SCOPED_TRACE(address);
        std::optional<Result<void, std::string>> outcome;
        launcher.openURL(address, [&](Result<void, std::string> refused) { outcome = refused; });
        const auto refused = wait(outcome);
        ASSERT_FALSE(refused.ok());
        // The text is the launcher's own and is the same for each refused address.
        EXPECT_EQ(refused.error(), "只能開啟 http、https 或本機檔案網址。");
    }
    EXPECT_FALSE(desktop.wasStarted());
}

TEST_F(DesktopLauncherTest, AProgramThatCannotStartIsReported)
{
    // The second argument replaces the default gio path with a program that doesn't exist. The
    // failure to start must still arrive through the completion, or wait() would run into its
    // timeout.
    DesktopLauncher broken(desktop.environment(), desktop.base() + "/no-such-gio");
    std::optional<Result<void, std::string>> outcome;
    broken.open(file, [&](Result<void, std::string> result) { outcome = result; });
    const auto result = wait(outcome);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("no-such-gio"), std::string::npos) << result.error();
}

} // namespace
