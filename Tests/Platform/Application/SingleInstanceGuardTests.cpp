// Test labels: platform
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Kelvary/Platform/Application/SingleInstanceGuard.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::TemporaryDirectory;

// Checks that one guard at a time can hold a folder, using real lock files in temporary
// directories. The claim belongs to a guard object, so two guards in one process compete, while
// the holder may ask again and still succeed. The last test forks a child that holds the lock and
// is then killed, to show that a claim ends with its process.
TEST(SingleInstanceGuard, OneHolderPerFolder)
{
    TemporaryDirectory dir;
    QString folder = QString::fromStdString(dir.path());
    SingleInstanceGuard first(folder);
    SingleInstanceGuard second(folder);
    ASSERT_TRUE(first.tryAcquire());
    EXPECT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_EQ(second.holderProcessID(), static_cast<qint64>(::getpid()));

    TemporaryDirectory other;
    SingleInstanceGuard elsewhere(QString::fromStdString(other.path()));
    EXPECT_TRUE(elsewhere.tryAcquire());

    first.release();
    EXPECT_TRUE(second.tryAcquire());
}

TEST(SingleInstanceGuard, TheLockFileIsPrivateLikeEveryFileOfTheFolder)
{
    TemporaryDirectory dir;
    SingleInstanceGuard guard(QString::fromStdString(dir.path()));
    // Whatever the process's umask lets through.
    const mode_t previous = ::umask(022);
    // The file has to appear while the umask is 022. A file created with mode 0666 would then end
    // up as 0644, so the 0600 expected below must come from the guard and not from the
    // environment.
    const bool acquired = guard.tryAcquire();
    ::umask(previous);
    ASSERT_TRUE(acquired);
    struct stat status {};
    ASSERT_EQ(::stat(guard.lockFilePath().toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(SingleInstanceGuard, TakesOverFromADeadHolder)
{
    TemporaryDirectory dir;
    QString folder = QString::fromStdString(dir.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SingleInstanceGuard guard(folder);
        char result = guard.tryAcquire() ? 'y' : 'n';
        (void)!::write(ready[1], &result, 1);
        // The child stays here until SIGKILL, so neither release() nor a destructor runs on its
        // side.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char result = 0;
    // Blocks until the child has tried the lock, so the parent's attempt can't come first. With
    // the parent's write end closed, a child that dies early gives 0 bytes instead of a hang.
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(result, 'y');

    SingleInstanceGuard guard(folder);
    EXPECT_FALSE(guard.tryAcquire());
    EXPECT_EQ(guard.holderProcessID(), static_cast<qint64>(child));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(guard.tryAcquire());
}
