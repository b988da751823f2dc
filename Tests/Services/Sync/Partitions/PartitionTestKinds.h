#pragma once

// The kinds kept in account partitions, for the typed tests that hold for each of them.

#include "Services/Bookmarks/BookmarkTestKind.h"
#include "Services/Snippets/SnippetTestKind.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace TestSupport {

using PartitionKinds = ::testing::Types<SnippetTestKind, BookmarkTestKind>;

// Names each kind in the typed tests' names.
struct PartitionKindNames {
    template <typename K>
    static std::string GetName(int)
    {
        return std::is_same_v<K, SnippetTestKind> ? "Snippets" : "Bookmarks";
    }
};

} // namespace TestSupport
