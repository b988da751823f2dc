#include "Kelvary/Services/Common/LibraryFile.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Json.h"

#include <sys/stat.h>

#include <cerrno>

namespace Kelvary::LibraryFile {

Content read(const std::string& path)
{
    Content content;
    // Following links here makes a link to nothing count as no file; a link to a file is still refused by the
    // read below, which does not follow it.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        content.status = errno == ENOENT ? Content::Status::absent : Content::Status::unreadable;
        return content;
    }
    content.status = Content::Status::unreadable;
    auto bytes = PrivateFile::read(path, maximumBytes);
    if (!bytes.ok()) return content;
    auto document = Json::parse(ByteView(bytes.value()));
    if (!document || !document->is_object()) return content;
    if (const auto it = document->find("schemaVersion"); it != document->end()) content.schemaVersion = exactInt64(*it);
    content.document = std::move(*document);
    content.status = Content::Status::loaded;
    return content;
}

Result<void, FileError> writePrivate(ByteView bytes, const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto created = PrivateFile::createDirectory(path.substr(0, slash)); !created.ok()) return created;
    }
    return PrivateFile::write(path, bytes);
}

} // namespace Kelvary::LibraryFile
