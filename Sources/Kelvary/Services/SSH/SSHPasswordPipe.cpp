#include "Kelvary/Services/SSH/SSHPasswordPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

namespace {

// One word for /bin/sh: single quotes, each quote inside written as '\''.
std::string shellQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    return quoted;
}

bool hasLineBreak(ByteView password)
{
    for (std::uint8_t byte : password) {
        if (byte == '\n' || byte == '\r') return true;
    }
    return false;
}

SSHPasswordPipeError fileFailure(const char* operation, const std::string& path, int code)
{
    return SSHPasswordPipeError{FileError::fromErrno(operation, path, code == 0 ? EIO : code)};
}

std::string runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

} // namespace

std::string SSHPasswordPipeError::localizedDescription() const
{
    if (const auto* connection = std::get_if<SFTPConnectionError>(&reason)) return connection->errorDescription();
    return std::get<FileError>(reason).description();
}

std::string SSHPasswordPipe::scriptText(std::string_view fifoPath, std::string_view login, std::string_view host)
{
    // ssh lower-cases the host name before it shows it in a prompt (as `ssh -G` does); the login stays as given.
    std::string lowered(host);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string account = std::string(login) + "@" + lowered;
    const std::string fifo = shellQuoted(fifoPath);
    const std::string claimed = shellQuoted(std::string(fifoPath) + ".claimed");
    std::string script = "#!/bin/sh\n";
    script += "[ -z \"${SSH_ASKPASS_PROMPT+set}\" ] || exit 1\n";
    script += "case $1 in\n";
    script += shellQuoted(account + "'s password: ") + "|" + shellQuoted("(" + account + ") Password: ") + ") ;;\n";
    script += "*) exit 1 ;;\n";
    script += "esac\n";
    // The rename lets exactly one run have the line; a run that finds no FIFO has nothing to wait for.
    script += "/bin/mv -f -T -- " + fifo + " " + claimed + " 2>/dev/null || exit 1\n";
    script += "IFS= read -r reply 2>/dev/null < " + claimed + "\n";
    script += "status=$?\n";
    script += "/bin/rm -f -- " + claimed + "\n";
    script += "[ \"$status\" -eq 0 ] || exit 1\n";
    script += "printf '%s\\n' \"$reply\"\n";
    return script;
}

Result<std::unique_ptr<SSHPasswordPipe>, SSHPasswordPipeError>
SSHPasswordPipe::create(ByteView password, std::string_view login, std::string_view host, const Options& options)
{
    if (hasLineBreak(password) || password.size() > maximumPasswordLength)
        return fail(SSHPasswordPipeError{SFTPConnectionError::unsupportedPassword()});

    const std::string parent = options.parentFolder.empty() ? runtimeFolder() : options.parentFolder;
    if (parent.empty()) {
        // Qt gives no runtime folder when XDG_RUNTIME_DIR and its fallback belong to someone else.
        FileError error;
        error.kind = FileError::Kind::notFound;
        error.operation = "使用私人暫存資料夾";
        error.path = "$XDG_RUNTIME_DIR";
        return fail(SSHPasswordPipeError{error});
    }

    std::unique_ptr<SSHPasswordPipe> pipe(new SSHPasswordPipe);
    const std::string folder = parent + "/" + std::string(folderPrefix) + UUID::random().uuidString();
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(fileFailure("建立", folder, errno));
    pipe->directoryPath_ = folder;
    pipe->askPassPath_ = folder + "/" + std::string(scriptName);
    pipe->fifoPath_ = folder + "/" + std::string(fifoName);

    // From here on, dropping `pipe` on a failure removes the folder again.
    if (::chmod(folder.c_str(), 0700) != 0) return fail(fileFailure("設定權限", folder, errno));
    if (::mkfifo(pipe->fifoPath_.c_str(), 0600) != 0 || ::chmod(pipe->fifoPath_.c_str(), 0600) != 0)
        return fail(fileFailure("建立", pipe->fifoPath_, errno));
    const std::string script = scriptText(pipe->fifoPath_, login, host);
    if (auto written = PrivateFile::write(pipe->askPassPath_, byteView(script)); !written)
        return fail(SSHPasswordPipeError{written.error()});
    if (auto mode = PrivateFile::setMode(pipe->askPassPath_, 0700); !mode)
        return fail(SSHPasswordPipeError{mode.error()});

    // Read and write: the open never waits for a reader, and the line stays in the FIFO until a script reads it.
    pipe->fileDescriptor_ = ::open(pipe->fifoPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (pipe->fileDescriptor_ < 0) return fail(fileFailure("開啟", pipe->fifoPath_, errno));

    SecretBytes line(password.size() + 1);
    std::copy(password.begin(), password.end(), line.data());
    line.data()[password.size()] = '\n';
    const ssize_t written = ::write(pipe->fileDescriptor_, line.data(), line.size());
    if (written < 0 || static_cast<std::size_t>(written) != line.size())
        return fail(fileFailure("寫入", pipe->fifoPath_, EIO));
    return pipe;
}

SSHPasswordPipe::~SSHPasswordPipe()
{
    cleanup();
}

void SSHPasswordPipe::cleanup()
{
    // Both names go before this process's descriptor closes: a script that opens the FIFO always finds a
    // writer (and the line), or no FIFO at all, so it can never wait for a writer that is gone.
    if (!directoryPath_.empty()) {
        (void)::unlink(fifoPath_.c_str());
        (void)::unlink((fifoPath_ + ".claimed").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(directoryPath_, ignored);
    }
    if (fileDescriptor_ >= 0) {
        ::close(fileDescriptor_);
        fileDescriptor_ = -1;
    }
}

std::map<std::string, std::string> SSHPasswordPipe::environment() const
{
    return {
        {"SSH_ASKPASS", askPassPath_},
        {"SSH_ASKPASS_REQUIRE", "force"},
        {"DISPLAY", std::string(display)},
    };
}

void SSHPasswordPipe::addTo(std::map<std::string, std::string>& childEnvironment) const
{
    for (auto& [name, value] : environment()) childEnvironment[name] = value;
}

} // namespace Kelvary
