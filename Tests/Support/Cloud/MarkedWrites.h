#pragma once

// How a test writes documents of an account as another computer would, straight at the emulator as its owner
// (past the rules) but in the form of every client commit: the documents and the collection's change mark in
// one commit, the mark moved on by one and each written document carrying its new count, so that a computer
// that reads only what changed since its mark sees them.

#include "peers/FirestoreEmulator.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// `documents` are (document id, fields JSON) pairs of the collection "users/<uid>/<collection>"; an empty
// fields JSON deletes that document.
inline TestPeers::FirestoreReply writeMarked(const TestPeers::FirestoreEmulator& emulator, const std::string& project,
                                             const std::string& uid, const std::string& collection,
                                             const std::vector<std::pair<std::string, std::string>>& documents)
{
    using TestPeers::FirestoreEmulator;
    const std::string markPath = "users/" + uid + "/changeMarks/" + collection;
    std::int64_t changes = 0;
    std::int64_t deletions = 0;
    nlohmann::json markFields = nlohmann::json::object();
    nlohmann::json precondition = {{"exists", false}};
    const auto mark = emulator.getDocument(project, markPath);
    if (mark.status == 200) {
        const nlohmann::json found = nlohmann::json::parse(mark.body, nullptr, false);
        markFields = found.value("fields", nlohmann::json::object());
        changes = std::stoll(markFields["changes"].value("integerValue", "0"));
        deletions = std::stoll(markFields["deletions"].value("integerValue", "0"));
        precondition = {{"updateTime", found.value("updateTime", "")}};
    }
    nlohmann::json writes = nlohmann::json::array();
    bool deletes = false;
    for (const auto& [id, fields] : documents) {
        const std::string name = FirestoreEmulator::documentName(project, "users/" + uid + "/" + collection + "/" + id);
        if (fields.empty()) {
            writes.push_back({{"delete", name}});
            deletes = true;
            continue;
        }
        nlohmann::json written = nlohmann::json::parse(fields);
        written["change"] = {{"integerValue", std::to_string(changes + 1)}};
        writes.push_back({{"update", {{"name", name}, {"fields", std::move(written)}}}});
    }
    markFields["changes"] = {{"integerValue", std::to_string(changes + 1)}};
    markFields["deletions"] = {{"integerValue", std::to_string(deletions + (deletes ? 1 : 0))}};
    writes.push_back({{"update", {{"name", FirestoreEmulator::documentName(project, markPath)}, {"fields", markFields}}},
                      {"currentDocument", precondition}});
    return emulator.request("POST", "/v1/projects/" + project + "/databases/(default)/documents:commit",
                            nlohmann::json{{"writes", std::move(writes)}}.dump());
}

} // namespace TestSupport
