#pragma once

// What the automatic host, group and password pass is doing or how it last ended, and the one-line text the
// account and sync settings and the sync diagnostics show for it. Three cases carry a payload: the number of
// records that wait for the user's decision, and the text of a pause or a failure, shown as it stands. Equal
// when the case and its payload are equal.

#include <cstdint>
#include <string>

namespace Kelvary {

struct AutomaticMetadataSyncStatus {
    enum class Kind {
        waitingForConfirmation,
        paused,
        failed,
        disabled,
        idle,
        scheduled,
        syncing,
        cancelled,
    };

    Kind kind = Kind::disabled;
    // The text of `paused` and `failed`; empty for every other case.
    std::string text;
    // The number of records of `waitingForConfirmation`; 0 for every other case.
    std::int64_t recordCount = 0;

    static AutomaticMetadataSyncStatus waitingForConfirmation(std::int64_t count) { return {Kind::waitingForConfirmation, {}, count}; }
    static AutomaticMetadataSyncStatus paused(std::string text) { return {Kind::paused, std::move(text), 0}; }
    static AutomaticMetadataSyncStatus failed(std::string text) { return {Kind::failed, std::move(text), 0}; }
    static AutomaticMetadataSyncStatus disabled() { return {Kind::disabled, {}, 0}; }
    static AutomaticMetadataSyncStatus idle() { return {Kind::idle, {}, 0}; }
    static AutomaticMetadataSyncStatus scheduled() { return {Kind::scheduled, {}, 0}; }
    static AutomaticMetadataSyncStatus syncing() { return {Kind::syncing, {}, 0}; }
    static AutomaticMetadataSyncStatus cancelled() { return {Kind::cancelled, {}, 0}; }

    // "有 2 筆近期跨裝置變更，等待確認", the text of a pause or failure, "自動同步已關閉", "同步就緒",
    // "已排入同步", "正在進行端對端加密同步…", "同步已取消".
    std::string message() const;

    friend bool operator==(const AutomaticMetadataSyncStatus&, const AutomaticMetadataSyncStatus&) = default;
};

} // namespace Kelvary
