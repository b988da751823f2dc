/*
 * Runs edit uploads and revision checks for the tests and feeds the outcomes back to the store. A
 * request goes through push() into queue_, run() takes it on the worker thread together with the
 * current client, and report() posts the result to the application's event loop. mutex_ guards the
 * queue, the client, the generation and the running job, which both threads touch. A test calls
 * make(), then connect(); a job taken while there is no client ends as cancelled, so the store
 * still gets an answer.
 */
#pragma once

// What the edit tests share: a connection of external editing over the real SFTP client, served by the real
// sftp-server on pipes, with a strictly serial queue of its own on one worker thread, reporting to the edit
// store on the GUI thread the way the SFTP window's remote browser store does (started, then completed or
// checked with the generation the transfer was queued under). Reconnecting and disconnecting take a new
// generation; disconnecting pauses the works bound to it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditConnection.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"

namespace SFTPEditTest {

// Gives equal values on each call, so a work created with it and a connection made with the
// default target agree. The address is not dialled here.
inline Kelvary::SFTPConnectionTarget sampleTarget()
{
    Kelvary::SFTPConnectionTarget target;
    target.hostID = *Kelvary::UUID::parse("11111111-2222-3333-4444-555555555555");
    target.hostname = "127.0.0.1";
    target.port = 22;
    target.username = "deploy";
    target.savedUsername = "deploy";
    target.authentication = Kelvary::AuthenticationMethod::password;
    target.algorithmMode = Kelvary::AlgorithmMode::systemDefault;
    return target;
}

class Connection : public Kelvary::SFTPEditConnection, public std::enable_shared_from_this<Connection> {
public:
    static std::shared_ptr<Connection> make(Kelvary::SFTPExternalEditStore& store,
                                            Kelvary::SFTPConnectionTarget target = sampleTarget())
    {
        // weak_from_this() in report() needs a shared_ptr as owner, hence the private constructor,
        // which make_shared could not reach.
        return std::shared_ptr<Connection>(new Connection(store, std::move(target)));
    }

    // Tells the worker to end and closes the client before joining. Jobs still queued are dropped
    // without a report.
    ~Connection() override
    {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            if (client_) client_->close();
        }
        wake_.notify_all();
        worker_.join();
    }

    // A new generation over this client.
    void connect(std::unique_ptr<Kelvary::SFTPClient> client)
    {
        // Outside the lock, because disconnect() takes the same non-recursive mutex.
        if (client_) disconnect();
        std::lock_guard lock(mutex_);
        client_ = std::shared_ptr<Kelvary::SFTPClient>(std::move(client));
        generation_ = Kelvary::UUID::random();
    }

    // Pauses the works bound here, cancels and drops the queue, closes the client, takes a new generation.
    void disconnect()
    {
        // Runs with mutex_ free: the overrides below lock it, and would deadlock if the store
        // called them from here.
        store_.pause(*this);
        std::shared_ptr<Kelvary::SFTPClient> closing;
        {
            std::lock_guard lock(mutex_);
            // Cancelled jobs stay in queue_ until the worker takes them. The flag keeps them off a
            // client connected meanwhile, and they are reported as cancelled under their old
            // generation.
            for (auto& job : queue_) job.cancellation->cancel();
            if (running_) running_->cancel();
            // Leaves client_ empty, so editingTarget() gives nullopt; the worker's own shared_ptr
            // keeps the client alive through a transfer in progress.
            closing = std::move(client_);
            generation_ = Kelvary::UUID::random();
        }
        if (closing) closing->close();
    }

    Kelvary::UUID editingGeneration() const override
    {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    std::optional<Kelvary::SFTPConnectionTarget> editingTarget() const override
    {
        std::lock_guard lock(mutex_);
        if (!client_) return std::nullopt;
        return target_;
    }
    void enqueueEdit(const Kelvary::UUID& work, const Kelvary::SFTPEditSnapshot& snapshot, const std::string& path,
                     const Kelvary::SFTPEditRevision& baseline) override
    {
        Job job;
        job.work = work;
        job.upload = true;
        job.snapshot = snapshot;
        job.path = path;
        job.baseline = baseline;
        push(std::move(job));
        // Counts requests, including those cancelled later. The worker does not touch the
        // counters, so they take no lock.
        ++uploads;
    }
    void enqueueEditCheck(const Kelvary::UUID& work, const std::string& path) override
    {
        Job job;
        job.work = work;
        job.path = path;
        push(std::move(job));
        ++checks;
    }
    void cancelEditTransfers(const Kelvary::UUID& work) override
    {
        ++cancels;
        std::lock_guard lock(mutex_);
        for (auto& job : queue_) {
            if (job.work == work) job.cancellation->cancel();
        }
        // runningWork_ keeps its last value after a job ends, so running_ has to be tested first.
        if (running_ && runningWork_ == work) running_->cancel();
    }

    // Whether a transfer is queued or running.
    bool busy() const
    {
        std::lock_guard lock(mutex_);
        // False means the last result has been posted, not that the store has received it: run()
        // clears running_ after report().
        return !queue_.empty() || running_ != nullptr;
    }

    int uploads = 0;
    int checks = 0;
    int cancels = 0;

private:
    struct Job {
        Kelvary::UUID work;
        bool upload = false;
        Kelvary::SFTPEditSnapshot snapshot;
        std::string path;
        Kelvary::SFTPEditRevision baseline;
        Kelvary::UUID generation{};
        std::shared_ptr<Kelvary::SFTPTransferCancellation> cancellation =
            std::make_shared<Kelvary::SFTPTransferCancellation>();
    };

    Connection(Kelvary::SFTPExternalEditStore& store, Kelvary::SFTPConnectionTarget target)
        : store_(store), target_(std::move(target)), worker_([this] { run(); })
    {
    }

    void push(Job job)
    {
        {
            std::lock_guard lock(mutex_);
            // Stamped when queued rather than when run, so a result from before a reconnect
            // carries the old generation.
            job.generation = generation_;
            queue_.push_back(std::move(job));
        }
        wake_.notify_all();
    }

    // On the GUI thread, while this connection and its store are there.
    template <typename Action>
    void report(Action action)
    {
        // The worker holds no strong reference: as the last owner it would run the destructor and
        // join its own thread.
        std::weak_ptr<Connection> self = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, action] {
                if (auto alive = self.lock()) action(alive->store_);
            },
            Qt::QueuedConnection);
    }

    void run()
    {
        for (;;) {
            Job job;
            std::shared_ptr<Kelvary::SFTPClient> client;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
                if (ending_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                // Set under the same lock as the pop, so busy() and cancelEditTransfers() find the
                // job either queued or running, with no gap.
                running_ = job.cancellation;
                runningWork_ = job.work;
                client = client_;
            }
            const Kelvary::UUID work = job.work;
            const Kelvary::UUID generation = job.generation;
            auto cancelled = [&] { return Kelvary::SFTPError(Kelvary::SFTPConnectionError::cancelled()); };
            if (job.upload) {
                report([work](Kelvary::SFTPExternalEditStore& store) { store.started(work); });
                Kelvary::SFTPExternalEditStore::UploadResult result = Kelvary::fail(cancelled());
                // Without a client, or when cancelled early, the result set above stands, and
                // completed() still follows started().
                if (client && !job.cancellation->isCancelled()) {
                    const std::string folder = std::filesystem::path(job.path).parent_path().string();
                    result = client->uploadItem(job.snapshot.url, folder, true, job.cancellation.get(), job.baseline, {});
                }
                report([work, result, generation](Kelvary::SFTPExternalEditStore& store) {
                    store.completed(work, result, generation);
                });
            } else {
                Kelvary::SFTPExternalEditStore::CheckResult result = Kelvary::fail(cancelled());
                if (client && !job.cancellation->isCancelled()) {
                    // The unlocked call leaves locking to its caller; the lock is released before
                    // the report is posted.
                    std::lock_guard lock(client->operationLock());
                    result = client->editingRevisionUnlocked(job.path, std::nullopt, job.cancellation.get(), {});
                }
                report([work, result, generation](Kelvary::SFTPExternalEditStore& store) {
                    store.checked(work, result, generation);
                });
            }
            std::lock_guard lock(mutex_);
            running_.reset();
        }
    }

    // A plain reference, so the store has to outlive the connection.
    Kelvary::SFTPExternalEditStore& store_;
    const Kelvary::SFTPConnectionTarget target_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::shared_ptr<Kelvary::SFTPTransferCancellation> running_;
    Kelvary::UUID runningWork_{};
    std::shared_ptr<Kelvary::SFTPClient> client_;
    Kelvary::UUID generation_ = Kelvary::UUID::random();
    bool ending_ = false;
    // Declared last, so the mutex, the condition variable and the queue exist before run() starts
    // using them.
    std::thread worker_;
};

} // namespace SFTPEditTest
