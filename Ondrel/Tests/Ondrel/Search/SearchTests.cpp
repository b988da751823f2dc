// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Search/SearchService.h"
#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;

namespace {

// Exercises text search over a ten-column, five-row terminal, small enough that short strings
// wrap. Tests print text with rows, which also drops the cached lines, then query the engine from
// a given row and column or step through matches with findNext and findPrevious. Those two
// remember the last match and term, so the order of calls inside a test matters. Results are
// compared as text, column, row and size.
struct SearchFixture : ::testing::Test {
    OndrelTest::TerminalFixture f{optionsWithSize(10, 5)};
    std::shared_ptr<Terminal> t{std::move(f.terminal)};
    double now = 1000;
    // The service reads time through this callback, so a test ages the line cache by adding
    // seconds to now instead of sleeping.
    SearchService service{t, [this] { return now; }};

    // Prints each text on its own row from the top; a text longer than a row wraps onto the next.
    void rows(std::initializer_list<std::string_view> texts) {
        int64_t y = 0;
        for (std::string_view text : texts) {
            t->getBuffer().setX(0);
            t->getBuffer().setY(y);
            t->feed(text);
            y = t->getBuffer().y() + 1;
        }
        service.invalidate();
    }
};

SearchOptions options(bool caseSensitive, bool regex, bool wholeWord) { return {caseSensitive, regex, wholeWord}; }

} // namespace

TEST_F(SearchFixture, MatchRunsAcrossASoftWrap) {
    rows({"abcdefghijklm"});
    ASSERT_TRUE(t->getBuffer().lines()[1]->isWrapped());
    // Index 8 of the joined line is column 8 of row 0, so the match covers two cells there and one
    // on row 1. For klm, index 10 minus the row offset 10 gives column 0 of row 1.
    EXPECT_EQ(service.engine.find("ijk", 0, 0, std::nullopt), (SearchResult{"ijk", 8, 0, 3}));
    const auto& entry = (*service.lineCache->linesCache)[0];
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->lineAsString, "abcdefghijklm");
    EXPECT_EQ(entry->lineOffsets, (std::vector<int64_t>{0, 10}));
    EXPECT_EQ(service.engine.find("klm", 0, 0, std::nullopt), (SearchResult{"klm", 0, 1, 3}));
    EXPECT_EQ(service.engine.find("klm", 1, 0, std::nullopt), (SearchResult{"klm", 0, 1, 3}))
        << "a search starting on the continuation row covers its logical line";
}

TEST_F(SearchFixture, WideCharactersCountTwoCells) {
    rows({"\xe4\xb8\xad" "ab", "\xe4\xb8\xad\xe4\xb8\xad" "x"});
    EXPECT_EQ(service.engine.find("ab", 0, 0, std::nullopt), (SearchResult{"ab", 2, 0, 2}));
    // Two wide characters fill columns 0 to 3, so the match starts at column 2 with the second
    // one, and its size is 2 + 1 cells.
    EXPECT_EQ(service.engine.find("\xe4\xb8\xad" "x", 1, 0, std::nullopt),
              (SearchResult{"\xe4\xb8\xad" "x", 2, 1, 3}));
}

TEST_F(SearchFixture, OptionsTable) {
    struct Case {
        const char* line;
        const char* term;
        std::optional<SearchOptions> options;
        std::optional<SearchResult> expected;
    };
    // Without options a search ignores case and takes the term literally, and the result carries
    // the term as typed, not the screen's spelling. A regex result carries the matched text. A
    // malformed pattern and an empty match, as q* gives here, both count as nothing found. In the
    // last case ß folds to ss, and the size 6 is the term's character count.
    const std::vector<Case> cases = {
        {"xxABCxx", "abc", std::nullopt, SearchResult{"abc", 2, 0, 3}},
        {"xxABCxx", "abc", options(true, false, false), std::nullopt},
        {"xxABCxx", "ABC", options(true, false, false), SearchResult{"ABC", 2, 0, 3}},
        {"xxabcxx", "a.c", options(false, true, false), SearchResult{"abc", 2, 0, 3}},
        {"xxabcxx", "a.c", std::nullopt, std::nullopt},
        {"xxa.cxx", "a.c", std::nullopt, SearchResult{"a.c", 2, 0, 3}},
        {"xxabcxx", "(", options(false, true, false), std::nullopt},
        {"xxabcxx", "q*", options(false, true, false), std::nullopt},
        {"foobar foo", "foo", options(false, false, true), std::nullopt},
        {"x foo", "foo", options(false, false, true), SearchResult{"foo", 2, 0, 3}},
        {"x_foo", "foo", options(false, false, true), std::nullopt},
        {"(foo)", "foo", options(false, false, true), SearchResult{"foo", 1, 0, 3}},
        {"STRASSE", "stra\xc3\x9f" "e", std::nullopt, SearchResult{"stra\xc3\x9f" "e", 0, 0, 6}},
    };
    for (const Case& c : cases) {
        rows({c.line});
        // Printing replaces just the cells it touches, so a shorter line would keep the tail of
        // the one before: "x foo" after "foobar foo" would read "x foor foo". The second rows call
        // prints again and invalidates the cache.
        for (int64_t col = 0; col < 10; col++) t->getBuffer().lines()[0]->set(col, CharData::Null);
        rows({c.line});
        EXPECT_EQ(service.engine.find(c.term, 0, 0, c.options), c.expected) << c.line << " / " << c.term;
    }
}

TEST_F(SearchFixture, CatastrophicPatternStopsAtTheTimeLimit) {
    rows({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"});  // wraps over five rows
    // The a's can be divided between the two plus signs in exponentially many ways, and the final
    // b defeats them all. Giving up is reported the same way as no match.
    EXPECT_EQ(service.engine.find("(a+)+$", 0, 0, options(false, true, false)), std::nullopt);
}

TEST_F(SearchFixture, NextWrapsAndAChangedTermRestartsAtTheMatch) {
    rows({"ab", "ab", "abc"});
    EXPECT_EQ(service.findNext("ab"), (SearchResult{"ab", 0, 0, 2}));
    EXPECT_EQ(service.lastSelection, (SearchSelection{Position(0, 0), Position(2, 0)}));
    EXPECT_EQ(service.findNext("ab"), (SearchResult{"ab", 0, 1, 2}));
    EXPECT_EQ(service.findNext("ab"), (SearchResult{"ab", 0, 2, 2}));
    EXPECT_EQ(service.findNext("ab"), (SearchResult{"ab", 0, 0, 2})) << "wraps to the top";
    EXPECT_EQ(service.findNext("ab", options(true, false, false)), (SearchResult{"ab", 0, 1, 2}))
        << "only the term decides whether the search repeats";
    // Starting after the match on row 1 would have given row 2; starting on it lets an edited term
    // keep its place.
    EXPECT_EQ(service.findNext("a"), (SearchResult{"a", 0, 1, 1})) << "a changed term starts at the match";
    EXPECT_EQ(service.findNext(""), std::nullopt);
    EXPECT_EQ(service.lastSelection, std::nullopt);
    EXPECT_EQ(service.state.cachedSearchTerm, std::nullopt);
    EXPECT_EQ(service.findNext("ab"), (SearchResult{"ab", 0, 0, 2})) << "starts at the top again";
}

TEST_F(SearchFixture, PreviousStepsUpAndWraps) {
    rows({"ab x ab", "zz", "ab"});
    EXPECT_EQ(service.findPrevious("ab"), (SearchResult{"ab", 0, 2, 2})) << "from the bottom";
    EXPECT_EQ(service.findPrevious("ab"), (SearchResult{"ab", 5, 0, 2}));
    EXPECT_EQ(service.findPrevious("ab"), (SearchResult{"ab", 0, 0, 2}));
    EXPECT_EQ(service.findPrevious("ab"), (SearchResult{"ab", 0, 2, 2})) << "wraps to the bottom";

    service.reset();
    EXPECT_EQ(service.findNext("ab"), (SearchResult{"ab", 0, 0, 2}));
    EXPECT_EQ(service.findPrevious("x a"), (SearchResult{"x a", 3, 0, 3}))
        << "a changed term first looks forward from the current match";
}

TEST_F(SearchFixture, PreviousCoversWrappedLogicalLines) {
    rows({"abcdefghijkl", "q"});
    // j is index 9 and k index 10, so this match begins in the last column of row 0 and ends on
    // row 1.
    EXPECT_EQ(service.findPrevious("jk"), (SearchResult{"jk", 9, 0, 2}));
    EXPECT_EQ(service.findPrevious("kl"), (SearchResult{"kl", 0, 1, 2}));
}

TEST_F(SearchFixture, FindAllInBufferOrderUpToTheLimit) {
    rows({"aa a", "a"});
    EXPECT_EQ(service.findAll("a", std::nullopt, 2),
              (std::vector<SearchResult>{{"a", 0, 0, 1}, {"a", 1, 0, 1}}));
    EXPECT_EQ(service.findAll("a", std::nullopt, 10).size(), 4u);
    EXPECT_TRUE(service.findAll("a", std::nullopt, 0).empty());
    EXPECT_TRUE(service.findAll("", std::nullopt, 5).empty());
    EXPECT_EQ(service.lastResult, std::nullopt) << "find-all leaves the stepping state alone";
}

TEST_F(SearchFixture, CacheLivesFifteenIdleSeconds) {
    rows({"old"});
    EXPECT_TRUE(service.findNext("old"));
    // A change that keeps the line count goes unnoticed while the cache is fresh.
    t->getBuffer().setX(0);
    t->getBuffer().setY(0);
    t->feed("new");
    now += 14;
    EXPECT_EQ(service.engine.find("new", 0, 0, std::nullopt), std::nullopt);
    now += 14;
    EXPECT_EQ(service.engine.find("new", 0, 0, std::nullopt), std::nullopt) << "each search refreshes the stamp";
    // The stamp was last set at 1028, so the clock now reads 1043 and a gap of exactly 15 seconds
    // is enough to rebuild the cache.
    now += 15;
    EXPECT_EQ(service.engine.find("new", 0, 0, std::nullopt), (SearchResult{"new", 0, 0, 3}));
    t->getBuffer().setX(0);
    t->feed("old");
    service.invalidate();
    EXPECT_EQ(service.engine.find("old", 0, 0, std::nullopt), (SearchResult{"old", 0, 0, 3}));
}
