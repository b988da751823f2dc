#pragma once

// The one owner of the "terminalScrollbackLines" preference: how many lines of history every terminal keeps
// (absent or unreadable: 10,000; a negative value: unlimited). Unlimited is capped by the computer's memory,
// as other terminals do: at most what a quarter of it holds of full 200-column lines. The settings page writes
// it through here and every open terminal follows its change signal. Main thread only.

#include <QObject>

#include <cstdint>

#include "Kelvary/Platform/Application/UserDefaults.h"

namespace Kelvary {

class TerminalScrollbackPreference : public QObject {
    Q_OBJECT

public:
    static constexpr const char* key = "terminalScrollbackLines";
    static constexpr std::int64_t defaultLines = 10'000;
    // The most a number typed into the settings may ask for; more is "unlimited".
    static constexpr std::int64_t maximumLines = 1'000'000;
    // What a history line of 200 full cells takes, for the cap of an unlimited history.
    static constexpr std::int64_t bytesPerFullLine = 5'000;

    explicit TerminalScrollbackPreference(UserDefaults& defaults, QObject* parent = nullptr);

    // Over the application's preferences.
    static TerminalScrollbackPreference& shared();

    bool unlimited() const;
    // The lines asked for; meaningless while unlimited.
    std::int64_t lines() const;
    // Stored at once (clamped to 0 ... maximumLines); announced only when the setting changes.
    void setLines(std::int64_t lines);
    void setUnlimited(bool unlimited);

    // The history every terminal keeps: the lines asked for, or the memory cap.
    std::int64_t historyLines() const;
    // The cap of an unlimited history for a computer with this much memory; never below the default.
    static std::int64_t unlimitedLineCap(std::uint64_t physicalMemoryBytes);

signals:
    void changed();

private:
    std::int64_t storedValue() const;
    void store(std::int64_t value);

    UserDefaults& defaults_;
};

} // namespace Kelvary
