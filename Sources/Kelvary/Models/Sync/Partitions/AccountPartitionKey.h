#pragma once

// The key under which snippets and remote-folder bookmarks of one cloud account are kept: the lower-case
// hexadecimal SHA-256 of the compact JSON array [project, user]. Every computer derives the same key for the
// same account, and both libraries derive the same one, so it also names the owner of their cloud records.

#include <cstddef>
#include <string>
#include <string_view>

namespace Kelvary::AccountPartitionKey {

// The partition of the items that belong to no account.
inline constexpr std::string_view offline = "local";
inline constexpr std::size_t accountKeyLength = 64;

// 64 lower-case hexadecimal characters.
std::string of(std::string_view project, std::string_view uid);

// "local" exactly, or 64 hexadecimal digits of either case: the keys a stored library may hold.
bool isWellFormed(std::string_view key);

} // namespace Kelvary::AccountPartitionKey
