/*
 * Keeps one sync identifier the same between calls by storing it in a small file. When the file
 * exists, its content must parse as a UUID or the call fails; when it doesn't, a random UUID is
 * written and returned only after the file's mode is set. File operation failures carry their
 * FileError along, while bad content carries none.
 */
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"

#include "Kelvary/Models/Common/UnicodeText.h"

#include <string_view>
#include <sys/stat.h>

namespace Kelvary {

std::string SyncDeviceIdentityStoreError::description() const
{
    if (kind_ == Kind::file && fileError_) return fileError_->description();
    return "這台電腦的同步裝置識別資料格式不正確。";
}

namespace {

std::string parentFolder(const std::string& path)
{
    // "/a/b/device-id" has its last slash at index 4 and gives "/a/b". A bare "device-id" gives
    // ".", and "/device-id" needs its own case because substr(0, 0) would be empty.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

Result<UUID, SyncDeviceIdentityStoreError> SyncDeviceIdentityStore::loadOrCreate() const
{
    if (PrivateFile::exists(fileURL)) {
        // One byte more than allowed is enough to tell an oversized file.
        auto bytes = PrivateFile::read(fileURL, maximumFileSize);
        if (!bytes) {
            // An oversized file counts as bad content, so it loses its FileError here.
            if (bytes.error().kind == FileError::Kind::tooLarge) return fail(SyncDeviceIdentityStoreError::invalidFile());
            return fail(SyncDeviceIdentityStoreError::file(bytes.error()));
        }
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!isValidUTF8(text)) return fail(SyncDeviceIdentityStoreError::invalidFile());
        // Trimming takes off the line feed that is written after a new identifier.
        const auto identifier = UUID::parse(trimmed(text));
        if (!identifier) return fail(SyncDeviceIdentityStoreError::invalidFile());
        return *identifier;
    }

    const UUID identifier = UUID::random();
    const std::string folder = parentFolder(fileURL);
    struct stat info {};
    // An existing folder keeps whatever mode it has; only a new one is made private.
    if (::stat(folder.c_str(), &info) != 0) {
        if (auto created = PrivateFile::createDirectory(folder); !created) {
            return fail(SyncDeviceIdentityStoreError::file(created.error()));
        }
    }
    const std::string contents = identifier.lowercaseString() + "\n";
    if (auto written = PrivateFile::write(fileURL, byteView(contents)); !written) {
        return fail(SyncDeviceIdentityStoreError::file(written.error()));
    }
    if (auto mode = PrivateFile::setMode(fileURL, PrivateFile::fileMode); !mode) {
        return fail(SyncDeviceIdentityStoreError::file(mode.error()));
    }
    return identifier;
}

} // namespace Kelvary
