#pragma once

// Turns files dropped onto a local shell into the text typed at its prompt: each path in single quotes,
// separated by one blank, never a line break, so the shell reads them back exactly and runs nothing.
// A drop that cannot be written that way is refused as a whole.

#include <QList>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <string>

namespace Kelvary::LocalTerminalFileDrop {

inline constexpr std::size_t maximumFileCount = 256;
inline constexpr std::size_t maximumTextBytes = 16384;

// The UTF-8 text to insert, or nothing when the drop must be refused: no URLs or more than 256, a URL that
// is not a local file URL (another host, a query or a fragment), a path that is not absolute, not UTF-8 or
// holds a control or line-break character, or a text longer than 16,384 bytes.
std::optional<std::string> text(const QList<QUrl>& urls);

} // namespace Kelvary::LocalTerminalFileDrop
