/*
 * Converts a file revision to and from a JSON object whose five keys are the same in both
 * directions. Decoding stops at the first member that is missing or has the wrong type and names
 * its key in the error, so a partly filled revision is never returned.
 */
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"

#include "Kelvary/Platform/Formats/JsonRead.h"

namespace Kelvary {

nlohmann::json encodeJSON(const SFTPEditRevision& revision)
{
    return nlohmann::json{
        {"digest", revision.digest},
        {"size", revision.size},
        {"userID", revision.userID},
        {"groupID", revision.groupID},
        {"permissions", revision.permissions},
    };
}

Result<SFTPEditRevision, DecodingError> decodeSFTPEditRevision(const nlohmann::json& value)
{
    if (!value.is_object()) return fail(DecodingError("", "expected an object"));
    SFTPEditRevision revision;
    auto digest = Json::stringValue(Json::member(value, "digest"));
    if (!digest) return fail(DecodingError("digest", "expected a string"));
    revision.digest = std::move(*digest);
    auto size = Json::integerValue<std::uint64_t>(Json::member(value, "size"));
    if (!size) return fail(DecodingError("size", "expected an unsigned 64-bit integer"));
    revision.size = *size;
    // Pairs a key with the field it fills, so the three 32-bit members share one check. The
    // pointers refer to the local revision and are used only before it is returned.
    struct Field {
        const char* key;
        std::uint32_t* target;
    };
    for (const Field& field : {Field{"userID", &revision.userID}, Field{"groupID", &revision.groupID},
                               Field{"permissions", &revision.permissions}}) {
        auto number = Json::integerValue<std::uint32_t>(Json::member(value, field.key));
        if (!number) return fail(DecodingError(field.key, "expected an unsigned 32-bit integer"));
        *field.target = *number;
    }
    return revision;
}

} // namespace Kelvary
