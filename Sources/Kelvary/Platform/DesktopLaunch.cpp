/*
 * Starts programs detached from this process and shows files in the desktop's file manager.
 * startDetached does the spawning, with one detached thread per child that waits for it and
 * reports its status; launchEntry and the folder fallback of showItem go through it to run gio.
 * showItem first asks the file manager over D-Bus and opens the folder when that cannot be done or
 * fails.
 */
#include "Kelvary/Platform/DesktopLaunch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>
#include <QStringList>
#include <QUrl>

extern char** environ;

namespace Kelvary::DesktopLaunch {

namespace {

// Owns the file actions and attributes for one posix_spawnp call. Each is destroyed only if its
// init succeeded, and prepare has to return 0 before they are used.
class SpawnSetup {
public:
    SpawnSetup()
    {
        actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
        attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSetup()
    {
        if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
        if (attributesReady_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Every step returns 0 or its error.
    int prepare()
    {
        if (!actionsReady_ || !attributesReady_) return ENOMEM;
        for (int fd : {0, 1, 2}) {
            const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
            if (int error = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0)) return error;
        }
        // Added after the three opens, so 0 to 2 stay on /dev/null and every higher descriptor is
        // closed in the child.
        if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return error;
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        // Ignored signals and the blocked mask survive exec, so both are reset; otherwise the
        // program would start with this process's settings.
        if (int error = posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
        if (int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
        // Without these flags the two signal sets above have no effect. POSIX_SPAWN_SETSID gives
        // the child its own session, away from this one's terminal.
        return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                          POSIX_SPAWN_SETSIGMASK);
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actionsReady_ = false;
    bool attributesReady_ = false;
};

QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

} // namespace

// False means nothing was started and ended will not be called. Otherwise ended runs on the
// waiting thread, not on the caller's.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   std::function<void(int status)> ended)
{
    SpawnSetup setup;
    if (setup.prepare() != 0) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ) != 0) {
        return false;
    }
    // The child is ours to reap, and no one waits for it here.
    std::thread([pid, ended = std::move(ended)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!ended) return;
        // Exit code 3 is reported as 3, death by signal 9 as 128 + 9 = 137.
        ended(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }).detach();
    return true;
}

// The status handed to ended is that of the gio process.
bool launchEntry(const std::string& desktopEntry, const std::string& file, std::function<void(int status)> ended)
{
    return startDetached("gio", {"launch", desktopEntry, file}, std::move(ended));
}

void showItem(const std::string& path)
{
    const QString item = QString::fromStdString(path);
    const auto openFolder = [item] { startDetached("gio", {"open", parentFolder(item).toStdString()}); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !QCoreApplication::instance()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(item).toString(QUrl::FullyEncoded)} << QString();
    // An answer that takes longer than 5000 ms counts as an error and opens the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        if (watcher->isError()) openFolder();
        watcher->deleteLater();
    });
}

} // namespace Kelvary::DesktopLaunch
