#pragma once

// At the start of a connection: removes the staging folders uploads left on this server before, as the
// record store has them for this connection. A folder is removed only while it is still ours: its recorded
// name, a directory and not a link, and inside the login's home folder. What cannot be removed is reported
// once and its record dropped, so nothing is tried again and again; a folder already gone just loses its
// record. A connection that fails half-way keeps the records still to do for the next one.

#include <string>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPUploadStagingRecord.h"

namespace Kelvary {

class SFTPClient;
class SFTPUploadStagingStore;

namespace SFTPUploadStagingCleanup {

struct Failure {
    std::string path;
    std::string reason;
    friend bool operator==(const Failure&, const Failure&) = default;
};

inline constexpr const char* notOursReason = "它已不是暫存資料夾（名稱不符、不是資料夾或是符號連結）。";
inline constexpr const char* outsideHomeReason = "它不在登入帳號的家目錄內。";

// Blocks; on the connection's worker. `home` is the login's home folder as the server resolved it.
std::vector<Failure> run(SFTPClient& client, const std::string& home, SFTPUploadStagingStore& store,
                         const SFTPUploadStagingRecord::Connection& connection);

// The one text shown for the failures: each folder with its reason.
std::string message(const std::vector<Failure>& failures);

} // namespace SFTPUploadStagingCleanup

} // namespace Kelvary
