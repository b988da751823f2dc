// Test labels: sftp
// The drag payloads between the SFTP panes, the edit revision's JSON form and equality, and the texts of the
// edit errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditError.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"

using namespace Kelvary;

namespace {

// Compares encoded drag payloads and edit revisions with their expected JSON, decodes them again,
// and then gives the decoders altered documents to fix which ones are refused. The drag decoders
// look at keys and value types and leave the meaning of the paths open, while the revision decoder
// also bounds its numbers. The revision tests start from sampleRevision() and change one field at
// a time. The last test follows edit errors into the SFTPError that wraps them.
const char* const sessionText = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// The values follow the order digest, size, userID, groupID, permissions. The mode is octal here
// and appears as 420 in JSON: 6*64 + 4*8 + 4.
SFTPEditRevision sampleRevision()
{
    return {std::string(64, 'a'), 100, 1000, 1000, 0644};
}

} // namespace

TEST(SFTPDragPayload, PayloadsTravelAsCompactJSONInFieldOrderAndComeBackEqual)
{
    const SFTPLocalDragPayload local{{"/home/u/a.txt", "/home/u/資料夾"}};
    EXPECT_EQ(dragData(local), "{\"paths\":[\"/home/u/a.txt\",\"/home/u/資料夾\"]}");
    EXPECT_EQ(localDragPayload(dragData(local)), local);

    const SFTPRemoteDragPayload remote{*UUID::parse(sessionText), "/srv/www", {"a", "b/c"}};
    // The keys stand in field order, not alphabetically. A default nlohmann::json object would
    // sort them and put names first.
    EXPECT_EQ(dragData(remote),
              std::string("{\"sessionID\":\"") + sessionText + "\",\"sourceDirectory\":\"/srv/www\",\"names\":[\"a\",\"b/c\"]}");
    EXPECT_EQ(remoteDragPayload(dragData(remote)), remote);

    // The two types differ only in local and remote, so source and drop target have to use exactly
    // these texts to tell the payloads apart.
    EXPECT_STREQ(SFTPLocalDragPayload::mimeType, "application/x-tw.local.Kelvary.sftp.local-drag-payload");
    EXPECT_STREQ(SFTPRemoteDragPayload::mimeType, "application/x-tw.local.Kelvary.sftp.remote-drag-payload");
}

TEST(SFTPDragPayload, DecodingChecksTheShapeOnly)
{
    const std::string session = std::string("\"sessionID\":\"") + sessionText + "\"";
    // Key order and unknown keys make no difference, and an empty folder or list is accepted. A
    // missing key, a malformed UUID or one wrong element in names refuses the whole payload.
    const std::vector<std::pair<std::string, bool>> remoteCases = {
        {"{" + session + ",\"sourceDirectory\":\"\",\"names\":[]}", true},
        {"{\"names\":[\"x\"]," + session + ",\"sourceDirectory\":\"rel\",\"extra\":1}", true},
        {"{" + session + ",\"sourceDirectory\":\"/\"}", false},                       // no names
        {"{\"sessionID\":\"not-a-uuid\",\"sourceDirectory\":\"/\",\"names\":[]}", false},
        {"{" + session + ",\"sourceDirectory\":3,\"names\":[]}", false},
        {"{" + session + ",\"sourceDirectory\":\"/\",\"names\":[\"a\",2]}", false},
        {"[]", false},
        {"not json", false},
    };
    for (const auto& [json, decodes] : remoteCases) {
        EXPECT_EQ(remoteDragPayload(json).has_value(), decodes) << json;
    }
    auto lowerCase = remoteDragPayload(std::string("{\"sessionID\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\","
                                                   "\"sourceDirectory\":\"/\",\"names\":[\"../x\"]}"));
    ASSERT_TRUE(lowerCase);
    // A UUID typed in lower case is written back in upper case, so its text may differ from what
    // was received.
    EXPECT_EQ(lowerCase->sessionID.uuidString(), sessionText);
    // The name comes through unchanged: decoding neither resolves nor rejects the step to the
    // parent folder.
    EXPECT_EQ(lowerCase->names, std::vector<std::string>{"../x"});

    auto empty = localDragPayload("{\"paths\":[]}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->paths.empty());
    // The key is path instead of paths, which counts as missing.
    EXPECT_FALSE(localDragPayload("{\"path\":[]}"));
    EXPECT_FALSE(localDragPayload("{\"paths\":\"/a\"}"));
}

TEST(SFTPEditRevision, CodesEveryFieldAndRefusesNumbersOutOfRange)
{
    const SFTPEditRevision revision = sampleRevision();
    const nlohmann::json encoded = encodeJSON(revision);
    // Compared as parsed JSON, so unlike the drag payloads the order of the keys is left open.
    EXPECT_EQ(encoded, nlohmann::json::parse("{\"digest\":\"" + revision.digest +
                                             "\",\"size\":100,\"userID\":1000,\"groupID\":1000,\"permissions\":420}"));
    auto decoded = decodeSFTPEditRevision(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), revision);

    nlohmann::json large = encoded;
    // The largest 64-bit unsigned value, 2^64 - 1; the size must not pass through a signed or
    // narrower type.
    large["size"] = 18446744073709551615ull;
    EXPECT_TRUE(decodeSFTPEditRevision(large));
    for (const char* key : {"digest", "size", "userID", "groupID", "permissions"}) {
        nlohmann::json missing = encoded;
        missing.erase(key);
        EXPECT_FALSE(decodeSFTPEditRevision(missing)) << key;
    }
    for (const char* key : {"userID", "groupID", "permissions"}) {
        nlohmann::json tooLarge = encoded;
        // 2^32, one more than 32 bits hold. Cut down to 32 bits it would become 0, for a user ID
        // that of root, so it has to be refused rather than narrowed.
        tooLarge[key] = 4294967296ull;
        EXPECT_FALSE(decodeSFTPEditRevision(tooLarge)) << key;
        nlohmann::json negative = encoded;
        // Converted to an unsigned type, -1 would turn into the largest value instead of an error.
        negative[key] = -1;
        EXPECT_FALSE(decodeSFTPEditRevision(negative)) << key;
    }
    nlohmann::json text = encoded;
    // Digits in a string are not converted to a number.
    text["size"] = "100";
    EXPECT_FALSE(decodeSFTPEditRevision(text));
}

TEST(SFTPEditRevision, EveryFieldTakesPartInEquality)
{
    const SFTPEditRevision base = sampleRevision();
    EXPECT_EQ(base, sampleRevision());
    auto upper = base;
    // The digest is compared as text, so letter case counts.
    upper.digest = std::string(64, 'A');
    EXPECT_NE(base, upper);
    auto mode = base;
    mode.permissions = 0600;
    EXPECT_NE(base, mode);
    auto owner = base;
    owner.userID = 0;
    EXPECT_NE(base, owner);
    auto group = base;
    group.groupID = 0;
    EXPECT_NE(base, group);
    auto size = base;
    size.size = 101;
    EXPECT_NE(base, size);
}

TEST(SFTPEditError, EachCaseCarriesItsTextAlsoThroughTheSFTPError)
{
    const std::vector<std::pair<SFTPEditError, std::string>> cases = {
        {SFTPEditError::operationInProgress, "正在處理另一項 SFTP 檔案操作，請稍後再開啟。"},
        {SFTPEditError::conflict, "遠端檔案已變更或不存在，請確認後再回存。本機副本已保留。"},
        {SFTPEditError::unsupportedMetadata,
         "無法保留此檔案的一般權限、擁有者或群組，或檔案含特殊權限。已停止回存並保留本機副本。"},
        {SFTPEditError::unstableFile, "檔案仍在變更、暫時不存在或已不是一般檔案，尚未回存。"},
        {SFTPEditError::differentConnection, "請連線到原主機與帳號，並確認連線設定及信任資料未變更後再恢復回存。"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errorDescription(error), text);
        // The wrapper has to keep which case it holds as well as the text shown for it.
        const SFTPError wrapped(error);
        EXPECT_TRUE(wrapped.is(error));
        EXPECT_EQ(wrapped.localizedDescription(), text);
    }
    // Two different edit errors must not match merely because both are edit errors.
    EXPECT_FALSE(SFTPError(SFTPEditError::conflict).is(SFTPEditError::unstableFile));
}
