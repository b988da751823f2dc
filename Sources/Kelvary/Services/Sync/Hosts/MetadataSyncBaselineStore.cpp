/*
 * Keeps one account's baseline as a JSON file plus a journal of later changes, and turns the two
 * back into one value. Reading decodes the file, folds the journal's lines over it in order, and
 * holds the result to the same rules as the file. Loading does the same, then saves the folded
 * value when a journal was there. Registering changes appends to the journal once the file exists,
 * so a small change does not rewrite the whole baseline. One process-wide memo behind a mutex,
 * shared by all stores and matched by owner digest and exact bytes, spares parsing a file that has
 * not changed.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/AppendOnlyFile.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace Kelvary {

namespace {

constexpr std::string_view fileNamePrefix = "metadata-baseline-";
// Each journal line carries the owner digest under this key beside the change's own members;
// decodeJournal refuses a line where it is absent or names another account.
constexpr std::string_view journalKey = "ownerUIDDigest";

// The characters are not checked: only that there are exactly 64 of them.
bool hasDigestLength(const std::string& digest)
{
    // Digests are hex: so many ASCII bytes without a CR (which joins a following LF) are as many characters,
    // counted without the break iterator that every entry of a whole baseline would otherwise run twice.
    if (digest.size() == MetadataSyncBaselineStore::digestLength
        && std::none_of(digest.begin(), digest.end(), [](char byte) {
               return static_cast<unsigned char>(byte) >= 0x80 || byte == '\r';
           })) {
        return true;
    }
    // At most 64 and not at most 63 means exactly 64. Text with other bytes ends up here: 63 ASCII
    // letters and one two-byte character are 65 bytes, yet 64 characters, and pass.
    return hasAtMostCharacters(digest, MetadataSyncBaselineStore::digestLength)
        && !hasAtMostCharacters(digest, MetadataSyncBaselineStore::digestLength - 1);
}

// Used on a decoded file, on a file with its journal folded in, and before a written baseline is
// remembered, so a memo hit can skip the check. The order of entries is not examined.
bool followsTheRules(const MetadataSyncBaseline& baseline, const std::string& ownerDigest)
{
    if (baseline.schemaVersion != MetadataSyncBaseline::currentSchemaVersion) return false;
    if (baseline.ownerUIDDigest != ownerDigest) return false;
    // Comes before the set is reserved, so an oversized list costs no allocation here. Exactly
    // 10,000 entries still pass.
    if (baseline.entries.size() > MetadataSyncBaselineStore::maximumEntryCount) return false;
    std::unordered_set<UUID> seen;
    seen.reserve(baseline.entries.size());
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) {
        // The second member is false when the identifier was already in the set, so two entries
        // for one record refuse the baseline instead of letting one of them win.
        if (!seen.insert(entry.recordID).second) return false;
    }
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) {
        if (entry.recordType != SyncRecordType::group && entry.recordType != SyncRecordType::host) return false;
        if (entry.remoteRevision == 0) return false;
        if (!hasDigestLength(entry.localContentDigest) || !hasDigestLength(entry.remoteRecordDigest)) return false;
    }
    return true;
}

// The last file this process decoded, byte for byte, and what it decoded to: every round reads the baseline,
// which changes only in a round that took in or wrote something. Any thread.
struct DecodedBaselineFile {
    // Guards the three members below, which must change together: bytes paired with another file's
    // baseline would give a wrong answer on the next hit.
    std::mutex mutex;
    std::string ownerDigest;
    std::string bytes;
    // Empty until the first successful decode or save that qualifies.
    std::optional<MetadataSyncBaseline> baseline;
};

DecodedBaselineFile& lastDecodedBaselineFile()
{
    // Never destroyed: a worker may still ask while static objects go.
    static auto* shared = new DecodedBaselineFile();
    return *shared;
}

// A hit needs the same owner and identical bytes, so a file changed by another process is parsed
// again. The lock is not held while parsing: two threads may decode the same file at once, and the
// later one's result stays. Failures are not remembered, so a refused file is parsed anew at each
// read.
Result<MetadataSyncBaseline, MetadataSyncFailure> decodeFile(ByteView bytes, const std::string& ownerDigest)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    DecodedBaselineFile& last = lastDecodedBaselineFile();
    {
        std::lock_guard lock(last.mutex);
        // The return value is copied while the lock is held, so another thread cannot replace the
        // baseline midway.
        if (last.baseline && last.ownerDigest == ownerDigest && last.bytes == text) return *last.baseline;
    }
    auto document = Json::parse(bytes);
    if (!document) return fail(MetadataSyncBaselineError::invalidFile);
    auto baseline = decodeMetadataSyncBaseline(*document);
    if (!baseline) return fail(MetadataSyncBaselineError::invalidFile);
    // The digest inside the file is compared with the caller's, so a file copied to another
    // account's name is refused.
    if (!followsTheRules(baseline.value(), ownerDigest)) return fail(MetadataSyncBaselineError::invalidFile);
    std::lock_guard lock(last.mutex);
    last.ownerDigest = ownerDigest;
    // `text` only views the caller's buffer, so the memo needs bytes of its own.
    last.bytes = std::string(text);
    last.baseline = baseline.value();
    return std::move(baseline.value());
}

// A file this process just wrote is what its next read decodes to: the baseline saved, where it reads back as
// the very same value (a `createdAt` of whole seconds, as a read requires) and keeps the rules a read checks.
void rememberWrittenFile(std::string_view text, const MetadataSyncBaseline& baseline, const std::string& ownerDigest)
{
    const double created = baseline.createdAt.timeIntervalSince1970;
    // A time of 1700000000.5 floors to 1700000000, differs, and is not remembered: the memo would
    // otherwise give back the half second that a read of the file does not. The next read then
    // decodes the file itself.
    if (std::floor(created) != created || !followsTheRules(baseline, ownerDigest)) return;
    DecodedBaselineFile& last = lastDecodedBaselineFile();
    std::lock_guard lock(last.mutex);
    last.ownerDigest = ownerDigest;
    last.bytes = std::string(text);
    last.baseline = baseline;
}

// The journal's complete lines; the bytes after the last line break are an append a crash cut short.
Result<std::vector<MetadataSyncBaselineChange>, MetadataSyncFailure> decodeJournal(std::string_view text,
                                                                                 const std::string& ownerDigest)
{
    std::vector<MetadataSyncBaselineChange> changes;
    std::size_t start = 0;
    // Each pass takes the text up to the next line break: "a\nb\nc" gives the lines a and b, and c
    // is left out. An empty journal gives no changes and no error.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        auto value = Json::parse(byteView(line));
        // One bad complete line refuses the whole journal. Changes build on each other in order,
        // so skipping one could bring back an entry that a later state had dropped or replaced.
        if (!value || !value->is_object()) return fail(MetadataSyncBaselineError::invalidFile);
        const auto owner = value->find(journalKey);
        // The type is tested before the text is taken, because nlohmann's get throws on a value of
        // another type.
        if (owner == value->end() || !owner->is_string() || owner->get<std::string>() != ownerDigest) {
            return fail(MetadataSyncBaselineError::invalidFile);
        }
        auto change = decodeMetadataSyncBaselineChange(*value);
        if (!change) return fail(MetadataSyncBaselineError::invalidFile);
        changes.push_back(std::move(change.value()));
    }
    return changes;
}

} // namespace

MetadataSyncBaselineStore MetadataSyncBaselineStore::standard()
{
    return {AppPaths::pathInRoot(AppPaths::syncFolderName)};
}

std::string MetadataSyncBaselineStore::ownerDigest(std::string_view ownerUID)
{
    // Hashing gives a file name of fixed length, 64 hexadecimal characters with no path separator,
    // whatever the account identifier contains.
    return Crypto::sha256Hex(byteView(ownerUID));
}

std::string MetadataSyncBaselineStore::fileURL(std::string_view ownerUID) const
{
    return directoryURL + "/" + std::string(fileNamePrefix) + ownerDigest(ownerUID) + ".json";
}

std::string MetadataSyncBaselineStore::journalURL(std::string_view ownerUID) const
{
    return directoryURL + "/" + std::string(fileNamePrefix) + ownerDigest(ownerUID) + ".journal";
}

Result<std::optional<MetadataSyncBaseline>, MetadataSyncFailure> MetadataSyncBaselineStore::load(std::string_view ownerUID) const
{
    auto baseline = read(ownerUID);
    // Three results go back as they are: an error, no baseline, and a baseline with no journal
    // beside it. What remains is a baseline already folded in memory whose journal is still on
    // disk.
    if (!baseline || !*baseline || !PrivateFile::exists(journalURL(ownerUID))) return baseline;
    // A failed save fails the load, although the folded value is at hand, so a caller does not go
    // on with a baseline that could not be stored.
    if (auto saved = save(**baseline, ownerUID); !saved) return fail(saved.error());
    return baseline;
}

Result<std::optional<MetadataSyncBaseline>, MetadataSyncFailure> MetadataSyncBaselineStore::read(std::string_view ownerUID) const
{
    const std::string path = fileURL(ownerUID);
    // A missing file is an ordinary answer, an empty optional, and is settled before the journal
    // is looked at.
    if (!PrivateFile::exists(path)) return std::optional<MetadataSyncBaseline>();
    auto bytes = PrivateFile::read(path, maximumFileSize);
    if (!bytes) {
        // Excess size is a defect of the content and joins the other invalid files; other errors,
        // such as a refused permission, keep their own kind.
        if (bytes.error().kind == FileError::Kind::tooLarge) return fail(MetadataSyncBaselineError::invalidFile);
        return fail(bytes.error());
    }
    const std::string digest = ownerDigest(ownerUID);
    auto baseline = decodeFile(ByteView(bytes->data(), bytes->size()), digest);
    if (!baseline) return fail(baseline.error());

    const std::string journal = journalURL(ownerUID);
    if (!PrivateFile::exists(journal)) return std::optional<MetadataSyncBaseline>(std::move(baseline.value()));
    auto journalBytes = PrivateFile::read(journal, maximumJournalSize);
    if (!journalBytes) {
        if (journalBytes.error().kind == FileError::Kind::tooLarge) return fail(MetadataSyncBaselineError::invalidFile);
        return fail(journalBytes.error());
    }
    auto changes = decodeJournal(stringOf(ByteView(journalBytes->data(), journalBytes->size())), digest);
    if (!changes) return fail(changes.error());
    // The baseline moved in here is a copy. The memo keeps the file's own value, so the next read
    // folds the journal from the same starting point and does not apply it to an already folded
    // one.
    MetadataSyncBaseline folded = MetadataSyncBaselinePlanner::applyingChanges(*changes, std::move(baseline.value()));
    // The file passed these rules before, but the changes can break them, for instance by taking
    // 10,000 entries to 10,001.
    if (!followsTheRules(folded, digest)) return fail(MetadataSyncBaselineError::invalidFile);
    return std::optional<MetadataSyncBaseline>(std::move(folded));
}

Result<std::string, MetadataSyncFailure> MetadataSyncBaselineStore::save(const MetadataSyncBaseline& baseline,
                                                                         std::string_view ownerUID) const
{
    if (baseline.schemaVersion != MetadataSyncBaseline::currentSchemaVersion || baseline.ownerUIDDigest != ownerDigest(ownerUID)) {
        return fail(MetadataSyncBaselineError::invalidFile);
    }
    if (auto folder = PrivateFile::createDirectory(directoryURL); !folder) return fail(folder.error());
    auto text = Json::compact(encodeJSON(baseline));
    if (!text) return fail(MetadataSyncBaselineError::invalidFile);
    const std::string path = fileURL(ownerUID);
    // The file is written before the journal is removed. When load saves a folded baseline, a
    // crash between the two loses nothing: each change sets or drops a whole entry, so folding the
    // same journal again gives the same baseline. The other order could lose registered changes.
    if (auto written = PrivateFile::write(path, byteView(*text)); !written) return fail(written.error());
    // Comes before the removal because the memo describes the file alone, and its bytes are in
    // place even if the journal then cannot be removed.
    rememberWrittenFile(*text, baseline, ownerDigest(ownerUID));
    if (auto removed = PrivateFile::remove(journalURL(ownerUID)); !removed) return fail(removed.error());
    return path;
}

Result<void, MetadataSyncFailure> MetadataSyncBaselineStore::registerChanges(const std::vector<MetadataSyncBaselineChange>& changes,
                                                                           const MetadataSyncBaseline& result,
                                                                           std::string_view ownerUID) const
{
    const std::string digest = ownerDigest(ownerUID);
    if (result.schemaVersion != MetadataSyncBaseline::currentSchemaVersion || result.ownerUIDDigest != digest) {
        return fail(MetadataSyncBaselineError::invalidFile);
    }
    // Follows the schema and account check, so a foreign result is refused even with nothing to
    // register. With no changes, no file is created either.
    if (changes.empty()) return {};
    // A journal without a file is ignored by a read, so the first registration has to write the
    // whole result.
    if (!PrivateFile::exists(fileURL(ownerUID))) {
        if (auto saved = save(result, ownerUID); !saved) return fail(saved.error());
        return {};
    }
    // The batch is encoded in full before anything is appended: a change that cannot be written as
    // JSON leaves the journal untouched.
    std::string lines;
    for (const MetadataSyncBaselineChange& change : changes) {
        nlohmann::json line = encodeJSON(change);
        line[std::string(journalKey)] = digest;
        auto text = Json::compact(line);
        if (!text) return fail(MetadataSyncBaselineError::invalidFile);
        lines += *text;
        // The break is what makes a line count in decodeJournal. Compact JSON holds no raw line
        // break of its own, since one inside a string is escaped.
        lines += '\n';
    }
    // The memo needs no update here: the file's bytes are the same as before, and the journal is
    // read afresh each time.
    if (auto appended = AppendOnlyFile::append(journalURL(ownerUID), byteView(lines)); !appended) {
        return fail(appended.error());
    }
    return {};
}

} // namespace Kelvary
