// The first stages of the self-test: the signed-in account, the cloud configuration and a valid login token.
// Each failure here ends the run: nothing after it could be checked with confidence.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsFailures.h"

namespace Kelvary {

namespace {

// The IDs name the check a row belongs to and the titles are what the user reads; the token has a
// row of its own, apart from the account's.
constexpr const char* accountID = "google-account";
constexpr const char* accountTitle = "Google 帳號";
constexpr const char* configurationID = "cloud-config";
constexpr const char* configurationTitle = "同步服務設定";
constexpr const char* tokenID = "login-token";
constexpr const char* tokenTitle = "登入憑證";

using SyncDiagnosticsFailures::isCancellation;

} // namespace

// Fills ownerUID_ and configuration_, which the Firestore stages read, so it has to come before
// them.
SyncDiagnosticsRun::Next SyncDiagnosticsRun::checkAccount()
{
    if (!canContinue()) return Next::abandon;
    const CloudAccountState& state = stores_.account->state();
    if (!state.isSignedIn()) {
        append(accountID, accountTitle, SyncDiagnosticLevel::failed, "尚未登入 Google；請先完成登入後再執行檢測。");
        return Next::finish;
    }
    ownerUID_ = state.account.uid;
    append(accountID, accountTitle, SyncDiagnosticLevel::passed, "已登入目前用於跨裝置同步的 Google 帳號。");

    const std::optional<CloudConfiguration>& configuration = stores_.account->configuration();
    if (!configuration) {
        append(configurationID, configurationTitle, SyncDiagnosticLevel::failed,
               "這個版本缺少雲端同步設定，請重新安裝完整版本。");
        return Next::finish;
    }
    // The run keeps its own copy, so the stages that follow work from one configuration even if
    // the account store's changes while they wait.
    configuration_ = *configuration;
    return Next::proceed;
}

QCoro::Task<SyncDiagnosticsRun::Next> SyncDiagnosticsRun::checkLoginToken()
{
    stage("正在驗證登入憑證…");
    auto token = co_await stores_.account->validIDToken();
    // The run may have been called off during the wait, so this comes before the token is looked
    // at or a row is added.
    if (!canContinue()) co_return Next::abandon;
    if (!token) {
        if (isCancellation(token.error())) co_return Next::abandon;
        appendFailure(tokenID, tokenTitle, token.error().description());
        co_return Next::finish;
    }
    // Kept for the cloud reads of later stages, which pass it along with ownerUID_.
    idToken_ = std::move(*token);
    append(tokenID, tokenTitle, SyncDiagnosticLevel::passed, "Google 登入憑證有效，可以安全存取這個帳號的同步資料。");
    co_return Next::proceed;
}

} // namespace Kelvary
