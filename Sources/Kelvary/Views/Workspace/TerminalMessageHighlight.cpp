/*
 * Reads a row's leading cells for a bracketed word, looks the word up in one fixed table and hands
 * back the column range with the level's colour. The view reaches the scan through the closure
 * that apply installs. That closure holds the scheme flag it was built with, so a change of scheme
 * shows only after another apply. A failed condition ends the scan with no match.
 */
#include "Kelvary/Views/Workspace/TerminalMessageHighlight.h"

#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"

#include <QString>

#include <algorithm>
#include <array>
#include <string>

namespace Kelvary::TerminalMessageHighlight {

namespace {

struct LevelEntry {
    Level level;
    std::array<const char*, 3> words;
    std::uint32_t light;
    std::uint32_t dark;
};

// Words must stand here in upper case, because the lookup upper-cases only its input: a lower-case
// entry would never match. Null fills an unused word slot and is skipped.
const std::array<LevelEntry, 7> levels = {{
    {Level::info, {"資訊", "INFO", nullptr}, 0x255DAD, 0x9DBFFF},
    {Level::warning, {"警告", "WARN", "WARNING"}, 0xA6540B, 0xF2B46F},
    {Level::pass, {"合格", "PASS", nullptr}, 0x006D80, 0x69D4E6},
    {Level::success, {"成功", "SUCCESS", "OK"}, 0x397324, 0xACD986},
    {Level::error, {"錯誤", "ERROR", "FAIL"}, 0xB52F45, 0xF39DA7},
    {Level::debug, {"除錯", "DEBUG", nullptr}, 0x85469C, 0xD3AFEF},
    {Level::hint, {"提示", "HINT", nullptr}, 0x56657A, 0xB5C2D5},
}};

QColor fromRGB(std::uint32_t value)
{
    return QColor::fromRgbF(float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
                            float(value & 0xFF) / 255.0f);
}

} // namespace

std::optional<Level> levelForLabel(std::string_view label)
{
    const QString upper = QString::fromUtf8(label.data(), qsizetype(label.size())).toUpper();
    for (const LevelEntry& entry : levels) {
        for (const char* word : entry.words) {
            if (word && upper == QString::fromUtf8(word)) return entry.level;
        }
    }
    return std::nullopt;
}

QColor color(Level level, bool isDark)
{
    for (const LevelEntry& entry : levels) {
        if (entry.level == level) return fromRGB(isDark ? entry.dark : entry.light);
    }
    // A level without a table row gets an invalid QColor, so a new enumerator needs a row above.
    return {};
}

std::optional<Match> match(Ondrel::Terminal& terminal, const Ondrel::BufferLine& line, std::int64_t columns,
                           bool isDark)
{
    if (terminal.isCurrentBufferAlternate() || line.isWrapped()) return std::nullopt;
    using Ondrel::CharacterStyle;
    const CharacterStyle excluded = CharacterStyle::invisible | CharacterStyle::inverse | CharacterStyle::dim;
    // The smallest of the three bounds keeps the cell access below inside the line, even when the
    // view is wider than the line's cells.
    const std::int64_t limit = std::min({columns, scanColumns, line.count()});
    std::optional<std::int64_t> start;
    std::string label;
    std::int64_t column = 0;
    while (column < limit) {
        const Ondrel::CharData& cell = line[column];
        const Ondrel::Attribute& attribute = cell.attribute;
        if (!(attribute.bg.isDefault() || attribute.bg.isDefaultInverted())) return std::nullopt;
        if (!attribute.style.intersection(excluded).isEmpty()) return std::nullopt;
        const std::string character = terminal.getCharacterText(cell);
        // At least 1, so that a zero-width cell can't stall the loop. With two-column ideographs
        // "[警告]" starts at 0, has its characters at 1 and 3 and the closing bracket at 5, giving
        // the range 0 to 6.
        const std::int64_t width = std::max<std::int64_t>(cell.width, 1);
        if (!start) {
            if (character == "[") {
                start = column;
            } else if (character != " ") {
                return std::nullopt;
            }
        } else if (character == "]") {
            // The first closing bracket decides: an empty or unknown label ends the scan, and
            // later brackets on the line are not tried.
            const auto level = levelForLabel(label);
            if (!level) return std::nullopt;
            return Match{{*start, column + width}, color(*level, isDark)};
        } else {
            label += character;
        }
        column += width;
    }
    // No opening bracket was found, or its closing one lies at or past the limit.
    return std::nullopt;
}

void apply(Ondrel::TerminalView& view, bool enabled, bool isDark)
{
    if (!enabled) {
        view.setDisplayLineHighlight({});
        return;
    }
    view.setDisplayLineHighlight(
        [isDark](Ondrel::Terminal& terminal, const Ondrel::BufferLine& line,
                 std::int64_t columns) -> std::optional<Ondrel::LineHighlight> {
            const auto found = match(terminal, line, columns, isDark);
            if (!found) return std::nullopt;
            return Ondrel::LineHighlight{found->columns, found->color};
        });
}

} // namespace Kelvary::TerminalMessageHighlight
