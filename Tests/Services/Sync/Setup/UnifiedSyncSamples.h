#pragma once

// What the tests of switching sync on share, whether the computers are this process or drivers of their own:
// the texts the setup flow ends with, the cloud requests a relay in front of the emulator can hold, and the
// hosts a computer saves.

#include <cctype>
#include <optional>
#include <string>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace UnifiedSyncTesting {

// The passphrase, or the recovery key, does not open the account's envelope.
inline const std::string wrongPassphraseText = "同步密語無法開啟這個帳號的加密保管庫，請確認密語後再試。";
inline const std::string wrongRecoveryKeyText = "這把復原金鑰無法開啟這個帳號的加密保管庫，請確認金鑰完整且屬於這個帳號。";
inline const std::string cloudChangedText = "雲端保管庫在設定期間發生變更，請重新開始以避免覆蓋。";
inline const std::string verificationText = "同步啟用後的回讀驗證未通過，開關仍保持關閉。";
inline const std::string signedOutText = "請先登入要用來同步的 Google 帳戶。";

inline constexpr const char* envelopeTarget = "/vaultKeys/current";
inline constexpr const char* listingTarget = "/vault?pageSize";
inline constexpr const char* recordTarget = "/vault/";

inline Kelvary::HostProfile host(const std::string& name, std::optional<Kelvary::UUID> id = std::nullopt)
{
    Kelvary::HostProfile value;
    if (id) value.id = *id;
    value.name = name;
    // A name may hold spaces and commas; an address may not.
    std::string label = name;
    for (char& c : label) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    value.hostname = label + ".example.net";
    value.username = "deploy";
    value.createdAt = Kelvary::Date::fromTimeIntervalSince1970(1'700'000'000);
    value.updatedAt = Kelvary::Date::fromTimeIntervalSince1970(1'700'000'050);
    return value;
}

inline Kelvary::HostProfile keyHost(const std::string& name, const std::string& keyPath,
                                    std::optional<Kelvary::UUID> id = std::nullopt)
{
    Kelvary::HostProfile value = host(name, id);
    value.authenticationMethod = Kelvary::AuthenticationMethod::privateKey;
    value.privateKeyPath = keyPath;
    return value;
}

} // namespace UnifiedSyncTesting
