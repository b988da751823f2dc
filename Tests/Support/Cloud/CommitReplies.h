#pragma once

// Raw replies of the two requests every write of a backend makes, as the Firestore REST service gives them: the
// batched read of the collection's change mark, and a commit the server accepted. Written from the service's
// reply formats (documents:batchGet, documents:commit), not from the client.

#include "Support/Cloud/LoopbackHTTPServer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace TestSupport {

inline constexpr const char* commitReplyTime = "2024-05-01T12:36:00.000001Z";

// "projects/<project>/databases/(default)/documents/users/<owner>/changeMarks/<collection>"
inline std::string changeMarkName(const std::string& project, const std::string& owner, const std::string& collection)
{
    return "projects/" + project + "/databases/(default)/documents/users/" + owner + "/changeMarks/" + collection;
}

// The collection has no change mark yet: what the first write of an account finds.
inline StandInReply missingMarkReply(const std::string& project, const std::string& owner, const std::string& collection)
{
    return StandInReply::json(200, R"([{"missing":")" + changeMarkName(project, owner, collection)
                                       + R"(","readTime":")" + commitReplyTime + R"("}])");
}

// A commit of `writes` records and the mark accepted: one write result each, the mark's last.
inline StandInReply acceptedCommitReply(std::size_t writes)
{
    std::string results;
    for (std::size_t index = 0; index <= writes; ++index) {
        if (index > 0) results += ',';
        results += std::string(R"({"updateTime":")") + commitReplyTime + R"("})";
    }
    return StandInReply::json(200, R"({"writeResults":[)" + results + R"(],"commitTime":")" + commitReplyTime + R"("})");
}

// A service that takes every write: a mark read finds no mark, a commit is accepted. Anything else is refused.
inline StandInReply acceptingWrites(const StandInRequest& request)
{
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string path = request.path();
    if (path.ends_with(":batchGet") && body.is_object() && body.contains("documents") && body["documents"].size() == 1) {
        return StandInReply::json(200, R"([{"missing":")" + body["documents"][0].get<std::string>() + R"(","readTime":")"
                                           + commitReplyTime + R"("}])");
    }
    if (path.ends_with(":commit") && body.is_object() && body.contains("writes") && !body["writes"].empty()) {
        return acceptedCommitReply(body["writes"].size() - 1);
    }
    return StandInReply::json(400, "{}");
}

} // namespace TestSupport
