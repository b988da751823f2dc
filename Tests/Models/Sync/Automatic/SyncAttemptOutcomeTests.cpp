// Test labels: sync
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

using namespace Kelvary;
using Outcome = SyncAttemptOutcome;

namespace Kelvary {
// Checks how errors from requests, files, decoding, the cloud and the vault become one of a few
// sync outcomes with fixed texts. Outcome::failure takes each error bare or wrapped, and the
// expected outcomes are built from the class's own text constants, so the mapping is tested here
// and not the wording. The later tests cover equality and the status text. GoogleTest finds this
// printer by argument-dependent lookup, so it has to stay in the namespace of SyncAttemptOutcome;
// it shows the kind's number and the text when a comparison fails.
inline void PrintTo(const SyncAttemptOutcome& outcome, std::ostream* stream)
{
    *stream << static_cast<int>(outcome.kind) << "(" << outcome.text << ")";
}
} // namespace Kelvary

TEST(SyncAttemptOutcome, FailureMapsEachKindOfErrorToItsOutcomeAndNeverToTheErrorsOwnText)
{
    // Network trouble is the one group here that may be retried. Local storage trouble and
    // everything generic end as failed and differ in their text.
    const Outcome network = Outcome::retryable(Outcome::networkText);
    const Outcome local = Outcome::failed(Outcome::localStorageText);
    const Outcome generic = Outcome::failed(Outcome::genericText);
    // These errors carry a path and an operation, neither of which may turn up in the outcome's
    // text.
    FileError missing{FileError::Kind::notFound, ENOENT, "open", "/x"};
    FileError denied{FileError::Kind::permissionDenied, EACCES, "open", "/x"};
    // No system call failed here, so the error number is 0. It must still map to local storage,
    // which shows that the mapping does not depend on errno.
    FileError tooLarge{FileError::Kind::tooLarge, 0, "read", "/x"};

    // Wrapped errors are judged by what they carry. VaultError(SecretStoreError(denied)) is opened
    // twice to reach the file error and gives the local storage text, and a CloudError around a
    // cancelled request gives cancelled, not a failure. A wrapper whose content belongs to no
    // special group ends as generic. The outcomes are computed while the table is built, before
    // the loop sets its trace.
    const struct {
        const char* name;
        Outcome outcome;
        Outcome expected;
    } cases[] = {
        {"cancelled request", Outcome::failure(URLLoadingError{URLLoadingError::cancelled}), Outcome::cancelled()},
        {"timed-out request", Outcome::failure(URLLoadingError{URLLoadingError::timedOut}), network},
        {"refused connection", Outcome::failure(URLLoadingError{URLLoadingError::cannotConnectToHost}), network},
        {"cancelled task", Outcome::failure(TaskCancelled{}), Outcome::cancelled()},
        {"missing file", Outcome::failure(missing), local},
        {"permission denied", Outcome::failure(denied), local},
        {"file error without errno", Outcome::failure(tooLarge), local},
        {"undecodable file", Outcome::failure(DecodingError("schemaVersion", "missing")), local},
        {"enumeration of ours", Outcome::failure(SyncSettingsError::signedOut), generic},
        {"class of ours with a kind", Outcome::failure(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed)),
         generic},
        {"cloud error carrying a cancelled task", Outcome::failure(CloudError(TaskCancelled{})), Outcome::cancelled()},
        {"cloud error carrying a cancelled request",
         Outcome::failure(CloudError(URLLoadingError{URLLoadingError::cancelled})), Outcome::cancelled()},
        {"cloud error carrying a time-out", Outcome::failure(CloudError(URLLoadingError{URLLoadingError::timedOut})),
         network},
        {"cloud error carrying a plain error of ours", Outcome::failure(CloudError(CloudAccountStoreError{})), generic},
        {"vault error carrying a file error", Outcome::failure(VaultError(missing)), local},
        {"vault error carrying a keyring file error", Outcome::failure(VaultError(SecretStoreError(denied))), local},
        {"vault error of its own", Outcome::failure(VaultError(VaultSetupError::ownerMismatch)), generic},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.outcome, entry.expected);
        // Compared separately so that stray text is noticed even in a case whose equality does not
        // look at the text, such as cancelled.
        EXPECT_EQ(entry.outcome.text, entry.expected.text);
    }
}

// The same text under two different cases must be unequal, and so must cancelled and a failure
// with an empty text. Neither the case nor the text is enough alone.
TEST(SyncAttemptOutcome, EqualityComparesTheCaseAndTheTextOfTheCasesThatHaveOne)
{
    EXPECT_EQ(Outcome::waiting("x"), Outcome::waiting("x"));
    EXPECT_NE(Outcome::waiting("x"), Outcome::waiting("y"));
    EXPECT_NE(Outcome::waiting("x"), Outcome::retryable("x"));
    EXPECT_NE(Outcome::failed("x"), Outcome::retryable("x"));
    EXPECT_EQ(Outcome::completed(), Outcome::completed());
    EXPECT_NE(Outcome::completed(), Outcome::disabled());
    EXPECT_NE(Outcome::cancelled(), Outcome::failed(""));
}

// Waiting, retryable and failed hand back the text they were given. Completed, disabled and
// cancelled carry none and give a fixed word.
TEST(SyncAttemptOutcome, StatusTextIsTheOutcomesTextOrTheWordForACaseWithout)
{
    EXPECT_EQ(Outcome::waiting("等待 Google 登入恢復").statusText(), "等待 Google 登入恢復");
    EXPECT_EQ(Outcome::retryable("r").statusText(), "r");
    EXPECT_EQ(Outcome::failed("f").statusText(), "f");
    EXPECT_EQ(Outcome::completed().statusText(), "同步完成");
    EXPECT_EQ(Outcome::disabled().statusText(), "未啟用");
    EXPECT_EQ(Outcome::cancelled().statusText(), "同步已取消");
}
