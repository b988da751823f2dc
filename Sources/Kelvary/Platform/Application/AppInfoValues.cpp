/*
 * Turns the build's compile-time macros into one keyed table of typed values and reads them back
 * by strict type. Blank macros leave no entry, so both readers treat a blank setting like an
 * unknown key.
 */
#include "Kelvary/Platform/Application/AppInfoValues.h"

#include <QString>

namespace Kelvary {

namespace {

// A Boolean CMake value: -1 when left blank (the key is absent), else 0 or 1.
void putFlag(AppInfoValues& info, const char* key, int value)
{
    // Only 1 becomes true; 0, or another non-negative number, is stored as false.
    if (value >= 0) info[key] = value == 1;
}

void putText(AppInfoValues& info, const char* key, const char* value)
{
    if (const QString text = QString::fromUtf8(value); !text.isEmpty()) info[key] = text;
}

} // namespace

const AppInfoValues& appBuildInfo()
{
    // Built once on the first call, which C++ makes thread-safe for a local static; later calls
    // return the same table.
    static const AppInfoValues info = [] {
        AppInfoValues values;
        putText(values, AppInfoKeys::shortVersion, CORVANE_SHORT_VERSION);
        putText(values, AppInfoKeys::buildVersion, CORVANE_BUILD_VERSION);
        putText(values, AppInfoKeys::buildDate, CORVANE_BUILD_DATE);
        putText(values, AppInfoKeys::updateFeedURL, CORVANE_UPDATE_FEED_URL);
        putText(values, AppInfoKeys::updatePublicKey, CORVANE_UPDATE_PUBLIC_KEY);
        putFlag(values, AppInfoKeys::updateLabMode, CORVANE_UPDATE_LAB_MODE);
        putFlag(values, AppInfoKeys::developmentMode, CORVANE_DEVELOPMENT_MODE);
        putText(values, AppInfoKeys::cloudSyncServiceNotice, CORVANE_CLOUD_SYNC_SERVICE_NOTICE);
        putText(values, AppInfoKeys::cloudSyncGuideURL, CORVANE_CLOUD_SYNC_GUIDE_URL);
        return values;
    }();
    return info;
}

bool appInfoFlag(const AppInfoValues& info, const std::string& key)
{
    const auto found = info.find(key);
    // The type is checked first because toBool would also convert a text such as "true" or a
    // nonzero number.
    return found != info.end() && found->second.typeId() == QMetaType::Bool && found->second.toBool();
}

std::optional<std::string> appInfoText(const AppInfoValues& info, const std::string& key)
{
    const auto found = info.find(key);
    if (found == info.end() || found->second.typeId() != QMetaType::QString) return std::nullopt;
    return found->second.toString().toStdString();
}

} // namespace Kelvary
