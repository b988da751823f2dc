#pragma once

// What one automatic sync pass reports to the coordinator. Passes never fail to it: they turn every error
// into one of these, usually through `failure(error)`, and the coordinator judges the round from the four.
// Three cases carry the text the settings window shows unchanged; `failure` only ever gives one of its three
// fixed texts, never an error's own description (the diagnostics journal keeps its category and code).

#include "Kelvary/Models/Sync/SyncErrorReport.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"

#include <string>
#include <type_traits>
#include <variant>

namespace Kelvary {

// Whether an error is the cancellation of a task, held directly or carried by an error of ours that holds
// others (in a `value` member or a `value()` variant). A cancelled request is a URL-loading error instead.
template <typename Error>
bool isTaskCancellation(const Error& error);

namespace Detail {
template <typename Variant>
bool variantHoldsTaskCancellation(const Variant& variant)
{
    return std::visit([](const auto& held) { return isTaskCancellation(held); }, variant);
}
} // namespace Detail

template <typename Error>
bool isTaskCancellation(const Error& error)
{
    if constexpr (std::is_same_v<Error, TaskCancelled>) {
        return true;
    } else if constexpr (ErrorWithVariantValue<Error>) {
        return Detail::variantHoldsTaskCancellation(error.value());
    } else if constexpr (ErrorWithVariantMember<Error>) {
        return Detail::variantHoldsTaskCancellation(error.value);
    } else {
        return false;
    }
}

struct SyncAttemptOutcome {
    enum class Kind {
        waiting,
        retryable,
        failed,
        completed,
        disabled,
        cancelled,
    };

    static constexpr const char* networkText = "網路暫時無法完成同步，將自動重試。";
    static constexpr const char* localStorageText = "本機同步資料無法讀寫，請檢查儲存空間與檔案權限。";
    static constexpr const char* genericText = "同步未完成，請檢查帳號與同步設定；診斷記錄已保留錯誤代碼。";
    // A reply or a record from the cloud service that cannot be read (malformed, too large, too many pages):
    // the service's fault, not this computer's storage nor the account's settings.
    static constexpr const char* badReplyText = "雲端同步服務傳回無法辨識的資料；診斷記錄已保留錯誤代碼。";

    Kind kind = Kind::completed;
    // Empty for the three cases without a text.
    std::string text;

    static SyncAttemptOutcome waiting(std::string text) { return {Kind::waiting, std::move(text)}; }
    static SyncAttemptOutcome retryable(std::string text) { return {Kind::retryable, std::move(text)}; }
    static SyncAttemptOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static SyncAttemptOutcome completed() { return {Kind::completed, {}}; }
    static SyncAttemptOutcome disabled() { return {Kind::disabled, {}}; }
    static SyncAttemptOutcome cancelled() { return {Kind::cancelled, {}}; }

    // The mapping of an error that a pass does not map itself: a cancelled task or request is `cancelled`,
    // any other failure of the HTTP client `retryable` with the network text, a file or decoding failure
    // `failed` with the local-storage text, and every error of our own `failed` with the generic text.
    template <typename Error>
    static SyncAttemptOutcome failure(const Error& error)
    {
        if (isTaskCancellation(error)) return cancelled();
        return failure(syncErrorReport(error));
    }
    static SyncAttemptOutcome failure(const SyncErrorReport& report);

    bool hasText() const { return kind == Kind::waiting || kind == Kind::retryable || kind == Kind::failed; }

    // The one-line status a pass shows for its outcome: the outcome's own text, or "同步完成", "未啟用" and
    // "同步已取消" for the three cases without one.
    std::string statusText() const;

    friend bool operator==(const SyncAttemptOutcome& a, const SyncAttemptOutcome& b)
    {
        return a.kind == b.kind && (!a.hasText() || a.text == b.text);
    }
};

} // namespace Kelvary
