#include "Kelvary/Models/Hosts/InventoryDocument.h"

#include "Kelvary/Platform/Formats/DateCodec.h"

namespace Kelvary {

const JSONDateCoding& inventoryDateCoding()
{
    static const JSONDateCoding coding{
        [](Date date) { return nlohmann::json(DateCodec::iso8601(date)); },
        [](const nlohmann::json& value) -> std::optional<Date> {
            if (!value.is_string()) return std::nullopt;
            return DateCodec::parseISO8601(value.get_ref<const std::string&>());
        },
    };
    return coding;
}

} // namespace Kelvary
