/*
 * Holds each panel activity as a struct with a `kind` tag beside the payload fields of its cases.
 * The static factories fill the fields their case uses and leave the others at their defaults; the
 * fields are public, so nothing else keeps tag and payload in step. Only `kind` tells which fields
 * carry meaning. Equality compares every field, even those the current case does not use, so a
 * stray leftover value makes two otherwise equal states differ.
 */
#pragma once

// What the manual host-and-group sync panel shows: the preview, the progress of filling an empty cloud, the
// summary of the baseline last saved, the progress of a manual upload and of a verified download. Plain
// values compared by case and payload, so that observers can tell a change.

#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary {

struct MetadataSyncPreviewState {
    enum class Kind { ready, failed, idle, loading };

    Kind kind = Kind::idle;
    // For `ready`.
    std::optional<MetadataSyncPreview> preview;
    // For `failed`: shown unchanged.
    std::string message;

    // The braces fill the fields by position, so reordering the declarations above changes what
    // each factory sets.
    static MetadataSyncPreviewState ready(MetadataSyncPreview preview) { return {Kind::ready, std::move(preview), {}}; }
    static MetadataSyncPreviewState failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
    static MetadataSyncPreviewState idle() { return {}; }
    static MetadataSyncPreviewState loading() { return {Kind::loading, std::nullopt, {}}; }

    // Takes in the whole preview with its `generatedAt`, so a new preview with the same items but
    // another time still counts as a change.
    friend bool operator==(const MetadataSyncPreviewState&, const MetadataSyncPreviewState&) = default;
};

struct MetadataSyncInitializationState {
    enum class Kind { uploading, completed, failed, idle };

    Kind kind = Kind::idle;
    // `uploading`: records created so far of `total`; `completed`: records uploaded.
    std::int64_t completed = 0;
    // Meaningful only while uploading: `finished(12)` gives `completed` 12 and `total` 0, so no
    // fraction can be computed from a completed state.
    std::int64_t total = 0;
    std::string message;

    static MetadataSyncInitializationState uploading(std::int64_t completed, std::int64_t total)
    {
        return {Kind::uploading, completed, total, {}};
    }
    // Not called `completed`, since a static function cannot share its name with the field.
    static MetadataSyncInitializationState finished(std::int64_t uploaded) { return {Kind::completed, uploaded, 0, {}}; }
    static MetadataSyncInitializationState failed(std::string message) { return {Kind::failed, 0, 0, std::move(message)}; }
    static MetadataSyncInitializationState idle() { return {}; }

    friend bool operator==(const MetadataSyncInitializationState&, const MetadataSyncInitializationState&) = default;
};

struct MetadataSyncBaselineState {
    enum class Kind { ready, failed, idle };

    Kind kind = Kind::idle;
    // Present only when built by `ready`; a baseline without entries still has a summary, with a
    // record count of 0.
    std::optional<MetadataSyncBaselineSummary> summary;
    std::string message;

    static MetadataSyncBaselineState ready(MetadataSyncBaselineSummary summary) { return {Kind::ready, summary, {}}; }
    static MetadataSyncBaselineState failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
    static MetadataSyncBaselineState idle() { return {}; }

    friend bool operator==(const MetadataSyncBaselineState&, const MetadataSyncBaselineState&) = default;
};

struct MetadataManualSyncExecutionState {
    enum class Kind { syncing, completed, failed, idle };

    Kind kind = Kind::idle;
    // `syncing`: records done so far of `total`; `completed`: the uploads and the repairs.
    std::int64_t completed = 0;
    // Back to 0 once completed: `finished(3, 1)` sets `uploaded` 3 and `repaired` 1 and leaves
    // this and `completed` at 0.
    std::int64_t total = 0;
    std::int64_t uploaded = 0;
    std::int64_t repaired = 0;
    std::string message;

    static MetadataManualSyncExecutionState syncing(std::int64_t completed, std::int64_t total)
    {
        return {Kind::syncing, completed, total, 0, 0, {}};
    }
    static MetadataManualSyncExecutionState finished(std::int64_t uploaded, std::int64_t repaired)
    {
        return {Kind::completed, 0, 0, uploaded, repaired, {}};
    }
    static MetadataManualSyncExecutionState failed(std::string message) { return {Kind::failed, 0, 0, 0, 0, std::move(message)}; }
    static MetadataManualSyncExecutionState idle() { return {}; }

    friend bool operator==(const MetadataManualSyncExecutionState&, const MetadataManualSyncExecutionState&) = default;
};

struct MetadataManualDownloadState {
    enum class Kind { completed, failed, idle, downloading };

    Kind kind = Kind::idle;
    // Set by `finished` only; it stays 0 while downloading, so that case shows no progress.
    std::int64_t downloaded = 0;
    std::string message;

    static MetadataManualDownloadState finished(std::int64_t downloaded) { return {Kind::completed, downloaded, {}}; }
    static MetadataManualDownloadState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    static MetadataManualDownloadState idle() { return {}; }
    static MetadataManualDownloadState downloading() { return {Kind::downloading, 0, {}}; }

    friend bool operator==(const MetadataManualDownloadState&, const MetadataManualDownloadState&) = default;
};

} // namespace Kelvary
