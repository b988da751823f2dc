/*
 * Keeps the scrollback limit as one stored number, where a negative one stands for unlimited.
 * Reads go through storedValue, which brings the number into range, and both setters go through
 * store, which writes and announces. historyLines turns the result into a line count and asks for
 * the memory size only when unlimited.
 */
#include "Kelvary/Services/Appearance/TerminalScrollbackPreference.h"

#include <unistd.h>

#include <algorithm>

namespace Kelvary {

namespace {

constexpr std::int64_t unlimitedValue = -1;

std::uint64_t physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot tell; the 0 returned then makes unlimitedLineCap fall
    // back to defaultLines.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace

TerminalScrollbackPreference::TerminalScrollbackPreference(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults)
{
}

TerminalScrollbackPreference& TerminalScrollbackPreference::shared()
{
    static TerminalScrollbackPreference* preference = new TerminalScrollbackPreference(UserDefaults::standard());
    return *preference;
}

std::int64_t TerminalScrollbackPreference::storedValue() const
{
    const std::optional<qint64> stored = defaults_.integerValue(QString::fromLatin1(key));
    if (!stored) return defaultLines;
    if (*stored < 0) return unlimitedValue;
    return std::min<std::int64_t>(*stored, maximumLines);
}

void TerminalScrollbackPreference::store(std::int64_t value)
{
    // An absent key reads as defaultLines, so choosing 10,000 for the first time still writes the
    // key but emits nothing.
    if (value == storedValue() && defaults_.contains(QString::fromLatin1(key))) return;
    const bool changes = value != storedValue();
    defaults_.set(QString::fromLatin1(key), static_cast<qint64>(value));
    if (changes) emit changed();
}

bool TerminalScrollbackPreference::unlimited() const
{
    return storedValue() < 0;
}

std::int64_t TerminalScrollbackPreference::lines() const
{
    return std::max<std::int64_t>(storedValue(), 0);
}

void TerminalScrollbackPreference::setLines(std::int64_t lines)
{
    store(std::clamp<std::int64_t>(lines, 0, maximumLines));
}

void TerminalScrollbackPreference::setUnlimited(bool unlimited)
{
    // Without this check, setUnlimited(false) on a limit of 500 lines would replace it with
    // defaultLines.
    if (unlimited == this->unlimited()) return;
    store(unlimited ? unlimitedValue : defaultLines);
}

std::int64_t TerminalScrollbackPreference::historyLines() const
{
    return unlimited() ? unlimitedLineCap(physicalMemory()) : lines();
}

std::int64_t TerminalScrollbackPreference::unlimitedLineCap(std::uint64_t physicalMemoryBytes)
{
    // 16 GiB gives 17,179,869,184 / 4 / 5,000 = 858,993 lines; 128 MiB gives 6,710, which is
    // raised to 10,000.
    const std::uint64_t lines = physicalMemoryBytes / 4 / static_cast<std::uint64_t>(bytesPerFullLine);
    return std::max<std::int64_t>(defaultLines, static_cast<std::int64_t>(std::min<std::uint64_t>(lines, INT32_MAX)));
}

} // namespace Kelvary
