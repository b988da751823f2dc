#pragma once

// A saved command of the snippet library: its title, the command, an optional category and note. Two rules
// decide what one may hold: `validated()` for storing and syncing, and the stricter `canInsert` for typing
// the command into a terminal pane (one line, nothing invisible). Also the schema-1 layout of the snippets
// file, which is still read, and the errors of the snippet store and of insertion.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kelvary {

enum class CommandSnippetError {
    invalidContent,
    limit,
    storageLimit,
    unreadable,
    unsupportedVersion,
    unsafeInput,
    unavailableTarget,
};

// The text shown to the user unchanged.
std::string errorDescription(CommandSnippetError error);

struct CommandSnippet {
    static constexpr std::size_t maximumTitleCharacters = 80;
    static constexpr std::size_t maximumCategoryCharacters = 40;
    static constexpr std::size_t maximumNoteCharacters = 1000;
    static constexpr std::size_t maximumCommandBytes = 16384;

    UUID id = UUID::random();
    std::string title;
    std::string command;
    std::string category;
    std::string note;

    // A copy with the title and category trimmed, or `invalidContent` when a field breaks its limit. The
    // command and the note are kept exactly as given.
    Result<CommandSnippet, CommandSnippetError> validated() const;

    // Whether the command may be typed into a terminal unchanged: not empty, at most 16384 bytes, and no
    // control, format or line-breaking scalar (so it can never carry Enter or Ctrl-C into the pane).
    bool canInsert() const;

    // Texts compare by canonical equivalence.
    friend bool operator==(const CommandSnippet& lhs, const CommandSnippet& rhs);
};

// The schema-1 layout of "Command Snippets/snippets.json": the whole library as one flat list. Only read by
// the store, which writes schema 2; refusing other versions is the store's decision, not the decoder's.
struct CommandSnippetDocument {
    std::int64_t schemaVersion = 1;
    std::vector<CommandSnippet> snippets;

    friend bool operator==(const CommandSnippetDocument&, const CommandSnippetDocument&) = default;
};

// Every member is required and of its JSON type; members the layout does not name are ignored. Decoding does
// not validate: the readers apply `validated()` themselves.
nlohmann::json encodeJSON(const CommandSnippet& snippet);
Result<CommandSnippet, DecodingError> decodeCommandSnippet(const nlohmann::json& value);
nlohmann::json encodeJSON(const CommandSnippetDocument& document);
Result<CommandSnippetDocument, DecodingError> decodeCommandSnippetDocument(const nlohmann::json& value);

} // namespace Kelvary
