#pragma once

// One row of the SFTP transfer queue (an upload, a download, an edited file's upload or revision check, an
// editing or preview copy) with its state, progress and timing. The queue's owner changes the mutable fields
// on the main thread; the window draws copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Models/SFTP/Browser/SFTPTransferTiming.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

enum class SFTPTransferDirection {
    upload,   // a local item is copied to the server
    download, // a remote item is copied to the local disk
};

class SFTPTransferState {
public:
    enum class Kind {
        failed,         // with the error text
        needsAttention, // with the description of what the user should check
        waiting,
        transferring,
        cancelling,
        cancelled,
        completed,
    };

    // Waiting.
    SFTPTransferState() = default;

    static SFTPTransferState failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static SFTPTransferState needsAttention(std::string message) { return {Kind::needsAttention, std::move(message)}; }
    static SFTPTransferState waiting() { return {Kind::waiting, {}}; }
    static SFTPTransferState transferring() { return {Kind::transferring, {}}; }
    static SFTPTransferState cancelling() { return {Kind::cancelling, {}}; }
    static SFTPTransferState cancelled() { return {Kind::cancelled, {}}; }
    static SFTPTransferState completed() { return {Kind::completed, {}}; }

    Kind kind() const { return kind_; }
    // Empty for the cases without a message.
    const std::string& message() const { return message_; }

    // Waiting, transferring and cancelling: the owner takes progress, size and phase updates only then.
    bool isActive() const;
    bool isFinal() const { return !isActive(); }

    // "失敗：<message>", "待確認：<message>", "等待中", "傳輸中", "正在取消", "已取消", "完成".
    std::string title() const;

    friend bool operator==(const SFTPTransferState&, const SFTPTransferState&) = default;

private:
    SFTPTransferState(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::waiting;
    std::string message_;
};

// The steps of preparing an editing copy; the raw values are also the texts shown.
enum class SFTPPreparationPhase {
    download,     // "下載編輯副本"
    verification, // "核對遠端內容"
};

std::string rawValue(SFTPPreparationPhase phase);
std::optional<SFTPPreparationPhase> sftpPreparationPhaseFromRawValue(std::string_view raw);

class SFTPTransferItem {
public:
    SFTPTransferItem(UUID id, SFTPTransferDirection direction, std::string name)
        : id_(id), direction_(direction), name_(std::move(name))
    {
    }

    // The identity of the row and of its work.
    const UUID& id() const { return id_; }
    SFTPTransferDirection direction() const { return direction_; }
    // The transferred name, with a prefix the owner chooses for special kinds of work.
    const std::string& name() const { return name_; }

    std::uint64_t completedBytes = 0;
    // Absent while the owner has no size for the work (a folder is not counted in advance).
    std::optional<std::uint64_t> totalBytes;
    SFTPTransferState state;
    // Names the connection the work runs on.
    std::string targetDescription;
    std::string sourcePath;
    std::string destinationPath;
    // Present only while an editing copy is being prepared.
    std::optional<SFTPPreparationPhase> preparationPhase;
    SFTPTransferTiming timing;

    // "總大小未知", "正在完成", "處理中" or a percentage with one decimal such as "42.5%"; "100.0%" only
    // once the row is completed.
    std::string progressDescription() const;

    friend bool operator==(const SFTPTransferItem&, const SFTPTransferItem&) = default;

private:
    UUID id_;
    SFTPTransferDirection direction_;
    std::string name_;
};

} // namespace Kelvary
