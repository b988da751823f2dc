#pragma once

// Which clock a sync step goes by when it judges ages (the retention of connection logs, how recent a change
// in the cloud is): the cloud service's, from the `Date` of the reply it just read, as long as that lies
// within a day of this computer's clock; otherwise this computer's. A reply without a usable `Date` must not
// stop sync, and one far in the future must not expire every local record.

#include "Kelvary/Platform/Formats/Date.h"

#include <cstdint>
#include <optional>

namespace Kelvary {

struct SyncReferenceDate {
    enum class Source {
        server,
        // The reply carried no usable `Date`.
        missingServerDate,
        // The reply's `Date` lay more than `maximumSkew` away from this computer's clock.
        distantServerDate,
    };

    static constexpr double maximumSkew = 86'400;

    Date date;
    Source source = Source::server;
    // For `distantServerDate`: the cloud's date minus this computer's, in whole seconds.
    std::optional<std::int64_t> skewSeconds;

    static SyncReferenceDate choose(const std::optional<Date>& serverDate, Date localNow);

    bool isLocal() const { return source != Source::server; }
    friend bool operator==(const SyncReferenceDate&, const SyncReferenceDate&) = default;
};

} // namespace Kelvary
