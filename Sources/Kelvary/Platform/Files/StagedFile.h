#pragma once

// A private file written and synced beside its target under a temporary name, and put in place later, so
// that several files can change together or not at all: stage every file first, then swap them in one by
// one, and put back what was swapped in when a later step fails. A swapped-in file keeps the previous target
// under another name until `finish()` drops it or `restore()` puts it back; either is one rename, so a crash
// leaves the old file or the new one in place, never a mixture. Whatever is left under a temporary name
// goes when the value does.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

#include <optional>
#include <string>

namespace Kelvary {

class StagedFile {
public:
    // How `swapIn` keeps the previous target: exchanged with the staged file in one step
    // (renameat2 RENAME_EXCHANGE), falling back to a hard link where the file system refuses the exchange;
    // or by the hard link alone.
    enum class Keeping { exchange, hardLink };

    // A 0600 file with `bytes`, synced, in the target's folder; the target is not touched.
    static Result<StagedFile, FileError> write(const std::string& target, ByteView bytes);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Puts the staged bytes in place and keeps the previous target for `restore()` (none when there was no
    // target). A failure leaves the target as it was.
    Result<void, FileError> swapIn(Keeping keeping = Keeping::exchange);
    // After `swapIn`: puts the previous target back, or removes the new one when there was none before. Should
    // that fail, the previous file is left under its temporary name rather than removed.
    Result<void, FileError> restore();
    // After `swapIn`: drops the previous target.
    void finish();

    // Puts the staged bytes in place, replacing the target, with nothing kept. A failure leaves the target as
    // it was.
    Result<void, FileError> replace();

    const std::string& target() const { return target_; }

private:
    StagedFile(int folder, std::string target, std::string name, std::string stagedName);

    FileError error(int code) const;
    Result<void, FileError> keepByHardLink();
    void syncFolder() const;
    void removeName(std::optional<std::string>& name);

    int folder_ = -1;
    std::string target_;
    std::string name_;
    // Names in the folder that this value still owns: the staged bytes before a swap, the previous target
    // after one.
    std::optional<std::string> stagedName_;
    std::optional<std::string> previousName_;
    bool swapped_ = false;
    bool hadPrevious_ = false;
};

} // namespace Kelvary
