// Test labels: app
// The palette's rows and search: the fixed operation rows, term search over title, detail and keywords,
// the rank within a section, the blank-query host limit, and quick-connect texts that select rows by
// endpoint and append the one temporary row.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kelvary/Models/QuickActions/QuickAction.h"

using namespace Kelvary;

namespace {

using Section = QuickActionItem::Section;

// Feeds hand-built rows to QuickActionSearch::results and compares the rows that come back, mostly
// by their titles in order. A query takes one of three paths: a blank one gives the default list,
// a complete connection text selects rows by endpoint, and other text is split into search terms.
// Rows are ordered by section first, then by rank within the section, then by input order. Host
// and session rows are linked through hostID, and a session that carries a host's identifier hides
// that host's row.
QuickActionItem hostRow(const std::string& title, const std::string& endpoint = {}, const std::string& detail = {})
{
    QuickActionItem item;
    const UUID id = UUID::random();
    item.id = QuickActionDestination::host(id);
    item.section = Section::hosts;
    item.title = title;
    item.detail = detail;
    item.hint = "連線";
    item.symbol = "server.rack";
    item.hostID = id;
    // Without an endpoint text the row has no endpoint, so a connection text cannot select it.
    if (!endpoint.empty()) item.endpoint = QuickSSHRequest::parse(endpoint);
    return item;
}

// The row's own identifier is random, and hostID alone ties it to a saved host. Leaving hostID
// empty gives a quick-connect session, which hides no host.
QuickActionItem sessionRow(const std::string& title, std::optional<UUID> hostID = std::nullopt,
                           const std::string& endpoint = {})
{
    QuickActionItem item;
    item.id = QuickActionDestination::session(UUID::random());
    item.section = Section::sessions;
    item.title = title;
    item.hint = "切換";
    item.symbol = "terminal";
    item.hostID = hostID;
    if (!endpoint.empty()) item.endpoint = QuickSSHRequest::parse(endpoint);
    return item;
}

// Takes the rows by value, so a caller's vector stays intact, and puts the operations after them.
std::vector<QuickActionItem> withOperations(std::vector<QuickActionItem> rows)
{
    for (auto& row : QuickActionItem::operations()) rows.push_back(std::move(row));
    return rows;
}

// Reducing rows to titles lets one comparison check the number of rows, their choice and their
// order.
std::vector<std::string> titles(const std::vector<QuickActionItem>& rows)
{
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.title);
    return result;
}

} // namespace

TEST(QuickActionItem, OperationRowsAndTheirRawValues)
{
    const auto rows = QuickActionItem::operations();
    ASSERT_EQ(rows.size(), 7u);
    const std::vector<std::string> expectedTitles = {"返回所有主機",   "開啟 SFTP",      "開啟本機 Terminal", "開啟 Serial 設定",
                                                     "查看 Known Hosts", "查看 Logs", "開啟常用指令庫"};
    EXPECT_EQ(titles(rows), expectedTitles);
    // The rows and allQuickActionOperations run in parallel, so index n must mean the same
    // operation in both. The loop also sends each operation to its raw value and back.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto operation = allQuickActionOperations[index];
        EXPECT_EQ(rows[index].id, QuickActionDestination::operation(operation));
        EXPECT_EQ(rows[index].section, Section::operations);
        EXPECT_EQ(rows[index].hint, "操作");
        EXPECT_EQ(rows[index].detail, "");
        EXPECT_FALSE(rows[index].hostID || rows[index].endpoint || rows[index].platform);
        EXPECT_EQ(quickActionOperationFromRawValue(rawValue(operation)), operation);
    }
    EXPECT_EQ(rows[4].symbol, "checkmark.shield");
    EXPECT_EQ(rows[6].keywords, "snippet command 常用 指令庫 指令");
    EXPECT_EQ(rawValue(QuickActionOperation::knownHosts), "knownHosts");
    // Raw values are matched with case: knownHosts is known, KnownHosts is not.
    EXPECT_FALSE(quickActionOperationFromRawValue("KnownHosts"));
    EXPECT_EQ(quickActionSectionFromRawValue(2), Section::temporary);
    // Numbers that belong to no section, on either side of the range, give an empty result instead
    // of a section.
    EXPECT_FALSE(quickActionSectionFromRawValue(4));
    EXPECT_FALSE(quickActionSectionFromRawValue(-1));
}

TEST(QuickActionSearch, BlankQueryKeepsSessionsOperationsAndTheFirstSixHosts)
{
    std::vector<QuickActionItem> rows = {sessionRow("one"), sessionRow("two")};
    // Ten hosts, so that the limit of six for a blank query has something to cut.
    for (int index = 0; index < 10; ++index) rows.push_back(hostRow("host" + std::to_string(index)));
    const auto input = withOperations(rows);
    // The last query includes U+3000, so the blank test must know Unicode white space too.
    for (const std::string query : {"", "   ", " \t\n\u3000"}) {
        const auto result = QuickActionSearch::results(input, query);
        // The sum gives 15 rows and fixes the positions used below: sessions at 0 and 1, hosts at
        // 2 to 7, operations from 8.
        ASSERT_EQ(result.size(), 2u + 6u + 7u) << "[" << query << "]";
        EXPECT_EQ(result[0].title, "one");
        EXPECT_EQ(result[1].title, "two");
        for (int index = 0; index < 6; ++index) EXPECT_EQ(result[2 + index].title, "host" + std::to_string(index));
        EXPECT_EQ(result[8].title, "返回所有主機");
        EXPECT_EQ(result.back().title, "開啟常用指令庫");
    }
    // A typed query lifts the limit (the query also finds two operations by their keywords).
    const auto typed = QuickActionSearch::results(input, "host");
    // Counts host rows only, since the total also includes the operations that match.
    EXPECT_EQ(std::count_if(typed.begin(), typed.end(), [](const auto& row) { return row.section == Section::hosts; }),
              10);
}

TEST(QuickActionSearch, RanksTitlesWithinASectionAndKeepsSectionsApart)
{
    // The input order is deliberately wrong. An exact title ranks before one that starts with the
    // term, and that before one that merely contains it. The session merely contains the term and
    // stands after the hosts in the input, yet comes first because its section does.
    const auto input = withOperations({hostRow("old web"), hostRow("web-2"), hostRow("web"), sessionRow("my webs")});
    EXPECT_EQ(titles(QuickActionSearch::results(input, "Web")),
              (std::vector<std::string>{"my webs", "web", "web-2", "old web"}));
    // Ties keep the input order.
    const auto tied = QuickActionSearch::results({hostRow("b web"), hostRow("a web")}, "web");
    EXPECT_EQ(titles(tied), (std::vector<std::string>{"b web", "a web"}));
}

TEST(QuickActionSearch, EveryTermMustOccurInTitleDetailOrKeywords)
{
    // The terms may be met in different fields: here web is in the title and db only in the
    // detail.
    auto both = hostRow("web", {}, "ops@db.example:22");
    auto reversed = hostRow("DB primary", {}, "Web tier");
    auto onlyWeb = hostRow("web-3", {}, "cache");
    auto keywords = sessionRow("shell");
    keywords.keywords = "web 群組 db";
    // The query splits into web and db, and the extra blanks add no empty term. The row web-3 has
    // no db in any searched field and drops out, while the session matches through its keywords
    // alone.
    const auto result = QuickActionSearch::results({both, reversed, onlyWeb, keywords}, "  web   DB ");
    EXPECT_EQ(titles(result), (std::vector<std::string>{"shell", "web", "DB primary"}));

    // The word is not in the row's title, and operation rows have an empty detail, so the match
    // comes from the keywords.
    EXPECT_EQ(titles(QuickActionSearch::results(withOperations({}), "上傳")), (std::vector<std::string>{"開啟 SFTP"}));
    // The hint is never searched.
    EXPECT_TRUE(QuickActionSearch::results(withOperations({}), "操作").empty());
    // Lower case is the locale-free Unicode mapping.
    EXPECT_EQ(titles(QuickActionSearch::results({hostRow("ÅLAND Ünïcode")}, "åland ü")),
              (std::vector<std::string>{"ÅLAND Ünïcode"}));
    // A decomposed accent matches its composed spelling.
    EXPECT_EQ(QuickActionSearch::results({hostRow("caf\u00e9")}, "cafe\u0301").size(), 1u);
}

TEST(QuickActionSearch, ConnectionTextSelectsRowsByEndpointAndAppendsTheTemporaryRow)
{
    const auto host = hostRow("node", "ops@node1:22");
    const auto other = hostRow("other", "ops@node2:22");
    auto input = withOperations({host, other});

    // The text gives no port, so it is read as port 22 and equals the first host's endpoint.
    // Operations and the other host are left out, and the temporary row comes last.
    auto result = QuickActionSearch::results(input, "  ops@node1  ");
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].id, host.id);
    EXPECT_EQ(result[1].title, "臨時連線：ops@node1:22");
    EXPECT_EQ(result[1].detail, "不加入主機庫");
    EXPECT_EQ(result[1].hint, "連線");
    EXPECT_EQ(result[1].symbol, "terminal");
    EXPECT_EQ(result[1].section, Section::temporary);
    // The identifier is built from the parsed request, so the same target typed again gives the
    // same identifier.
    EXPECT_EQ(result[1].id, QuickActionDestination::temporarySSH(*QuickSSHRequest::parse("ops@node1")));
    EXPECT_EQ(result[1].endpoint, QuickSSHRequest::parse("ops@node1"));
    EXPECT_FALSE(result[1].hostID);

    // The login keeps its case, the port must agree.
    EXPECT_EQ(titles(QuickActionSearch::results(input, "OPS@node1")),
              (std::vector<std::string>{"臨時連線：OPS@node1:22"}));
    EXPECT_EQ(titles(QuickActionSearch::results(input, "ops@node1:2222")),
              (std::vector<std::string>{"臨時連線：ops@node1:2222"}));
    // The address is normalised from 0::1 to ::1 before it is shown, and the temporary row is
    // offered even when there are no rows to search.
    EXPECT_EQ(titles(QuickActionSearch::results({}, "ops@[0::1]")),
              (std::vector<std::string>{"臨時連線：ops@[::1]:22"}));

    // An open saved-host session hides its host row and is listed in its place.
    input.insert(input.begin(), sessionRow("node session", host.hostID, "ops@node1:22"));
    // The session is found by its endpoint, as its title does not contain the typed text.
    result = QuickActionSearch::results(input, "ops@node1");
    EXPECT_EQ(titles(result), (std::vector<std::string>{"node session", "臨時連線：ops@node1:22"}));
}

TEST(QuickActionSearch, IncompleteConnectionTextIsSearchedAsATerm)
{
    // With nothing after the @ the text is no connection, so no temporary row is added. It is
    // found as a plain term in the host's detail.
    auto host = hostRow("node", "ops@node1:22", "ops@node1:22 · 未分類");
    const auto result = QuickActionSearch::results(withOperations({host}), "ops@");
    EXPECT_EQ(titles(result), (std::vector<std::string>{"node"}));
}

TEST(QuickActionSearch, OpenHostsComeFromEverySessionRowAndOnlySavedHostSessionsHideHosts)
{
    const auto host = hostRow("node", "ops@node1:22");
    // The query matches the host row, not the session row: the host stays hidden.
    const auto session = sessionRow("shell", host.hostID, "ops@node1:22");
    // Which hosts are open is decided from the whole input, before the term removes the session.
    // Looking only at matching sessions would bring the host row back.
    EXPECT_EQ(titles(QuickActionSearch::results({session, host}, "node")), std::vector<std::string>{});

    // A quick-connect session has no host identifier: the saved host with its endpoint stays listed.
    const auto temporarySession = sessionRow("ops@node1", std::nullopt, "ops@node1:22");
    // The endpoint selects both rows, and the temporary row is still appended although a session
    // to the same endpoint is already open.
    EXPECT_EQ(titles(QuickActionSearch::results({temporarySession, host}, "ops@node1")),
              (std::vector<std::string>{"ops@node1", "node", "臨時連線：ops@node1:22"}));
}
