#pragma once

// A request to stop one piece of work, shared by whoever started it and the work itself. Copies share one
// state; cancelling is one-way and safe from any thread. Work that waits can register a callback that runs
// once, on the cancelling thread, when cancellation arrives (at once, if it already has).

#include <cstdint>
#include <functional>
#include <memory>

namespace Kelvary {

class CancellationToken;

// Keeps a callback registered while it lives; destroying or resetting it removes the callback, and once
// that returns the callback is not running and will never run.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    ~CancellationRegistration();
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    void reset();

private:
    friend class CancellationToken;
    struct State;
    CancellationRegistration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
};

class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs `callback` when the token is cancelled, or right away on this thread when it already is. A
    // callback must not reset its own registration.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    // Whether two handles share one state.
    friend bool operator==(const CancellationToken& lhs, const CancellationToken& rhs)
    {
        return lhs.state_ == rhs.state_;
    }

private:
    std::shared_ptr<CancellationRegistration::State> state_;
};

} // namespace Kelvary
