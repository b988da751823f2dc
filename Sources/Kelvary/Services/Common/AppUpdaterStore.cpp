/*
 * Turns the build's update values into a configuration, judges it, and answers the update command
 * with a fixed notice. The store's constructor parses the values once into configuration_;
 * isReady() works from that result and goes back to the feed's original text for the loopback
 * rule. Nothing here starts an updater or opens a connection: checkForUpdates() emits
 * noticeRequested whatever isReady() would say.
 */
#include "Kelvary/Services/Common/AppUpdaterStore.h"

#ifndef CORVANE_UPDATE_FEED_URL
#define CORVANE_UPDATE_FEED_URL ""
#endif
#ifndef CORVANE_UPDATE_PUBLIC_KEY
#define CORVANE_UPDATE_PUBLIC_KEY ""
#endif
// -1: the build leaves the lab-mode key out; 0 or 1: the Boolean it holds.
#ifndef CORVANE_UPDATE_LAB_MODE
#define CORVANE_UPDATE_LAB_MODE -1
#endif

namespace Kelvary {

namespace {

const QVariant* value(const AppInfoValues& info, const char* key)
{
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &found->second;
}

bool holdsText(const QVariant* value)
{
    return value && value->typeId() == QMetaType::QString;
}

// The host of a "scheme://authority/..." text as it is spelled there: without user part and port.
QString spelledHost(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || text.mid(colon + 1, 2) != QStringLiteral("//")) return {};
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < text.size() && !QStringLiteral("/?#").contains(text[end])) ++end;
    QString authority = text.mid(start, end - start);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) authority = authority.mid(at + 1);
    const qsizetype portColon = authority.lastIndexOf(QLatin1Char(':'));
    // A colon counts as the port's only when no "]" follows it: "[::1]:80" becomes "[::1]", while
    // "[::1]" stays whole because its last colon lies inside the brackets.
    if (portColon >= 0 && authority.indexOf(QLatin1Char(']'), portColon) < 0) authority.truncate(portColon);
    return authority;
}

} // namespace

AppUpdateConfiguration::AppUpdateConfiguration(const AppInfoValues& info)
{
    if (const QVariant* feed = value(info, feedURLKey); holdsText(feed)) {
        const QString text = feed->toString();
        const QUrl url(text, QUrl::StrictMode);
        if (!text.isEmpty() && url.isValid()) {
            // Both are set together, so a present feedURL means feedText holds the spelling it was
            // parsed from; isReady() relies on that.
            feedURL = url;
            feedText = text;
        }
    }
    if (const QVariant* key = value(info, publicKeyKey); holdsText(key)) publicKey = key->toString().toStdString();
    // Only a real Boolean counts; a text such as "true" or a number leaves loopback http refused.
    if (const QVariant* lab = value(info, labModeKey); lab && lab->typeId() == QMetaType::Bool) {
        allowsLoopbackHTTP = lab->toBool();
    }
}

bool AppUpdateConfiguration::isReady() const
{
    if (!feedURL || feedURL->scheme().isEmpty()) return false;
    const QString scheme = feedURL->scheme().toLower();
    bool acceptable = false;
    if (scheme == QStringLiteral("https")) {
        acceptable = true;
    } else if (scheme == QStringLiteral("http") && allowsLoopbackHTTP) {
        const QString host = spelledHost(feedText);
        acceptable = host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost");
    }
    if (!acceptable || !publicKey) return false;
    return !QString::fromStdString(*publicKey).trimmed().isEmpty();
}

AppInfoValues AppUpdaterStore::buildInfo()
{
    return appBuildInfo();
}

AppUpdateNotice AppUpdaterStore::unavailableNotice()
{
    return {
        "更新功能尚未連接正式來源",
        "Corvane 更新框架已經整合完成，但這個測試版本尚未放入正式更新網址與公開驗證金鑰，因此不會連線或下載任何檔案。",
        "好",
    };
}

AppUpdaterStore::AppUpdaterStore(const AppInfoValues& info, QObject* parent)
    : QObject(parent)
    , configuration_(info)
{
    // With no updater in the application there is no can-check state of its own to follow: the command is
    // enabled in either mode and always leads to the notice.
    canCheckForUpdates_ = true;
}

void AppUpdaterStore::checkForUpdates()
{
    emit noticeRequested(unavailableNotice());
}

} // namespace Kelvary
