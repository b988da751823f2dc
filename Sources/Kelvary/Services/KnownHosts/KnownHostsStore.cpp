#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"

#include "Kelvary/Models/KnownHosts/ImportedKnownHostsDocument.h"
#include "Kelvary/Models/KnownHosts/KnownHostsParser.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Files/StagedFile.h"
#include "Kelvary/Platform/Files/UserFile.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <QtGlobal>

#include <pwd.h>
#include <unistd.h>

namespace Kelvary {

namespace {

// A snapshot holds every accepted line twice (as the line and as its fields) plus JSON escapes; this bounds
// what a 10 MB source can grow to, and keeps a stray huge file from being read whole.
constexpr std::size_t maximumSnapshotBytes = 512u * 1024u * 1024u;

KnownHostsSnapshotError snapshotError(const std::string& problem)
{
    return {"無法讀取已匯入的 Known Hosts「" + KnownHostsStore::snapshotPath() + "」：" + problem};
}

std::string importedText(const std::vector<KnownHostRecord>& records)
{
    std::string text;
    for (const auto& record : records) {
        text += record.rawLine;
        text += '\n';
    }
    return text;
}

} // namespace

std::string KnownHostsStore::defaultSourcePath()
{
    const passwd* entry = ::getpwuid(::getuid());
    const std::string home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
    return (home.ends_with('/') ? home : home + "/") + ".ssh/known_hosts";
}

std::string KnownHostsStore::importedKnownHostsPath()
{
    return AppPaths::pathInRoot(AppPaths::importedKnownHostsFileName);
}

std::string KnownHostsStore::snapshotPath()
{
    return AppPaths::pathInRoot(AppPaths::knownHostsImportFileName);
}

KnownHostsStore::KnownHostsStore(std::string sourcePath, Clock clock, QObject* parent)
    : QObject(parent), sourcePath_(std::move(sourcePath)), clock_(std::move(clock))
{
    if (auto prepared = AppPaths::prepare(); !prepared) {
        setLastError(prepared.error().description());
        return;
    }
    // A snapshot that cannot be read stays where it is; the next import replaces it.
    if (auto loaded = loadSnapshot(); !loaded) setLastError(loaded.error().localizedDescription());
}

KnownHostsStore::~KnownHostsStore() = default;

void KnownHostsStore::setLastError(std::optional<std::string> error)
{
    if (lastError_ == error) return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

bool KnownHostsStore::sourceExists() const
{
    return UserFile::exists(sourcePath_);
}

Result<void, KnownHostsStoreError> KnownHostsStore::loadSnapshot()
{
    const std::string path = snapshotPath();
    if (!PrivateFile::exists(path)) return {};
    auto bytes = PrivateFile::read(path, maximumSnapshotBytes);
    if (!bytes) return fail(bytes.error());
    const auto json = Json::parse(ByteView(bytes.value()));
    if (!json) return fail(snapshotError("不是有效的 JSON。"));
    auto document = decodeImportedKnownHostsDocument(*json);
    if (!document) return fail(snapshotError(document.error().localizedDescription()));
    // Kept exactly as stored: no new parse and no new sort.
    publish(std::move(document.value().records), document.value().lastSyncedAt);
    return {};
}

Result<std::vector<KnownHostRecord>, KnownHostsStoreError> KnownHostsStore::readSource() const
{
    auto bytes = UserFile::read(sourcePath_, maximumSourceBytes);
    if (!bytes) {
        switch (bytes.error().kind) {
        case FileError::Kind::notFound: return fail(KnownHostsImportError::sourceMissing);
        case FileError::Kind::tooLarge: return fail(KnownHostsImportError::sourceTooLarge);
        default: return fail(bytes.error());
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    if (!isValidUTF8(text)) return fail(KnownHostsImportError::invalidEncoding);
    return KnownHostsParser::parse(text);
}

Result<void, KnownHostsStoreError> KnownHostsStore::syncFromSystem()
{
    auto records = readSource();
    if (!records) return fail(records.error());
    const Date syncedAt = clock_();
    if (auto written = writeFiles(records.value(), syncedAt); !written) return written;
    publish(std::move(records.value()), syncedAt);
    return {};
}

// Both files are staged and synced before either is replaced. The trusted lines go in first by an exchange
// that keeps the old file, so a snapshot that cannot be put in place takes them back out again: ssh never
// trusts lines the list does not show.
Result<void, KnownHostsStoreError> KnownHostsStore::writeFiles(const std::vector<KnownHostRecord>& records,
                                                              Date syncedAt)
{
    ImportedKnownHostsDocument document;
    document.lastSyncedAt = syncedAt;
    document.records = records;
    const auto snapshotText = Json::pretty(encodeJSON(document));
    if (!snapshotText) return fail(snapshotError("內容無法寫成 JSON。"));
    const std::string hostsText = importedText(records);

    auto hostsFile = StagedFile::write(importedKnownHostsPath(), byteView(hostsText));
    if (!hostsFile) return fail(hostsFile.error());
    auto snapshotFile = StagedFile::write(snapshotPath(), byteView(*snapshotText));
    if (!snapshotFile) return fail(snapshotFile.error());

    if (auto swapped = hostsFile->swapIn(); !swapped) return fail(swapped.error());
    if (auto replaced = snapshotFile->replace(); !replaced) {
        if (auto restored = hostsFile->restore(); !restored) {
            qWarning("Corvane known hosts: the previous %s could not be put back: %s",
                     importedKnownHostsPath().c_str(), restored.error().description().c_str());
        }
        return fail(replaced.error());
    }
    hostsFile->finish();
    return {};
}

void KnownHostsStore::publish(std::vector<KnownHostRecord> records, Date syncedAt)
{
    if (records != records_) {
        records_ = std::move(records);
        emit recordsChanged();
    }
    if (lastSyncedAt_ != syncedAt) {
        lastSyncedAt_ = syncedAt;
        emit lastSyncedAtChanged();
    }
}

} // namespace Kelvary
