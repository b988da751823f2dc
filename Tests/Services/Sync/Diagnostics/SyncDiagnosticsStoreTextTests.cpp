// Test labels: sync
// The texts the self-test writes itself: the public text of an error (the cloud provider's product names
// replaced, in their order, and an empty text replaced), and a point in time in a locale's medium date and time.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsTimeFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Kelvary;

TEST(SyncDiagnosticsStoreTextTest, PublicErrorText)
{
    const struct {
        const char* description;
        const char* expected;
    } cases[] = {
        {"Firebase 拒絕了這個要求。", "雲端同步服務 拒絕了這個要求。"},
        {"Firestore Security Rules 拒絕存取。", "雲端存取規則 拒絕存取。"},
        {"Firestore 回覆了錯誤。", "雲端同步服務 回覆了錯誤。"},
        // "Firebase" first, then the rules, then what is left of "Firestore"; each wherever it occurs.
        {"Firebase Firestore Security Rules / Firestore / Firebase",
         "雲端同步服務 雲端存取規則 / 雲端同步服務 / 雲端同步服務"},
        // Case matters.
        {"firestore FIREBASE FireStore", "firestore FIREBASE FireStore"},
        {"網路要求逾時。", "網路要求逾時。"},
        {"", "檢測時發生未知錯誤。"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(SyncDiagnosticsStore::publicError(item.description), item.expected) << item.description;
    }
}

TEST(SyncDiagnosticsStoreTextTest, MediumDateAndTimeOfALocale)
{
    // 2026-12-15 22:15:09 UTC.
    const Date date = Date::fromTimeIntervalSince1970(1'797'372'909);
    const struct {
        const char* locale;
        const char* zone;
        const char* expected;
    } cases[] = {
        {"zh-TW", "Asia/Taipei", "2026年12月16日 清晨6:15:09"},
        {"zh-Hant-TW", "Asia/Taipei", "2026年12月16日 清晨6:15:09"},
        {"de-DE", "Europe/Berlin", "15.12.2026, 23:15:09"},
        {"ja-JP", "UTC", "2026/12/15 22:15:09"},
        // No tag: the application's language, whatever the locale the tests run in.
        {"", "Asia/Taipei", "2026年12月16日 清晨6:15:09"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(SyncDiagnosticsTimeFormat::mediumDateTime(date, item.locale, item.zone), item.expected) << item.locale;
    }
}

} // namespace
