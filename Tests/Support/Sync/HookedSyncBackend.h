#pragma once

// A record backend that passes every call on to the real one, and lets a test act after the listing has
// arrived (while the pass still waits for it) and before each record is sent, alone or in a batch.

#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

template <typename Collection>
class HookedSyncBackend final : public Kelvary::SyncRecordBackend<Collection> {
public:
    using Base = Kelvary::SyncRecordBackend<Collection>;
    using CloudDocument = typename Base::CloudDocument;
    using Failure = typename Base::Failure;

    explicit HookedSyncBackend(Base& real) : real_(real) {}

    std::function<QCoro::Task<void>()> afterFetch;
    std::function<void(const Kelvary::EncryptedSyncRecord&)> beforeWrite;
    // Records sent, alone or in batches, and the batches.
    int writes = 0;
    int batches = 0;

    QCoro::Task<Kelvary::Result<std::vector<CloudDocument>, Failure>>
    fetch(std::string ownerUID, std::string idToken, Kelvary::CancellationToken cancellation = {}) override
    {
        auto listed = co_await real_.fetch(std::move(ownerUID), std::move(idToken), std::move(cancellation));
        if (afterFetch) co_await afterFetch();
        co_return listed;
    }

    QCoro::Task<Kelvary::Result<void, Failure>> write(Kelvary::EncryptedSyncRecord record,
                                                      std::optional<std::string> expectedUpdateTime,
                                                      std::string ownerUID, std::string idToken,
                                                      Kelvary::CancellationToken cancellation = {}) override
    {
        ++writes;
        if (beforeWrite) beforeWrite(record);
        co_return co_await real_.write(std::move(record), std::move(expectedUpdateTime), std::move(ownerUID),
                                       std::move(idToken), std::move(cancellation));
    }

    QCoro::Task<Kelvary::FirestoreBatchOutcome> writeAll(std::vector<Kelvary::FirestoreSyncRecordWrite> batch,
                                                         std::string ownerUID, std::string idToken,
                                                         Kelvary::CancellationToken cancellation = {}) override
    {
        ++batches;
        for (const auto& each : batch) {
            ++writes;
            if (beforeWrite) beforeWrite(each.record);
        }
        co_return co_await real_.writeAll(std::move(batch), std::move(ownerUID), std::move(idToken),
                                          std::move(cancellation));
    }

private:
    Base& real_;
};
