// Test labels: ondrel
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Unicode/TinyAtom.h"

using namespace Ondrel;

// The atom table is process-wide; this executable runs its tests in order and the test that uses up
// the id space comes last.

TEST(TinyAtom, InternsAndResolvesValues) {
    auto a = TinyAtom::lookup(std::string("https://a.example"));
    auto b = TinyAtom::lookup(std::string("https://a.example"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->code, 0);
    EXPECT_LT(a->code, b->code) << "equal values get their own ids, in increasing order";
    auto value = a->target();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::any_cast<std::string>(*value), "https://a.example");

    CharData cell;
    EXPECT_FALSE(cell.getPayload().has_value());
    cell.setPayload(*b);
    EXPECT_TRUE(cell.hasPayload());
    EXPECT_EQ(std::any_cast<std::string>(*cell.getPayload()), "https://a.example");

    b->release();
    EXPECT_FALSE(cell.getPayload().has_value());
    EXPECT_FALSE(TinyAtom{}.target().has_value());
    a->release();
}

TEST(TinyAtom, ReleasingZeroAndUnknownIdsIsHarmless) {
    auto keep = TinyAtom::lookup(42);
    ASSERT_TRUE(keep);
    TinyAtom::release(std::set<uint16_t>{0, 0xFFFE, 0xFFFF, static_cast<uint16_t>(keep->code + 100)});
    TinyAtom::release({0});
    TinyAtom::release(0);
    ASSERT_TRUE(keep->target().has_value());
    EXPECT_EQ(std::any_cast<int>(*keep->target()), 42);
    keep->release();
    keep->release();
    EXPECT_FALSE(keep->target().has_value());
}

TEST(TinyAtom, ConcurrentUseHandsOutDistinctIds) {
    std::vector<std::vector<uint16_t>> ids(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; i++) {
                auto atom = TinyAtom::lookup(t * 1000 + i);
                ASSERT_TRUE(atom);
                ids[t].push_back(atom->code);
                EXPECT_EQ(std::any_cast<int>(*atom->target()), t * 1000 + i);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<uint16_t> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 2000u);
    for (auto& v : ids) TinyAtom::release(v);
}

TEST(TinyAtom, ReleasedIdsAreReusedOnlyOnceFreshIdsRunOut) {
    // Use up every fresh id, keeping the values so none is free.
    std::vector<uint16_t> held;
    while (auto atom = TinyAtom::lookup(static_cast<int>(held.size()))) {
        held.push_back(atom->code);
        if (held.size() > 0x10000) break;
    }
    ASSERT_FALSE(held.empty());
    uint16_t highest = *std::max_element(held.begin(), held.end());
    EXPECT_EQ(highest, 0xFFFE) << "ids go up to 0xFFFE and never reach 0xFFFF";
    EXPECT_FALSE(TinyAtom::lookup(std::string("no room")).has_value());

    // Ids released earlier in the run (by the tests above) were reused before the table ran dry:
    // every id from 1 to 0xFFFE is now held exactly once.
    std::set<uint16_t> unique(held.begin(), held.end());
    EXPECT_EQ(unique.size(), held.size());
    EXPECT_EQ(unique.size(), 0xFFFEu);
    EXPECT_EQ(unique.count(0), 0u);

    // A released id comes back, the longest released first, with the new value.
    uint16_t first = held[10];
    uint16_t second = held[20];
    TinyAtom::release(first);
    TinyAtom::release(second);
    auto again = TinyAtom::lookup(std::string("reused"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, first);
    EXPECT_EQ(std::any_cast<std::string>(*again->target()), "reused");
    auto next = TinyAtom::lookup(std::string("second"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, second);
    EXPECT_FALSE(TinyAtom::lookup(std::string("full again")).has_value());

    // Releasing something not present adds no phantom free id.
    TinyAtom::release(first);
    TinyAtom::release(first);
    EXPECT_TRUE(TinyAtom::lookup(1).has_value());
    EXPECT_FALSE(TinyAtom::lookup(2).has_value());
}
