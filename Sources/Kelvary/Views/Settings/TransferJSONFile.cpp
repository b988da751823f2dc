/*
 * Carries an export's or import's bytes to and from disk, and turns two of the file layer's
 * failures into transfer errors, so that they are worded as problems with the chosen file.
 */
#include "Kelvary/Views/Settings/TransferJSONFile.h"

#include "Kelvary/Models/Transfer/HostTransferService.h"
#include "Kelvary/Platform/Files/UserFile.h"

namespace Kelvary {

std::string TransferJSONFileError::localizedDescription() const
{
    if (const auto* transfer = std::get_if<HostTransferError>(&reason)) return Kelvary::localizedDescription(*transfer);
    return std::get<FileError>(reason).description();
}

Result<TransferJSONFile, TransferJSONFileError> TransferJSONFile::read(const std::string& path)
{
    auto contents = UserFile::read(path, HostTransferService::maximumImportBytes);
    if (contents.ok()) return TransferJSONFile{std::move(contents.value())};
    const FileError& error = contents.error();
    // Only these two kinds are reworded; each other failure is copied whole into the result, so
    // its own description reaches localizedDescription.
    switch (error.kind) {
    case FileError::Kind::tooLarge: return fail(TransferJSONFileError{HostTransferError::fileTooLarge});
    case FileError::Kind::notRegularFile: return fail(TransferJSONFileError{HostTransferError::malformedFile});
    default: return fail(TransferJSONFileError{error});
    }
}

Result<void, FileError> TransferJSONFile::write(const std::string& path) const
{
    return PrivateFile::write(path, ByteView(data));
}

} // namespace Kelvary
