/*
 * Prepares the folders and the generated screenrc, then hands their paths to the session as two
 * environment strings. The parameterless prepare() resolves the runtime and home folders and
 * passes them to the other overload, which makes both folders, looks for the user's own screenrc,
 * builds the text and writes it. Each step returns at the first failure, turned into a
 * configuration error, so a returned environment means that the folders and the file are in place.
 */
#include "Kelvary/Services/Serial/SerialScreenEnvironment.h"

#include "Kelvary/Platform/Files/PrivateFile.h"

#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Kelvary {

namespace {

// screenrc reads a single-quoted word literally, with no variable substitution, and joins adjacent quoted
// parts as a shell does; so a quote inside is closed, escaped and reopened.
std::string screenrcQuoted(const std::string& text)
{
    // For example, a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

// An empty HOME counts as unset and falls through to the passwd entry. An empty result is not an
// error: prepare() then leaves out the user's screenrc.
std::string defaultHomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings point into `buffer`, so pw_dir has to be copied into the returned string
    // before the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

// stat follows links, so a ~/.screenrc that links to a regular file counts, while a dangling link
// or a folder does not.
bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

SerialConfigurationError fileFailure(const FileError& error)
{
    return SerialConfigurationError::configurationFailed(error.description());
}

// screen refuses a socket folder that is not its user's own with mode 0700; a link there is not taken either.
Result<void, FileError> makePrivateFolder(const std::string& path)
{
    if (auto made = PrivateFile::createDirectory(path); !made) return made;
    struct stat info {};
    // lstat looks at the path itself; stat would follow a link and report the folder behind it,
    // and the link would pass the next check.
    if (::lstat(path.c_str(), &info) != 0) return fail(FileError{FileError::Kind::failed, errno, "建立資料夾", path});
    if (!S_ISDIR(info.st_mode)) return fail(FileError{FileError::Kind::symbolicLink, ENOTDIR, "建立資料夾", path});
    if (info.st_uid != ::geteuid()) {
        return fail(FileError{FileError::Kind::permissionDenied, EPERM, "建立資料夾", path});
    }
    return {};
}

} // namespace

std::vector<std::string> SerialScreenEnvironment::variables() const
{
    return {"SCREENDIR=" + socketDirectory, "SCREENRC=" + screenrcPath};
}

std::optional<std::string> SerialScreenEnvironment::screenrcText(const std::optional<std::string>& userScreenrc)
{
    std::string text = "# Written by Corvane for its serial sessions: your own settings, then screen ends with the\n"
                       "# pane instead of detaching and keeping the serial device open.\n";
    if (userScreenrc) {
        // A line break would end the `source` line early and leave the rest of the path to be read
        // as another command.
        if (userScreenrc->find_first_of("\n\r") != std::string::npos) return std::nullopt;
        text += "source " + screenrcQuoted(*userScreenrc) + "\n";
    }
    // This has to follow the `source` line: screen runs the lines in order, so it overrides an
    // autodetach setting in the user's file.
    text += "autodetach off\n";
    return text;
}

Result<SerialScreenEnvironment, SerialConfigurationError> SerialScreenEnvironment::prepare()
{
    const std::string runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (runtime.empty()) {
        return fail(fileFailure(FileError{FileError::Kind::notFound, ENOENT, "使用執行期資料夾", "$XDG_RUNTIME_DIR"}));
    }
    return prepare(runtime, defaultHomeDirectory());
}

Result<SerialScreenEnvironment, SerialConfigurationError> SerialScreenEnvironment::prepare(
    const std::string& runtimeDirectory, const std::string& homeDirectory)
{
    const std::string folder = runtimeDirectory + "/" + std::string(folderName);
    SerialScreenEnvironment environment{folder + "/screen", folder + "/screenrc"};
    // The parent comes first, so the socket folder is created inside a folder already checked to
    // be this user's own.
    if (auto made = makePrivateFolder(folder); !made) return fail(fileFailure(made.error()));
    if (auto made = makePrivateFolder(environment.socketDirectory); !made) return fail(fileFailure(made.error()));

    std::optional<std::string> userScreenrc;
    if (!homeDirectory.empty() && isRegularFile(homeDirectory + "/.screenrc")) {
        userScreenrc = homeDirectory + "/.screenrc";
    }
    const std::optional<std::string> text = screenrcText(userScreenrc);
    if (!text) {
        return fail(fileFailure(FileError{FileError::Kind::failed, EINVAL, "讀取", userScreenrc.value_or("")}));
    }
    const auto written = PrivateFile::write(environment.screenrcPath, byteView(*text));
    if (!written) return fail(fileFailure(written.error()));
    return environment;
}

} // namespace Kelvary
