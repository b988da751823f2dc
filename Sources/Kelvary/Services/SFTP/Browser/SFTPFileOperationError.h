#pragma once

// File operations refused to protect data: an existing destination, a name from the server that could
// reach outside its folder, a symbolic link that is not followed, or an item that is no regular file.

#include <string>

namespace Kelvary {

class SFTPFileOperationError {
public:
    enum class Kind {
        destinationExists,
        unsafeName,
        symbolicLinkTransferUnsupported,
        notARegularFile,
    };

    // Only fills storage; real errors come from the named makers.
    SFTPFileOperationError() = default;

    static SFTPFileOperationError destinationExists(std::string name) { return {Kind::destinationExists, std::move(name)}; }
    static SFTPFileOperationError unsafeName(std::string name) { return {Kind::unsafeName, std::move(name)}; }
    static SFTPFileOperationError symbolicLinkTransferUnsupported(std::string name)
    {
        return {Kind::symbolicLinkTransferUnsupported, std::move(name)};
    }
    static SFTPFileOperationError notARegularFile(std::string name) { return {Kind::notARegularFile, std::move(name)}; }

    Kind kind() const { return kind_; }
    // Inserted verbatim between 「 and 」.
    const std::string& name() const { return name_; }

    std::string errorDescription() const;

private:
    SFTPFileOperationError(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

    Kind kind_ = Kind::destinationExists;
    std::string name_;
};

} // namespace Kelvary
