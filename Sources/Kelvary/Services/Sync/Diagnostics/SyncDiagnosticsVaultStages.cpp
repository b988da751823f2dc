// The self-test's vault stages: this computer's envelope document (present, its recovery key confirmed) and the
// account's master key in the local secret vault, then the cloud's copy of the envelope, which must equal this
// computer's in every field. Each failure here ends the run: records opened under a wrong key prove nothing.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

#include <memory>

#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsFailures.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

namespace Kelvary {

namespace {

constexpr const char* vaultID = "local-vault";
constexpr const char* vaultTitle = "本機加密保管庫";
constexpr const char* envelopeID = "cloud-envelope";
constexpr const char* envelopeTitle = "雲端加密封套";

} // namespace

QCoro::Task<SyncDiagnosticsRun::Next> SyncDiagnosticsRun::checkLocalVault()
{
    stage("正在檢查本機加密保管庫…");
    const VaultEnvelopeStore envelopes{dependencies_.syncDirectory};
    auto loaded = envelopes.load(ownerUID_);
    if (!loaded) {
        appendFailure(vaultID, vaultTitle, loaded.error().description());
        co_return Next::finish;
    }
    if (!loaded->has_value()) {
        append(vaultID, vaultTitle, SyncDiagnosticLevel::failed, "找不到這台電腦的加密保管庫；請關閉同步後重新啟用。");
        co_return Next::finish;
    }
    if (!(*loaded)->recoveryConfirmedAt) {
        append(vaultID, vaultTitle, SyncDiagnosticLevel::failed, "復原金鑰尚未確認保存，保管庫設定並未完整完成。");
        co_return Next::finish;
    }
    localDocument_ = std::move(**loaded);

    // The keyring may have to ask for its unlock first: the read waits on the keychain worker, not here.
    using Outcome = std::shared_ptr<VaultMasterKeyStore::LoadOutcome>;
    VaultMasterKeyStore* keys = dependencies_.keys;
    OnSerialWorker<Outcome> reading(*dependencies_.keychainWorker,
                                    [keys, owner = ownerUID_, version = localDocument_.passphraseEnvelope.masterKeyVersion] {
                                        return std::make_shared<VaultMasterKeyStore::LoadOutcome>(keys->load(owner, version));
                                    });
    Outcome outcome = co_await reading;
    if (!canContinue()) co_return Next::abandon;
    if (!*outcome) {
        appendFailure(vaultID, vaultTitle, outcome->error().description());
        co_return Next::finish;
    }
    if (!outcome->value().has_value()) {
        append(vaultID, vaultTitle, SyncDiagnosticLevel::failed, "系統金鑰圈中找不到這個帳號的加密主金鑰。");
        co_return Next::finish;
    }
    masterKey_.emplace(std::move(*outcome->value()));
    outcome.reset();
    append(vaultID, vaultTitle, SyncDiagnosticLevel::passed, "加密封套、復原狀態與系統金鑰圈主金鑰均可正常讀取。");
    co_return Next::proceed;
}

QCoro::Task<SyncDiagnosticsRun::Next> SyncDiagnosticsRun::checkCloudEnvelope()
{
    stage("正在檢查雲端加密封套…");
    const FirestoreVaultBackend backend{configuration_.firebaseProjectID, dependencies_.session,
                                        configuration_.endpoints.firestoreAPIRoot};
    auto fetched = co_await backend.fetchEnvelope(ownerUID_, idToken_, cancellation_);
    if (!canContinue()) co_return Next::abandon;
    if (!fetched) {
        if (SyncDiagnosticsFailures::isCancellation(fetched.error())) co_return Next::abandon;
        appendFailure(envelopeID, envelopeTitle, SyncDiagnosticsFailures::description(fetched.error()));
        co_return Next::finish;
    }
    if (!fetched->has_value()) {
        append(envelopeID, envelopeTitle, SyncDiagnosticLevel::failed, "雲端找不到這個帳號的加密封套。");
        co_return Next::finish;
    }
    if ((*fetched)->document != localDocument_) {
        append(envelopeID, envelopeTitle, SyncDiagnosticLevel::failed,
               "本機與雲端的加密封套不一致，為避免使用錯誤金鑰已停止檢測。");
        co_return Next::finish;
    }
    append(envelopeID, envelopeTitle, SyncDiagnosticLevel::passed, "本機與雲端封套一致。");
    co_return Next::proceed;
}

} // namespace Kelvary
