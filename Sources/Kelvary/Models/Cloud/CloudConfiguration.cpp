/*
 * Finds, reads and validates the property list behind the cloud account. Loading settles on a
 * path, reads the bytes under a size cap and hands them to parsing, which needs a dictionary at
 * the root, collects the four required texts, checks the form of each and then applies the
 * optional addresses. The first problem found ends the work and is returned as the error, so a
 * configuration is handed out only after the whole sequence has passed. No state is kept between
 * calls.
 */
#include "Kelvary/Models/Cloud/CloudConfiguration.h"

#include <QVariantMap>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/PropertyList.h"
#include "Kelvary/Platform/Files/UserFile.h"

namespace Kelvary {

namespace {

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// The length test comes first because the subtraction is unsigned and would wrap around for a text
// shorter than the suffix.
bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Letters, marks and digits of any script (general categories L*, M*, N*), or "-".
bool isProjectIDText(const std::string& text)
{
    // U8_NEXT yields a negative value for an ill-formed sequence; checking the whole text
    // beforehand means the loop meets only real scalars.
    if (!isWellFormedUTF8(text)) return false;
    std::int32_t offset = 0;
    const auto length = std::int32_t(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), offset, length, scalar);
        if (scalar == '-') continue;
        // Turns the scalar's general category into one bit, so three groups are tested at once:
        // "a" passes as a letter, while the "_" of "my_app" is punctuation and fails the text.
        const auto mask = U_GET_GC_MASK(scalar);
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    // An empty text also ends up here and passes; the caller's value has already been refused by
    // `requiredValue` if it was empty.
    return true;
}

// An absent key, a value that is not a string and a text that trims to nothing all give the same
// `missingValue` error, which names the key.
Result<std::string, CloudConfigurationError> requiredValue(const QVariantMap& root, const char* key)
{
    const auto found = root.constFind(QString::fromLatin1(key));
    if (found == root.constEnd() || found->typeId() != QMetaType::QString) {
        return fail(CloudConfigurationError::missingValue(key));
    }
    std::string value = trimmed(found->toString().toStdString());
    if (value.empty()) return fail(CloudConfigurationError::missingValue(key));
    return value;
}

// An optional base address: absent keeps the default; present must be a text that is an allowed base.
Result<void, CloudConfigurationError> readEndpoint(const QVariantMap& root, const char* key, QUrl& target)
{
    // Absence is no error here, unlike in `requiredValue`: the target keeps the address it was
    // constructed with.
    const auto found = root.constFind(QString::fromLatin1(key));
    if (found == root.constEnd()) return {};
    if (found->typeId() != QMetaType::QString) return fail(CloudConfigurationError::invalidEndpoint(key));
    const QString text = QString::fromStdString(trimmed(found->toString().toStdString()));
    QUrl url(text, QUrl::StrictMode);
    // An empty text fails here too, since an empty QUrl is not valid.
    if (!CloudEndpoints::isAllowedBase(url)) return fail(CloudConfigurationError::invalidEndpoint(key));
    // "https://host/" and "https://host" name the same base; paths are appended after it.
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path);
    target = url;
    return {};
}

// Linux exposes the running program as a symbolic link under /proc; if it cannot be read, the
// folder is empty and `resourcePath` then has no installed file to name.
std::string executableFolder()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path().string();
}

} // namespace

// Only `missingValue` and `invalidEndpoint` put the key into their text. The return after the
// switch covers a value that is none of the enumerators.
std::string CloudConfigurationError::description() const
{
    switch (kind) {
    case Kind::missingValue: return "Corvane 雲端設定缺少 " + key + "。";
    case Kind::missingFile: return "尚未加入 Corvane 雲端設定檔。純本機功能不受影響。";
    case Kind::unreadableFile: return "Corvane 雲端設定檔格式不正確。";
    case Kind::invalidGoogleClientID: return "Google Desktop OAuth Client ID 格式不正確。";
    case Kind::invalidGoogleClientSecret: return "Google Desktop OAuth Client Secret 格式不正確。";
    case Kind::invalidFirebaseAPIKey: return "雲端同步服務的 API Key 格式不正確。";
    case Kind::invalidProjectID: return "雲端同步服務的專案識別格式不正確。";
    case Kind::invalidEndpoint: return "Corvane 雲端設定的 " + key + " 必須是 https 網址，或指向 127.0.0.1 的 http 網址。";
    }
    return "Corvane 雲端設定檔格式不正確。";
}

bool CloudEndpoints::isAllowedBase(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == u"https") return true;
    return url.scheme() == u"http" && url.host() == u"127.0.0.1";
}

std::string CloudConfiguration::resourcePath()
{
    // A variable that is set but empty counts as not set.
    if (const char* named = std::getenv(environmentVariable); named != nullptr && *named != '\0') return named;
    const std::string folder = executableFolder();
    if (folder.empty()) return {};
    // Goes up from the executable's folder: /opt/app/bin/program leads to
    // /opt/app/share/corvane/CorvaneCloudConfig.plist.
    return (std::filesystem::path(folder).parent_path() / "share" / "corvane" / resourceName).string();
}

Result<CloudConfiguration, CloudConfigurationError> CloudConfiguration::load(const std::string& path)
{
    const std::string file = path.empty() ? resourcePath() : path;
    if (file.empty()) return fail(CloudConfigurationError::of(CloudConfigurationError::Kind::missingFile));
    // Far more than four values and a few addresses need.
    constexpr std::size_t maximumBytes = 1 << 20;
    auto bytes = UserFile::read(file, maximumBytes);
    if (!bytes) {
        // Only a file that does not exist is reported as missing; other read failures become
        // `unreadableFile`, so a broken installation is told apart from a build without a cloud
        // account.
        const bool missing = bytes.error().kind == FileError::Kind::notFound;
        return fail(CloudConfigurationError::of(missing ? CloudConfigurationError::Kind::missingFile
                                                        : CloudConfigurationError::Kind::unreadableFile));
    }
    return parse(std::string(bytes->begin(), bytes->end()));
}

Result<CloudConfiguration, CloudConfigurationError> CloudConfiguration::parse(const std::string& bytes)
{
    using Kind = CloudConfigurationError::Kind;
    const auto root = PropertyList::parse(QByteArray::fromStdString(bytes));
    if (!root || root->typeId() != QMetaType::QVariantMap) return fail(CloudConfigurationError::of(Kind::unreadableFile));
    const QVariantMap map = root->toMap();

    CloudConfiguration configuration;
    // `fields` and `keys` run in parallel: entry n of one belongs to entry n of the other, so a
    // new value must be added to both at the same position and to the loop's bound.
    std::string* fields[] = {&configuration.googleDesktopClientID, &configuration.googleDesktopClientSecret,
                             &configuration.firebaseAPIKey, &configuration.firebaseProjectID};
    const char* keys[] = {googleDesktopClientIDKey, googleDesktopClientSecretKey, firebaseAPIKeyKey,
                          firebaseProjectIDKey};
    for (std::size_t index = 0; index < 4; ++index) {
        auto value = requiredValue(map, keys[index]);
        if (!value) return fail(value.error());
        *fields[index] = std::move(value.value());
    }

    const std::string& clientID = configuration.googleDesktopClientID;
    // "YOUR_" marks a template value that was never filled in; the same test follows for the other
    // three values.
    if (!endsWith(clientID, googleClientIDSuffix) || contains(clientID, "YOUR_")) {
        return fail(CloudConfigurationError::of(Kind::invalidGoogleClientID));
    }
    const std::string& secret = configuration.googleDesktopClientSecret;
    // The secret needs at least ten characters: nine are refused, ten pass.
    if (hasAtMostCharacters(secret, 9) || contains(secret, "YOUR_")) {
        return fail(CloudConfigurationError::of(Kind::invalidGoogleClientSecret));
    }
    const std::string& apiKey = configuration.firebaseAPIKey;
    if (apiKey.rfind(apiKeyPrefix, 0) != 0 || contains(apiKey, "YOUR_")) {
        return fail(CloudConfigurationError::of(Kind::invalidFirebaseAPIKey));
    }
    const std::string& projectID = configuration.firebaseProjectID;
    if (!isProjectIDText(projectID) || contains(projectID, "YOUR_")) {
        return fail(CloudConfigurationError::of(Kind::invalidProjectID));
    }

    CloudEndpoints& endpoints = configuration.endpoints;
    const std::pair<const char*, QUrl*> bases[] = {
        {CloudEndpoints::googleAuthorizationKey, &endpoints.googleAuthorizationBase},
        {CloudEndpoints::googleTokenKey, &endpoints.googleTokenBase},
        {CloudEndpoints::identityToolkitKey, &endpoints.identityToolkitBase},
        {CloudEndpoints::secureTokenKey, &endpoints.secureTokenBase},
        {CloudEndpoints::firestoreKey, &endpoints.firestoreAPIRoot},
    };
    // Addresses are written straight into the local configuration; if a later one is refused, the
    // whole object is dropped with the earlier ones.
    for (const auto& [key, target] : bases) {
        if (auto read = readEndpoint(map, key, *target); !read) return fail(read.error());
    }
    return configuration;
}

} // namespace Kelvary
