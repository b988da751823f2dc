#pragma once

// The application's build-time info values, by key, each keeping its type (a text, a Boolean, ...): what an
// application bundle's info dictionary holds elsewhere. The build supplies them through CMake; a key the build
// left blank is absent.

#include <QVariant>

#include <map>
#include <optional>
#include <string>

namespace Kelvary {

using AppInfoValues = std::map<std::string, QVariant>;

namespace AppInfoKeys {
inline constexpr const char* updateFeedURL = "CorvaneUpdateFeedURL";
inline constexpr const char* updatePublicKey = "CorvaneUpdatePublicKey";
inline constexpr const char* updateLabMode = "CorvaneUpdateLabMode";
inline constexpr const char* developmentMode = "CorvaneDevelopmentMode";
inline constexpr const char* cloudSyncServiceNotice = "CorvaneCloudSyncServiceNotice";
inline constexpr const char* cloudSyncGuideURL = "CorvaneCloudSyncGuideURL";
inline constexpr const char* shortVersion = "CFBundleShortVersionString";
inline constexpr const char* buildVersion = "CFBundleVersion";
inline constexpr const char* buildDate = "CorvaneBuildDate";
} // namespace AppInfoKeys

// The values this build was configured with.
const AppInfoValues& appBuildInfo();

// True only when the key holds the Boolean true.
bool appInfoFlag(const AppInfoValues& info, const std::string& key);
// The key's text when it holds one.
std::optional<std::string> appInfoText(const AppInfoValues& info, const std::string& key);

} // namespace Kelvary
