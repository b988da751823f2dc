#pragma once

// The cancel token of one SFTP connection attempt, made by the browser before it connects and cancelled
// from any thread to abandon or end that connection. The connection registers what cancelling does (closing
// its ssh child); cancelling runs that action once, outside the token's lock. A token is never reset.

#include <functional>
#include <mutex>

namespace Kelvary {

class SFTPCancellation {
public:
    SFTPCancellation() = default;
    SFTPCancellation(const SFTPCancellation&) = delete;
    SFTPCancellation& operator=(const SFTPCancellation&) = delete;

    void cancel();
    bool isCancelled() const;

    // Stores the action cancelling runs, replacing an earlier one; false (and nothing stored) when the token
    // is already cancelled.
    bool setAction(std::function<void()> action);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> action_;
};

} // namespace Kelvary
