#pragma once

// Small transfer documents for the import tests, in both formats, written as JSON values so that each case
// shows the one member it changes; and the files a python3 script writes for the size and record limits.

#include "Kelvary/Models/Transfer/HostTransferService.h"
#include "Support/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HostsTest {

inline nlohmann::json corvaneHostRecord(const std::string& name, const std::string& hostname = "web.example.com")
{
    return {
        {"sourceID", "8D3C1E7A-2B4F-4C89-9A1D-5E6F7A8B9C0D"},
        {"name", name},
        {"hostname", hostname},
        {"port", 22},
        {"username", "admin"},
        {"notes", ""},
        {"authenticationMethod", "password"},
        {"algorithmMode", "systemDefault"},
        {"customAlgorithms",
         {{"hostKeyAlgorithms", ""}, {"publicKeyAlgorithms", ""}, {"keyExchangeAlgorithms", ""}, {"ciphers", ""}}},
    };
}

inline nlohmann::json corvaneGroupRecord(const std::string& sourceID, const std::string& name,
                                         const std::optional<std::string>& parent = std::nullopt)
{
    nlohmann::json group{{"sourceID", sourceID}, {"name", name}};
    if (parent) group["parentSourceID"] = *parent;
    return group;
}

// An empty brace list reads as JSON null: it stands for an empty array here. A brace list of one record is an
// array of it to GCC but the record itself to Clang: a lone record is the list of it either way.
inline nlohmann::json recordList(nlohmann::json records)
{
    if (records.is_null()) return nlohmann::json::array();
    if (records.is_object()) return nlohmann::json::array({std::move(records)});
    return records;
}

inline nlohmann::json corvaneDocument(nlohmann::json groups = nlohmann::json::array(),
                                      nlohmann::json hosts = nlohmann::json::array())
{
    groups = recordList(std::move(groups));
    hosts = recordList(std::move(hosts));
    return {
        {"format", "corvane-host-export-v1"},
        {"exportedAt", "2026-03-01T08:15:30.250Z"},
        {"source", "Corvane"},
        {"security", {{"containsPasswords", false}, {"containsPrivateKeys", false}, {"note", "metadata only"}}},
        {"groups", std::move(groups)},
        {"hosts", std::move(hosts)},
    };
}

inline nlohmann::json termiusHostRecord(const std::string& name, const std::string& group = "")
{
    return {
        {"name", name}, {"hostname", name + ".example.com"}, {"port", 22},
        {"username", "admin"}, {"group", group}, {"hasTermiusPrivateKey", false},
    };
}

inline nlohmann::json termiusDocument(nlohmann::json groups = nlohmann::json::array(),
                                      nlohmann::json hosts = nlohmann::json::array())
{
    return {{"format", "corvane-termius-host-export-v1"},
            {"groups", recordList(std::move(groups))},
            {"hosts", recordList(std::move(hosts))}};
}

inline Kelvary::Result<Kelvary::HostImportPayload, Kelvary::HostTransferError> decodeText(const std::string& text)
{
    return Kelvary::HostTransferService::decodeImport(Kelvary::byteView(text));
}

inline Kelvary::Result<Kelvary::HostImportPayload, Kelvary::HostTransferError> decodeJSON(const nlohmann::json& value)
{
    return decodeText(value.dump());
}

// One file to write with Tests/Data/hosts/transfer_files.py: its name in the folder, then the script's
// command and arguments.
struct PythonTransferFile {
    std::string name;
    std::vector<std::string> command;
};

// Writes all the files in one run of python3 and returns their paths in the same order.
inline std::vector<std::string> pythonTransferFiles(const TestSupport::TemporaryDirectory& folder,
                                                    const std::vector<PythonTransferFile>& files)
{
    std::vector<std::string> command{"python3", std::string(CORVANE_TEST_DATA_DIR) + "/hosts/transfer_files.py"};
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(folder.file(file.name));
        std::string spec = file.command.front() + "," + paths.back();
        for (std::size_t index = 1; index < file.command.size(); ++index) spec += "," + file.command[index];
        command.push_back(spec);
    }
    const auto result = TestSupport::runCommand(command);
    EXPECT_EQ(result.status, 0) << "python3 (Debian package python3) could not write the transfer files";
    return paths;
}

} // namespace HostsTest
