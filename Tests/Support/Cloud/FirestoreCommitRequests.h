#pragma once

// How a test reads the batched commits a client sent through a relay: which requests are commits, and the
// document names of a commit's record writes in their order; and which requests only read.

#include "Support/Cloud/LoopbackHTTPServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace TestSupport {

inline bool isCommit(const StandInRequest& request)
{
    return request.method == "POST" && request.path().ends_with("/documents:commit");
}

// A read of documents: a get or a listing page, a batched get (of a change mark) or a query.
inline bool isRead(const StandInRequest& request)
{
    if (request.method == "GET") return true;
    const std::string path = request.path();
    return request.method == "POST" && (path.ends_with(":batchGet") || path.ends_with(":runQuery"));
}

// The document names of a commit's record writes, in order, leaving out the write of the collection's change
// mark that every commit carries; none for a body that is no commit.
inline std::vector<std::string> committedNames(const std::string& body)
{
    std::vector<std::string> names;
    const nlohmann::json commit = nlohmann::json::parse(body, nullptr, false);
    if (!commit.is_object() || !commit.contains("writes")) return names;
    for (const nlohmann::json& write : commit["writes"]) {
        std::string name;
        if (write.contains("update")) name = write["update"].value("name", "");
        if (write.contains("delete")) name = write["delete"].get<std::string>();
        if (name.empty() || name.find("/changeMarks/") != std::string::npos) continue;
        names.push_back(std::move(name));
    }
    return names;
}

// The commits among the requests from the `first` on.
inline std::size_t commitCount(const std::vector<StandInRequest>& requests, std::size_t first = 0)
{
    if (first >= requests.size()) return 0;
    return static_cast<std::size_t>(
        std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(first), requests.end(), &isCommit));
}

} // namespace TestSupport
