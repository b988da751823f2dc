// Test labels: sync
#include <gtest/gtest.h>

#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"

#include <string>

using namespace Kelvary;

namespace {

// Checks which audit records the sync codec admits, and the fixed values and messages it exposes.
// This function builds a record that passes validation as it stands; the table then changes one
// field at a time and states whether the result is still admitted. Cases that sit just inside and
// just outside a limit are paired.
ConnectionAuditRecord finalizedRecord()
{
    ConnectionAuditRecord record;
    record.id = UUID::random();
    record.sessionID = UUID::random();
    record.hostID = UUID::random();
    record.hostName = "db";
    record.hostname = "db.example.net";
    record.port = 22;
    record.username = "deploy";
    record.connectionProtocol = "ssh";
    record.sourceDeviceID = UUID::random();
    record.sourceDeviceName = "工作站";
    record.startedAt = Date::fromMillisecondsSince1970(1714566896123);
    record.status = ConnectionAuditStatus::interrupted;
    return record;
}

// n user-perceived characters, each of several bytes and scalars ("é" as e + combining acute).
std::string characters(std::size_t count)
{
    // Each character takes three bytes and two code points, so 128 of them are 384 bytes and 256
    // code points. A limit counted in either of those units would refuse the 128-character case.
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += "e\xCC\x81";
    return text;
}

} // namespace

TEST(ConnectionAuditSyncCodec, AdmitsOnlyFinalizedRecordsOfAKnownDevice)
{
    // Every call starts from a new valid record, so a change made for one case cannot leak into
    // another.
    const auto with = [](auto change) {
        ConnectionAuditRecord record = finalizedRecord();
        change(record);
        return record;
    };
    // The device name is measured without its surrounding blanks: 128 characters between a space
    // and a line break pass. The ideographic space U+3000 is a blank as well, so a name made of
    // blanks counts as empty. The protocol comparison is case-sensitive, and ports run from 1 to
    // 65535 inclusive.
    const struct {
        const char* what;
        ConnectionAuditRecord record;
        bool admitted;
    } cases[] = {
        {"interrupted, port 22", finalizedRecord(), true},
        {"completed", with([](auto& r) { r.status = ConnectionAuditStatus::completed; }), true},
        {"failed", with([](auto& r) { r.status = ConnectionAuditStatus::failed; }), true},
        {"cancelled", with([](auto& r) { r.status = ConnectionAuditStatus::cancelled; }), true},
        {"connecting", with([](auto& r) { r.status = ConnectionAuditStatus::connecting; }), false},
        {"connected", with([](auto& r) { r.status = ConnectionAuditStatus::connected; }), false},
        {"128 characters", with([](auto& r) { r.sourceDeviceName = characters(128); }), true},
        {"129 characters", with([](auto& r) { r.sourceDeviceName = characters(129); }), false},
        {"128 characters between spaces and a line break",
         with([](auto& r) { r.sourceDeviceName = " " + characters(128) + "\n"; }), true},
        {"spaces only", with([](auto& r) { r.sourceDeviceName = " \t\u3000"; }), false},
        {"no device name", with([](auto& r) { r.sourceDeviceName.reset(); }), false},
        {"no device id, a name", with([](auto& r) { r.sourceDeviceID.reset(); }), false},
        {"protocol SSH", with([](auto& r) { r.connectionProtocol = "SSH"; }), false},
        {"port 0", with([](auto& r) { r.port = 0; }), false},
        {"port 1", with([](auto& r) { r.port = 1; }), true},
        {"port 65535", with([](auto& r) { r.port = 65'535; }), true},
        {"port 65536", with([](auto& r) { r.port = 65'536; }), false},
    };
    for (const auto& entry : cases) {
        // The trace adds the case's name to a failure, which the shared expectations below would
        // not show.
        SCOPED_TRACE(entry.what);
        const auto result = ConnectionAuditSyncCodec::validate(entry.record);
        EXPECT_EQ(result.ok(), entry.admitted);
        if (!result.ok()) {
            EXPECT_EQ(result.error(), ConnectionAuditSyncCodecError::invalidRecord);
        }
    }
}

TEST(ConnectionAuditSyncCodec, FixedContextValuesAndTexts)
{
    EXPECT_EQ(ConnectionAuditSyncCodec::fixedDeviceID().uuidString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(ConnectionAuditSyncCodec::fixedModifiedAt(), Date::fromTimeIntervalSince1970(0));
    // The messages are compared word for word, so a change of wording has to be made here too.
    EXPECT_EQ(localizedDescription(ConnectionAuditSyncCodecError::invalidRecord),
              "只有已結束且包含來源裝置的連線紀錄可以同步。");
    EXPECT_EQ(localizedDescription(ConnectionAuditSyncCodecError::invalidPayload), "雲端連線紀錄格式不正確。");
}
