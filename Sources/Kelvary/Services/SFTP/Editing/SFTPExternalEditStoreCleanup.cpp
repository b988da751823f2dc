// Deleting the local caches of edit works once their connection ends. A work goes only when it still belongs
// to the ending, nothing holds it, its copy is proven twice, a quarter second apart, to be the agreed
// revision, and the start of the clean-up is on disk; the folder is then removed by descriptors, refusing
// anything the store did not write. A clean-up that stopped part-way leaves the work retryable; one that
// deleted nothing puts the work back where it stood, so its later saves are still uploaded.

#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"

#include <sys/stat.h>

#include <QPointer>

#include <algorithm>
#include <cerrno>

#include "Kelvary/Models/Common/LastPathComponent.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditCacheCleanup.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStoreWorker.h"

namespace Kelvary {

namespace {

using State = SFTPEditWork::State;
using SFTPEditStoreDetail::OnWorker;
using Fingerprint = SFTPEditCacheCleanup::Fingerprint;
using Verified = Result<Fingerprint, SFTPEditFailure>;
using Removed = Result<void, SFTPEditCacheCleanup::RemovalFailure>;

// What step 9 overwrote, to put back when the removal deleted nothing.
struct Before {
    State state;
    std::optional<std::string> message;
    std::optional<bool> cleanupStarted;
};

} // namespace

void SFTPExternalEditStore::forgetWork(const UUID& id)
{
    removeRuntime(id);
    const auto erased = std::erase_if(works_, [&](const SFTPEditWork& candidate) { return candidate.id == id; });
    if (erased != 0) emit worksChanged();
}

QCoro::Task<std::vector<SFTPExternalEditStore::EndIssue>>
SFTPExternalEditStore::cleanEnding(Ending ending, std::shared_ptr<SFTPEditConnection> connection,
                                   std::set<UUID> excluding, std::shared_ptr<SFTPTransferCancellation> cancellation,
                                   std::function<void(const std::string&)> progress)
{
    QPointer<SFTPExternalEditStore> self(this);
    std::vector<EndIssue> issues;
    for (const UUID& id : ending.ids) {
        if (!self) break;
        if (excluding.count(id) != 0) continue;
        const auto member = endWork(id, ending, *connection);
        if (!member) continue;
        const std::string name = lastPathComponent(member->remotePath);
        if (progress) progress(name);
        if (!self) break;

        std::optional<Before> before;
        bool deletedSomething = false;
        bool removed = false;
        do {
            if (cancellation->isCancelled() || !canClean(*member)) break;
            const std::string file = localURL(*member);
            const SFTPEditRevision baseline = member->baseline;
            const std::function<void()> pause = verificationPause_;
            // A named awaiter: g++ 12 destroys temporaries of a co_await expression twice.
            OnWorker<Verified> verification([file, baseline, cancellation, pause] {
                return SFTPEditCacheCleanup::verifySettled(file, baseline, *cancellation, pause);
            });
            const Verified verified = co_await verification;
            if (!self) co_return issues;
            if (!verified || cancellation->isCancelled()) break;
            const auto current = endWork(id, ending, *connection);
            if (!current || !canClean(*current) || current->baseline != baseline) break;

            before = Before{current->state, current->message, current->cleanupStarted};
            if (!update(id, [](SFTPEditWork& changed) {
                    changed.cleanupStarted = true;
                    changed.state = State::cleanup;
                    changed.message = std::string(cleaningMessage);
                })) {
                break;
            }
            if (Runtime* entry = runtime(id)) entry->cleanupInProgress = true;

            const std::string root = root_;
            const Fingerprint fingerprint = verified.value();
            OnWorker<Removed> removal([root, id, name, fingerprint, cancellation] {
                return SFTPEditCacheCleanup::remove(root, id, name, fingerprint, *cancellation);
            });
            const Removed outcome = co_await removal;
            if (!self) co_return issues;
            if (!outcome) {
                deletedSomething = outcome.error().deletedSomething;
                break;
            }
            forgetWork(id);
            removed = true;
        } while (false);
        if (removed) continue;

        if (Runtime* entry = runtime(id)) entry->cleanupInProgress = false;
        const auto stored = work(id);
        if (stored && stored->cleanupStarted.value_or(false)) {
            if (before && !deletedSomething) {
                // Nothing is gone: the work is what it was, and stays in the cycle.
                update(id, [&](SFTPEditWork& changed) {
                    changed.state = before->state;
                    changed.message = before->message;
                    changed.cleanupStarted = before->cleanupStarted;
                });
            } else {
                update(id, [](SFTPEditWork& changed) {
                    changed.state = State::cleanup;
                    changed.message = std::string(cleanupRetryMessage);
                });
            }
        }
        issues.push_back(EndIssue{id, name, std::string(uncleanedIssue)});
    }
    co_return issues;
}

void SFTPExternalEditStore::retryCleanup(const UUID& id)
{
    const auto stored = work(id);
    if (!stored || !stored->cleanupStarted.value_or(false)) return;
    Runtime* entry = runtime(id);
    if (entry != nullptr && (entry->ending || entry->cleanupInProgress)) return;
    if (entry == nullptr) entry = &resetRuntime(id);
    // An ending no caller holds: the work is nobody's member while the retry runs.
    entry->ending = UUID::random();
    entry->cleanupInProgress = true;

    const std::string root = root_;
    const std::string file = localURL(*stored);
    const std::string name = lastPathComponent(stored->remotePath);
    const SFTPEditRevision baseline = stored->baseline;
    const std::function<void()> pause = verificationPause_;
    QPointer<SFTPExternalEditStore> self(this);
    QThreadPool::globalInstance()->start([self, root, file, name, id, baseline, pause] {
        // Nothing cancels a retry: it ends by itself.
        SFTPTransferCancellation token;
        std::optional<SFTPEditFailure> failure;
        struct stat status {};
        if (::lstat(file.c_str(), &status) == 0) {
            auto verified = SFTPEditCacheCleanup::verifySettled(file, baseline, token, pause);
            if (!verified) {
                failure = verified.error();
            } else if (auto removed = SFTPEditCacheCleanup::remove(root, id, name, verified.value(), token); !removed) {
                failure = removed.error().error;
            }
        } else if (errno == ENOENT) {
            if (auto removed = SFTPEditCacheCleanup::remove(root, id, name, std::nullopt, token); !removed) {
                failure = removed.error().error;
            }
        } else {
            failure = SFTPEditFailure(SFTPEditError::unstableFile);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, failure] {
                if (!self) return;
                if (!failure) {
                    self->forgetWork(id);
                    return;
                }
                if (Runtime* entry = self->runtime(id)) {
                    entry->ending.reset();
                    entry->cleanupInProgress = false;
                }
                self->setErrorMessage(std::string(retryFailedMessage) + description(*failure));
            },
            Qt::QueuedConnection);
    });
}

} // namespace Kelvary
