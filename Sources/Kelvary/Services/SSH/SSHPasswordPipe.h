#pragma once

// Hands a saved password to an ssh child that has no terminal, for one login on one host and for one prompt.
// A private folder in the user's runtime folder holds a FIFO with the password on one line and a small
// script that ssh runs as its askpass program. The script answers only "<login>@<host>'s password: " and
// "(<login>@<host>) Password: " (ssh passes its prompt as the first argument) and only while
// SSH_ASKPASS_PROMPT is unset; it claims the FIFO by renaming it, reads the line and removes it. Any other
// prompt (a host-key question, a nested ssh for another account) and every later prompt exits 1 with no
// output, and no run ever blocks. The password never appears in an argument list or an environment.
//
// Use:
//     auto pipe = SSHPasswordPipe::create(password.view(), login, destinationHost);
//     if (!pipe) ... pipe.error().localizedDescription();
//     (*pipe)->addTo(childEnvironment);        // SSH_ASKPASS, SSH_ASKPASS_REQUIRE=force, DISPLAY
//     ... start ssh with that environment ...
//     (*pipe)->cleanup();                      // once ssh no longer needs the password (or drop the pipe)
// `login` and `host` are the two halves of the destination handed to ssh ("<login>@<host>", an IPv6 literal
// without its brackets); ssh shows the host lower-cased in its prompt, and so does the script's match.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionError.h"

namespace Kelvary {

// Why no pipe was made: a password that cannot be handed over safely (`SFTPConnectionError::unsupportedPassword`),
// no private runtime folder, or a file operation that failed.
struct SSHPasswordPipeError {
    std::variant<SFTPConnectionError, FileError> reason;

    std::string localizedDescription() const;
};

class SSHPasswordPipe {
public:
    static constexpr std::size_t maximumPasswordLength = 8192;
    static constexpr std::string_view folderPrefix = "Corvane-SFTP-";
    static constexpr std::string_view scriptName = "askpass";
    static constexpr std::string_view fifoName = "credential";
    // The name the script moves the FIFO to while it reads it.
    static constexpr std::string_view claimedFifoName = "credential.claimed";
    static constexpr std::string_view display = "corvane:0";

    struct Options {
        // The folder the private folder is made in; empty means the user's runtime folder
        // (QStandardPaths::RuntimeLocation, which Qt gives only when it belongs to the user and is 0700).
        std::string parentFolder;
    };

    // Refuses a password with a line feed or a carriage return, or longer than 8,192 bytes, before anything
    // is created. On any later failure everything created so far is removed again.
    static Result<std::unique_ptr<SSHPasswordPipe>, SSHPasswordPipeError>
    create(ByteView password, std::string_view login, std::string_view host, const Options& options);
    static Result<std::unique_ptr<SSHPasswordPipe>, SSHPasswordPipeError>
    create(ByteView password, std::string_view login, std::string_view host)
    {
        return create(password, login, host, Options{});
    }

    ~SSHPasswordPipe();
    SSHPasswordPipe(const SSHPasswordPipe&) = delete;
    SSHPasswordPipe& operator=(const SSHPasswordPipe&) = delete;

    // Removes the folder with the FIFO and the script, then closes this process's descriptor of the FIFO.
    // Safe to call more than once.
    void cleanup();

    const std::string& askPassPath() const { return askPassPath_; }
    const std::string& fifoPath() const { return fifoPath_; }
    const std::string& directoryPath() const { return directoryPath_; }
    // This process's descriptor of the FIFO; -1 after `cleanup()`.
    int fileDescriptor() const { return fileDescriptor_; }

    // SSH_ASKPASS = the script, SSH_ASKPASS_REQUIRE = "force", DISPLAY = "corvane:0".
    std::map<std::string, std::string> environment() const;
    void addTo(std::map<std::string, std::string>& childEnvironment) const;

    // The script for a FIFO at `fifoPath` answering `login`'s prompts for `host`.
    static std::string scriptText(std::string_view fifoPath, std::string_view login, std::string_view host);

private:
    SSHPasswordPipe() = default;

    std::string askPassPath_;
    std::string fifoPath_;
    std::string directoryPath_;
    int fileDescriptor_ = -1;
};

} // namespace Kelvary
