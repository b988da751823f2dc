#pragma once

// Stand-ins for what the protected credentials use around them: a clock and a repeating check that the test
// moves itself, a clipboard in memory that another application can write to, and an owner authentication
// whose replies the test hands out.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Services/Credentials/CredentialCheckTimer.h"
#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"

namespace TestSupport {

class ManualClock {
public:
    double now = 1000;
    Kelvary::CredentialClock clock()
    {
        return [this] { return now; };
    }
};

// Timers that fire only when the test says so.
class ManualCheckTimers {
public:
    class Timer final : public Kelvary::CredentialCheckTimer {
    public:
        Timer(ManualCheckTimers& owner, std::function<void()> tick) : owner_(owner), tick_(std::move(tick))
        {
            owner_.live_.push_back(this);
        }
        ~Timer() override { std::erase(owner_.live_, this); }
        void fire() { tick_(); }

    private:
        ManualCheckTimers& owner_;
        std::function<void()> tick_;
    };

    Kelvary::CredentialCheckTimerFactory factory()
    {
        return [this](std::function<void()> tick) -> std::unique_ptr<Kelvary::CredentialCheckTimer> {
            ++created;
            return std::make_unique<Timer>(*this, std::move(tick));
        };
    }
    std::size_t liveCount() const { return live_.size(); }
    // Fires every live timer once (a timer may end itself while firing).
    void fireAll()
    {
        const auto snapshot = live_;
        for (auto* timer : snapshot)
            if (std::find(live_.begin(), live_.end(), timer) != live_.end()) timer->fire();
    }
    // Moves the clock in 0.25-second steps to `until`, firing at every step.
    void runUntil(ManualClock& clock, double until)
    {
        while (clock.now + 0.25 <= until + 1e-9) {
            clock.now += 0.25;
            fireAll();
        }
    }

    int created = 0;

private:
    std::vector<Timer*> live_;
};

class InMemoryPasteboard final : public Kelvary::SensitivePasteboard {
public:
    std::int64_t changeCount() const override { return changeCount_; }
    std::optional<std::string> ownerMarker() const override
    {
        ++markerReads;
        return marker_;
    }
    void clearContents() override
    {
        ++clears;
        ++changeCount_;
        text_.reset();
        marker_.reset();
    }
    bool write(std::string_view secret, std::string_view marker) override
    {
        if (refuseWrites) return false;
        ++changeCount_;
        text_ = std::string(secret);
        marker_ = std::string(marker);
        return true;
    }
    // Another application copies text.
    void otherApplicationCopies(const std::string& text)
    {
        ++changeCount_;
        text_ = text;
        marker_.reset();
    }
    const std::optional<std::string>& text() const { return text_; }

    bool refuseWrites = false;
    int clears = 0;
    mutable int markerReads = 0;

private:
    std::int64_t changeCount_ = 0;
    std::optional<std::string> text_;
    std::optional<std::string> marker_;
};

// Each authenticate() waits until the test replies; cancel() withdraws the request so its reply is dropped.
class ScriptedAuthentication final : public Kelvary::LocalUserAuthenticating {
public:
    void authenticate(Completion completion) override
    {
        ++requests;
        if (immediate) {
            completion(*immediate);
            return;
        }
        pending_ = std::move(completion);
    }
    void cancel() override
    {
        if (pending_) ++cancellations;
        pending_ = nullptr;
    }
    bool hasPending() const { return static_cast<bool>(pending_); }
    // Delivers the reply of the open request, as the service would.
    void reply(Kelvary::LocalUserAuthenticationResult result)
    {
        auto completion = std::exchange(pending_, nullptr);
        if (completion) completion(result);
    }
    // Keeps the open request's completion, as a reply already on its way would be.
    Completion takePending() { return std::exchange(pending_, nullptr); }

    std::optional<Kelvary::LocalUserAuthenticationResult> immediate;
    int requests = 0;
    int cancellations = 0;

private:
    Completion pending_;
};

} // namespace TestSupport
