#pragma once

// Watches the working copy of one edit work and reports each settled save as a snapshot. A change (and the
// start) waits 400 ms for the burst of events one save makes to end, then the file is copied and hashed
// twice, 250 ms apart, and reported only when both copies agree and differ from the last report (the first
// stable copy is always reported). A failed copy is retried every 500 ms; after six failures in a row one
// `unstableFile` is reported and the next change starts again.
//
// Linux inotify, one descriptor per monitor, read on the monitor's own thread, where every report is made:
// the folder watch follows renames and re-creations of the name, and the file watch is re-added by path on
// every event, so an editor that renames a new file over the old one is followed. `stop()` and the
// destructor hop onto that thread and wait: never call them from a report.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Kelvary/Models/SFTP/Editing/SFTPEditError.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditSnapshot.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFailure.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

namespace Kelvary {

// The monitor's delays. `fire` may be called on any thread; the monitor moves the work onto its own.
class SFTPEditMonitorTimer {
public:
    virtual ~SFTPEditMonitorTimer() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

class SFTPEditFileMonitor {
public:
    using Report = std::function<void(Result<SFTPEditSnapshot, SFTPEditError>)>;

    static constexpr std::chrono::milliseconds settleDelay{400};
    static constexpr std::chrono::milliseconds recheckDelay{250};
    static constexpr std::chrono::milliseconds retryDelay{500};
    static constexpr int lastAttempt = 5;
    static constexpr std::size_t chunkSize = 65536;

    // Watches `file`'s folder (which must not be a symbolic link) and schedules the initial scan. Without a
    // timer the monitor keeps time on its own thread's steady clock. Fails with `unstableFile` when the
    // folder cannot be watched (also when the system's limit of watches is reached).
    static Result<std::unique_ptr<SFTPEditFileMonitor>, SFTPEditError>
    start(std::string file, std::string snapshotRoot, std::string baseline, Report changed,
          std::shared_ptr<SFTPEditMonitorTimer> timer = nullptr);

    ~SFTPEditFileMonitor();
    SFTPEditFileMonitor(const SFTPEditFileMonitor&) = delete;
    SFTPEditFileMonitor& operator=(const SFTPEditFileMonitor&) = delete;

    // Cancels a running copy at its next chunk, then, on the monitor's thread, ends the watching; nothing is
    // reported afterwards.
    void stop();

    // Handles every event the system has queued for this monitor so far and whatever is due, then returns:
    // a known point for callers that must wait for the monitor to have seen a change (tests).
    void processPendingEvents();

    // One consistent copy of `file` into a new folder under `root`, hashed on the way. Refuses anything but a
    // regular file reached without a symbolic link, makes it 0600, and fails when the file changed while it
    // was copied. On failure nothing of the copy stays.
    static Result<SFTPEditSnapshot, SFTPEditFailure> capture(const std::string& file, const std::string& root,
                                                             SFTPTransferCancellation* cancellation = nullptr);

    // Creates the folder and its missing parents at 0700 and forces the folder to 0700; a path through a
    // symbolic link fails with `unstableFile`.
    static Result<void, SFTPEditFailure> privateDirectory(const std::string& path);

    struct State;

private:
    explicit SFTPEditFileMonitor(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace Kelvary
