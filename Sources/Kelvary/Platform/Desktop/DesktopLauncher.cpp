/*
 * Checks an absolute path or an address, then runs gio on it as a child process and reports how
 * that ended. open, launch and openURL refuse bad input through deliver without starting anything;
 * the rest goes through run, which starts the child and gives it, its two output pipes and the
 * completion to a detached thread running watch. From then on the thread owns them and no longer
 * needs the launcher. Results travel back as queued calls on the application object.
 */
#include "Kelvary/Platform/Desktop/DesktopLauncher.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "Kelvary/Platform/Processes/ChildProcess.h"

extern char** environ;

namespace Kelvary {

namespace {

// Enough for any message gio writes; a chatty application started by it is not kept.
constexpr std::size_t messageLimit = 4096;

std::string withoutOuterBlanks(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Queued even for a refusal made on the GUI thread, so callers see one order of events: their call
// returns first, then the completion runs. Without a completion or an application object the
// result is dropped.
void deliver(const DesktopLauncher::Completion& completion, Result<void, std::string> result)
{
    if (!completion) return;
    auto* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application, [completion, result = std::move(result)] { completion(result); }, Qt::QueuedConnection);
}

// Reads what is there without waiting; false once the stream has ended.
bool readAvailable(UniqueDescriptor& stream, std::string* keep)
{
    const ReadReady outcome = readReady(stream.get(), [keep](std::string_view piece) {
        // Past the limit the pieces are still read, just not kept, so the writer doesn't block on
        // a full pipe. With 4000 bytes kept, a piece of 200 adds its first 96.
        if (keep && keep->size() < messageLimit) keep->append(piece.substr(0, messageLimit - keep->size()));
        return true;
    });
    if (outcome == ReadReady::drained) return true;
    stream.reset();
    return false;
}

// gio's own text wins over its status: an exit with 2 and only blanks on the error stream gives
// the sentence with 2, while any other text is shown trimmed.
std::string exitMessage(int status, const std::string& error)
{
    const std::string message = withoutOuterBlanks(error);
    if (!message.empty()) return message;
    if (WIFEXITED(status)) return "gio 以狀態 " + std::to_string(WEXITSTATUS(status)) + " 結束";
    if (WIFSIGNALED(status)) return "gio 因訊號 " + std::to_string(WTERMSIG(status)) + " 結束";
    return "gio 未正常結束";
}

// Waits for gio off the GUI thread, reports it, then keeps the inherited streams drained until every holder
// has closed them.
void watch(ChildProcess child, UniqueDescriptor output, UniqueDescriptor error, DesktopLauncher::Completion completion)
{
    std::string message;
    bool reported = false;
    // Runs on after the report while a stream is open; the pidfd leaves the set then, since the
    // child has been reaped.
    while (!reported || output.valid() || error.valid()) {
        std::vector<pollfd> watched;
        if (!reported) watched.push_back({child.pidfd(), POLLIN, 0});
        if (output.valid()) watched.push_back({output.get(), POLLIN, 0});
        if (error.valid()) watched.push_back({error.get(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (output.valid()) readAvailable(output, nullptr);
        if (error.valid()) readAvailable(error, reported ? nullptr : &message);
        if (!reported && !child.isRunning()) {
            const int status = child.reap();
            // What gio wrote before it ended is in the pipe by now.
            if (error.valid()) readAvailable(error, &message);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) deliver(completion, {});
            else deliver(completion, fail(exitMessage(status, message)));
            reported = true;
            // Lets go of what the completion captured, as this loop may last as long as the
            // application gio started.
            completion = {};
        }
    }
    if (!reported) {
        const int status = child.reap();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) deliver(completion, {});
        else deliver(completion, fail(exitMessage(status, message)));
    }
}

} // namespace

std::map<std::string, std::string> DesktopLauncher::processEnvironment()
{
    std::map<std::string, std::string> environment;
    // Split at the first equals sign, so A=b=c gives A the value b=c. Entries with no name or no
    // equals sign are skipped, and the first of two equal names stays.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

DesktopLauncher::DesktopLauncher(std::map<std::string, std::string> environment, std::string executable)
    : fixedEnvironment_(true), environment_(std::move(environment)), executable_(std::move(executable))
{
}

void DesktopLauncher::open(const std::string& path, Completion completion) const
{
    if (path.empty() || path.front() != '/') {
        deliver(completion, fail(std::string("只能開啟絕對路徑：") + path));
        return;
    }
    // The path starts with a slash by now, so gio can't take it for an option.
    run({"open", path}, std::move(completion));
}

void DesktopLauncher::launch(const std::string& desktopEntry, const std::string& path, Completion completion) const
{
    if (path.empty() || path.front() != '/' || desktopEntry.empty() || desktopEntry.front() != '/') {
        deliver(completion, fail(std::string("只能開啟絕對路徑：") + path));
        return;
    }
    run({"launch", desktopEntry, path}, std::move(completion));
}

void DesktopLauncher::openURL(const std::string& url, Completion completion) const
{
    const bool web = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    // A document of this computer by its absolute path, such as the guide a build ships.
    const bool local = url.rfind("file:///", 0) == 0;
    if (!web && !local) {
        deliver(completion, fail(std::string("只能開啟 http、https 或本機檔案網址。")));
        return;
    }
    run({"open", "--", url}, std::move(completion));
}

void DesktopLauncher::run(std::vector<std::string> arguments, Completion completion) const
{
    ChildProcess::Launch launch;
    launch.executable = executable_;
    launch.arguments = std::move(arguments);
    // A flag decides, not emptiness, because an empty map is a valid fixed environment.
    launch.environment = fixedEnvironment_ ? environment_ : processEnvironment();
    launch.nonBlocking = true;
    auto started = ChildProcess::start(launch);
    if (!started) {
        deliver(completion, fail("無法啟動 " + executable_ + "：" + std::strerror(started.error())));
        return;
    }
    started->pipes.input.reset();
    std::thread(watch, std::move(started->process), std::move(started->pipes.output), std::move(started->pipes.error),
                std::move(completion))
        .detach();
}

} // namespace Kelvary
