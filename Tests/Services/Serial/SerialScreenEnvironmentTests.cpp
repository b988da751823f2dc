// Test labels: ssh
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <QByteArray>
#include <QtGlobal>

#include "Kelvary/Services/Serial/SerialScreenEnvironment.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

// The tests call prepare with temporary runtime and home folders and inspect what it leaves on
// disk: a corvane folder holding the socket folder and a generated screenrc. That screenrc is the
// header, then a source line if the home folder has a .screenrc file, then "autodetach off", which
// comes last so that it overrides the user's choice. File text and permission bits are compared
// exactly. Paths that cannot be used have to come back as a configurationFailed error.
std::string contents(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// lstat looks at a link itself, not at its target. A missing path gives 0, which matches none of
// the modes expected here.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // Drops the file type and keeps the permission bits: 040700 becomes 0700.
    return info.st_mode & 07777;
}

const std::string header = "# Written by Corvane for its serial sessions: your own settings, then screen ends with the\n"
                           "# pane instead of detaching and keeping the serial device open.\n";

} // namespace

TEST(SerialScreenEnvironment, MakesAPrivateSocketFolderAndAScreenrcThatEndsWithItsTerminal)
{
    TestSupport::TemporaryDirectory runtime;
    TestSupport::TemporaryDirectory home;
    // With no umask the modes seen are the ones prepare asks for; under 077 even a folder made
    // with 0777 would come out as 0700 and hide the mistake. The mask belongs to the whole
    // process, so it is put back before an ASSERT can return.
    const mode_t previous = ::umask(0);
    auto environment = SerialScreenEnvironment::prepare(runtime.path(), home.path());
    ::umask(previous);
    ASSERT_TRUE(environment) << environment.error().localizedDescription();

    const std::string folder = runtime.file("corvane");
    EXPECT_EQ(environment->socketDirectory, folder + "/screen");
    EXPECT_EQ(environment->screenrcPath, folder + "/screenrc");
    // screen itself reads these two variables to find its socket folder and its settings.
    EXPECT_EQ(environment->variables(),
              (std::vector<std::string>{"SCREENDIR=" + folder + "/screen", "SCREENRC=" + folder + "/screenrc"}));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(environment->socketDirectory), 0700u);
    EXPECT_EQ(modeOf(environment->screenrcPath), 0600u);
    EXPECT_EQ(contents(environment->screenrcPath), header + "autodetach off\n");
}

TEST(SerialScreenEnvironment, TheUsersScreenrcIsReadFirstWhenItExists)
{
    TestSupport::TemporaryDirectory runtime;
    TestSupport::TemporaryDirectory parent;
    // Holds what quoting has to survive: a single quote, double quotes, a dollar sign, a
    // backslash, spaces and a non-ASCII letter.
    const std::string home = parent.file("it's \"$HOME\" \\ é");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    std::ofstream(home + "/.screenrc") << "autodetach on\n";

    auto environment = SerialScreenEnvironment::prepare(runtime.path(), home);
    ASSERT_TRUE(environment);
    // Inside single quotes only the single quote needs care: it is closed, escaped and opened
    // again, so "it's" becomes it'\''s. $HOME and the backslash stay literal.
    EXPECT_EQ(contents(environment->screenrcPath),
              header + "source '" + parent.path() + "/it'\\''s \"$HOME\" \\ é/.screenrc'\nautodetach off\n");

    // Written afresh each time: the user's file went away meanwhile.
    ::unlink((home + "/.screenrc").c_str());
    environment = SerialScreenEnvironment::prepare(runtime.path(), home);
    ASSERT_TRUE(environment);
    EXPECT_EQ(contents(environment->screenrcPath), header + "autodetach off\n");

    // A folder in its place is not a screenrc to read.
    ::mkdir((home + "/.screenrc").c_str(), 0700);
    environment = SerialScreenEnvironment::prepare(runtime.path(), home);
    ASSERT_TRUE(environment);
    EXPECT_EQ(contents(environment->screenrcPath), header + "autodetach off\n");
}

TEST(SerialScreenEnvironment, ExistingFoldersAreTightenedAndForeignOnesRefused)
{
    TestSupport::TemporaryDirectory runtime;
    TestSupport::TemporaryDirectory home;
    const std::string folder = runtime.file("corvane");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask, 0777 under 022 giving 0755, so the chmod below sets the
    // loose mode for certain.
    ASSERT_EQ(::mkdir((folder + "/screen").c_str(), 0777), 0);
    ::chmod((folder + "/screen").c_str(), 0777);
    auto environment = SerialScreenEnvironment::prepare(runtime.path(), home.path());
    ASSERT_TRUE(environment);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/screen"), 0700u);

    // A link in the socket folder's place could lead screen anywhere.
    TestSupport::TemporaryDirectory elsewhere;
    // rmdir removes only an empty folder, so this also shows that prepare put nothing into the
    // socket folder.
    ASSERT_EQ(::rmdir((folder + "/screen").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (folder + "/screen").c_str()), 0);
    environment = SerialScreenEnvironment::prepare(runtime.path(), home.path());
    // The link leads to a real folder of the same user and is refused all the same; the error
    // names the path in the way.
    ASSERT_FALSE(environment);
    EXPECT_EQ(environment.error().kind(), SerialConfigurationError::Kind::configurationFailed);
    EXPECT_NE(environment.error().detail().find(folder + "/screen"), std::string::npos);

    // A file where the folder belongs.
    TestSupport::TemporaryDirectory other;
    std::ofstream(other.file("corvane")) << "";
    // Here the outer folder's name is taken, so the failure comes a level higher than with the
    // link.
    environment = SerialScreenEnvironment::prepare(other.path(), home.path());
    ASSERT_FALSE(environment);
    EXPECT_EQ(environment.error().kind(), SerialConfigurationError::Kind::configurationFailed);
}

TEST(SerialScreenEnvironment, APathWithALineBreakCannotBeSourced)
{
    // A command in a screenrc ends with its line, so a path with a break would be torn in two.
    // Both \n and \r yield no text at all, whereas nullopt means there is no user file and gives
    // the plain text.
    EXPECT_FALSE(SerialScreenEnvironment::screenrcText(std::string("/home/a\nb/.screenrc")));
    EXPECT_FALSE(SerialScreenEnvironment::screenrcText(std::string("/home/a\rb/.screenrc")));
    EXPECT_EQ(SerialScreenEnvironment::screenrcText(std::nullopt), header + "autodetach off\n");

    TestSupport::TemporaryDirectory runtime;
    TestSupport::TemporaryDirectory parent;
    const std::string home = parent.file("line\nbreak");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    // Without this file no source line would be written and the line break in the path would not
    // matter.
    std::ofstream(home + "/.screenrc") << "";
    auto environment = SerialScreenEnvironment::prepare(runtime.path(), home);
    ASSERT_FALSE(environment);
    EXPECT_EQ(environment.error().kind(), SerialConfigurationError::Kind::configurationFailed);
}

TEST(SerialScreenEnvironment, ByDefaultUsesTheRuntimeFolderAndHomeOfTheEnvironment)
{
    TestSupport::TemporaryDirectory runtime;
    TestSupport::TemporaryDirectory home;
    std::ofstream(home.file(".screenrc")) << "";
    // The variables are process-wide, so they are saved here and restored right after the call,
    // before an ASSERT can leave the test.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path()));
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    // Without arguments prepare takes the two folders from XDG_RUNTIME_DIR and HOME, so it has to
    // run while they point at the temporary ones.
    auto environment = SerialScreenEnvironment::prepare();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("HOME", savedHome);

    ASSERT_TRUE(environment) << environment.error().localizedDescription();
    EXPECT_EQ(environment->socketDirectory, runtime.file("corvane/screen"));
    EXPECT_EQ(contents(environment->screenrcPath),
              header + "source '" + home.file(".screenrc") + "'\nautodetach off\n");
}
