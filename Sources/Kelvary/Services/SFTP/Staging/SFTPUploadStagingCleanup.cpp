/*
 * Works through the leftover records of one connection, checking each folder on the server before
 * deleting it. removeOne makes the checks and the deletion and sorts the result into an Outcome;
 * run uses that to settle the record and go on, or to stop with the record untouched. Refusals
 * collect in one list, which message turns into text.
 */
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingCleanup.h"

#include "Kelvary/Models/Common/LastPathComponent.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"

namespace Kelvary {

namespace {

constexpr std::uint32_t folderType = 0040000;

// A failure that is the connection's, not the folder's: the rest waits for the next connection.
bool endsTheConnection(const SFTPError& error)
{
    // A status reply shows that the server still answers, so it concerns this folder alone. Other
    // protocol errors mean the exchange itself went wrong.
    if (const auto* protocol = error.as<SFTPProtocolError>()) {
        return protocol->kind() != SFTPProtocolError::Kind::serverStatus;
    }
    return error.as<SFTPConnectionError>() != nullptr;
}

// The slash closing the prefix keeps "/home/annex" from counting as inside "/home/ann". The home
// folder itself does not count either, as the path must be longer than the prefix.
bool isInside(const std::string& path, const std::string& home)
{
    const std::string prefix = home == "/" ? home : home + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Both done and failed finish a record; interrupted leaves it for a later run.
enum class Outcome { done, failed, interrupted };

Outcome removeOne(SFTPClient& client, const std::string& home, const SFTPUploadStagingRecord& record,
                  std::vector<SFTPUploadStagingCleanup::Failure>& failures)
{
    auto failed = [&](const SFTPError& error) {
        if (endsTheConnection(error)) return Outcome::interrupted;
        failures.push_back({record.path, error.localizedDescription()});
        return Outcome::failed;
    };
    auto refused = [&](const char* reason) {
        failures.push_back({record.path, reason});
        return Outcome::failed;
    };
    auto attributes = client.attributesUnlocked(record.path);
    if (!attributes) return failed(attributes.error());
    // The request succeeded but nothing exists at the path, so there is nothing left to remove.
    if (!attributes->has_value()) return Outcome::done;
    const auto& found = **attributes;
    // Without a mode the type cannot be established, so the folder is refused. A link's type bits
    // differ from folderType and are refused too.
    if (!found.permissions || (*found.permissions & fileTypeMask) != folderType) {
        return refused(SFTPUploadStagingCleanup::notOursReason);
    }
    // The folder itself is no link, so its resolved path is where it really is.
    auto resolved = client.realPathUnlocked(record.path);
    if (!resolved) return failed(resolved.error());
    if (lastPathComponent(*resolved) != lastPathComponent(record.path)) {
        return refused(SFTPUploadStagingCleanup::notOursReason);
    }
    if (!isInside(*resolved, home)) return refused(SFTPUploadStagingCleanup::outsideHomeReason);
    // Deletes by the resolved path, the one the name and home checks were made on.
    if (auto removed = client.removeRecursivelyUnlocked(*resolved, SFTPFileKind::directory, 0); !removed) {
        return failed(removed.error());
    }
    return Outcome::done;
}

} // namespace

std::vector<SFTPUploadStagingCleanup::Failure>
SFTPUploadStagingCleanup::run(SFTPClient& client, const std::string& home, SFTPUploadStagingStore& store,
                              const SFTPUploadStagingRecord::Connection& connection)
{
    std::vector<Failure> failures;
    for (const auto& record : store.leftovers(connection)) {
        // Breaking before removeLeftover keeps this record and those after it.
        if (removeOne(client, home, record, failures) == Outcome::interrupted) break;
        store.removeLeftover(record);
    }
    return failures;
}

std::string SFTPUploadStagingCleanup::message(const std::vector<Failure>& failures)
{
    std::string text = "上次未完成的上傳在伺服器上留下了暫存資料夾，無法自動移除，請自行檢查：";
    for (const auto& failure : failures) text += "\n「" + failure.path + "」：" + failure.reason;
    return text;
}

} // namespace Kelvary
