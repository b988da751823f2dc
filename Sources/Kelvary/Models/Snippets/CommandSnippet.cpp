/*
 * Checks, compares and converts saved commands. Text passes two separate gates: `validated()`
 * returns a trimmed copy fit for storing, while `canInsert()` scans the command scalar by scalar
 * before it may be typed. The JSON functions apply neither gate, so a decoded snippet can still
 * fail both. The document functions build on those for a single snippet.
 */
#include "Kelvary/Models/Snippets/CommandSnippet.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <unicode/utf8.h>

namespace Kelvary {

namespace {

// Line ends that are not controls themselves: the line and paragraph separators.
bool isForbiddenForInsertion(UChar32 scalar)
{
    // U8_NEXT reports ill-formed bytes as a negative scalar. Testing that first keeps it from
    // being cast to a huge unsigned value.
    return scalar < 0 || scalar == 0x2028 || scalar == 0x2029 || isControlOrFormat(static_cast<char32_t>(scalar));
}

} // namespace

std::string errorDescription(CommandSnippetError error)
{
    switch (error) {
    case CommandSnippetError::invalidContent:
        return "請填寫名稱與指令；名稱限80字、分類40字、說明1,000字，指令限16KB。";
    case CommandSnippetError::limit: return "指令庫最多保存500筆指令。";
    case CommandSnippetError::storageLimit: return "指令庫已達16MB保存上限，請縮短指令內容或移除不需要的項目。";
    case CommandSnippetError::unreadable: return "無法讀取指令庫，原始檔案已保留；暫停編輯以避免覆寫資料。";
    case CommandSnippetError::unsupportedVersion: return "此指令庫由較新版本建立，請更新Corvane；原始檔案已保留。";
    case CommandSnippetError::unsafeInput: return "多行或含控制字元的指令僅供預覽與複製，不能直接填入終端。";
    case CommandSnippetError::unavailableTarget:
        return "目標終端已變更或目前不適合接收指令，請重新選擇窗格並確認連線。";
    }
    return {};
}

Result<CommandSnippet, CommandSnippetError> CommandSnippet::validated() const
{
    // Bytes that are not UTF-8 could neither be counted as characters nor written into the JSON file.
    for (const std::string* text : {&title, &command, &category, &note}) {
        if (!isWellFormedUTF8(*text)) return fail(CommandSnippetError::invalidContent);
    }
    // Limits are counted after trimming, so a title of 80 characters with spaces around it passes.
    // An empty category is allowed, an empty title is not.
    CommandSnippet copy = *this;
    copy.title = trimmed(title);
    copy.category = trimmed(category);
    if (copy.title.empty() || !hasAtMostCharacters(copy.title, maximumTitleCharacters))
        return fail(CommandSnippetError::invalidContent);
    // The trimmed text serves this test alone: a command of nothing but white space is refused,
    // while the indentation of a real one stays in the copy.
    if (trimmed(command).empty()) return fail(CommandSnippetError::invalidContent);
    // Counted in bytes, not characters: 5,461 characters of three bytes each make 16,383 and pass,
    // one more makes 16,386 and fails.
    if (command.size() > maximumCommandBytes) return fail(CommandSnippetError::invalidContent);
    if (!hasAtMostCharacters(copy.category, maximumCategoryCharacters)) return fail(CommandSnippetError::invalidContent);
    if (!hasAtMostCharacters(note, maximumNoteCharacters)) return fail(CommandSnippetError::invalidContent);
    return copy;
}

bool CommandSnippet::canInsert() const
{
    // The size limit also keeps the cast to `int32_t` below in range.
    if (command.empty() || command.size() > maximumCommandBytes) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
    const auto length = static_cast<int32_t>(command.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar;
        // Moves `index` past the scalar it read, ill-formed or not, so the loop ends. The bytes E2
        // 80 A8, for example, give 0x2028 and the command is refused.
        U8_NEXT(bytes, index, length, scalar);
        if (isForbiddenForInsertion(scalar)) return false;
    }
    return true;
}

bool operator==(const CommandSnippet& lhs, const CommandSnippet& rhs)
{
    // Equal snippets may differ in their bytes: "é" as one scalar equals "e" followed by a
    // combining acute accent. The identifier has to match as well.
    return lhs.id == rhs.id && canonicallyEqual(lhs.title, rhs.title) && canonicallyEqual(lhs.command, rhs.command)
        && canonicallyEqual(lhs.category, rhs.category) && canonicallyEqual(lhs.note, rhs.note);
}

nlohmann::json encodeJSON(const CommandSnippet& snippet)
{
    return nlohmann::json{
        {"id", snippet.id.uuidString()},   {"title", snippet.title}, {"command", snippet.command},
        {"category", snippet.category},    {"note", snippet.note},
    };
}

Result<CommandSnippet, DecodingError> decodeCommandSnippet(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    CommandSnippet snippet;
    snippet.id = reader.requiredUUID("id");
    snippet.title = reader.requiredString("title");
    snippet.command = reader.requiredString("command");
    snippet.category = reader.requiredString("category");
    snippet.note = reader.requiredString("note");
    // One test after all the reads is enough, and it keeps a partly filled snippet from being
    // returned.
    if (reader.failed()) return fail(*reader.error());
    return snippet;
}

nlohmann::json encodeJSON(const CommandSnippetDocument& document)
{
    nlohmann::json snippets = nlohmann::json::array();
    for (const auto& snippet : document.snippets) snippets.push_back(encodeJSON(snippet));
    return nlohmann::json{{"schemaVersion", document.schemaVersion}, {"snippets", std::move(snippets)}};
}

Result<CommandSnippetDocument, DecodingError> decodeCommandSnippetDocument(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    CommandSnippetDocument document;
    document.schemaVersion = reader.requiredInt64("schemaVersion");
    const nlohmann::json* snippets = reader.requiredMember("snippets");
    if (snippets != nullptr && !snippets->is_array()) reader.fail("snippets", "應為陣列");
    // Must come before `snippets` is dereferenced: the pointer may be null, and the lines below
    // rely on a missing member having been recorded as a failure.
    if (reader.failed()) return fail(*reader.error());
    document.snippets.reserve(snippets->size());
    for (std::size_t index = 0; index < snippets->size(); ++index) {
        auto snippet = decodeCommandSnippet((*snippets)[index]);
        // The first bad snippet ends the decoding. The path is built from the inside out, so a
        // fault in the third one is placed under "[2]" and then under "snippets".
        if (!snippet.ok()) return fail(snippet.error().nested("[" + std::to_string(index) + "]").nested("snippets"));
        document.snippets.push_back(std::move(snippet.value()));
    }
    return document;
}

} // namespace Kelvary
