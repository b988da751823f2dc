/*
 * Supplies the date coding of the inventory JSON, a writer and a reader held in one shared object,
 * and cuts the dates of hosts and groups to whole seconds.
 */
#include "Kelvary/Models/Hosts/InventoryDocument.h"

#include "Kelvary/Platform/Formats/DateCodec.h"

namespace Kelvary {

const JSONDateCoding& inventoryDateCoding()
{
    static const JSONDateCoding coding{
        [](Date date) { return nlohmann::json(DateCodec::iso8601(date)); },
        [](const nlohmann::json& value) -> std::optional<Date> {
            // The type check must come first, since get_ref throws on a value that isn't a string.
            if (!value.is_string()) return std::nullopt;
            return DateCodec::parseISO8601(value.get_ref<const std::string&>());
        },
    };
    return coding;
}

HostProfile storedInInventory(HostProfile host)
{
    host.createdAt = host.createdAt.truncatedToSeconds();
    host.updatedAt = host.updatedAt.truncatedToSeconds();
    return host;
}

HostGroup storedInInventory(HostGroup group)
{
    group.createdAt = group.createdAt.truncatedToSeconds();
    return group;
}

} // namespace Kelvary
