#pragma once

// The rows of the quick-action palette and the search that filters and orders them for a query. A row is a
// plain value; what choosing it does is its destination, which the main window carries out. The search is a
// pure function of the rows and the typed text.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/QuickActions/QuickSSHRequest.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

enum class QuickActionOperation {
    hosts,
    sftp,
    terminal,
    serial,
    knownHosts,
    logs,
    snippets,
};

inline constexpr std::array<QuickActionOperation, 7> allQuickActionOperations = {
    QuickActionOperation::hosts,      QuickActionOperation::sftp, QuickActionOperation::terminal,
    QuickActionOperation::serial,     QuickActionOperation::knownHosts, QuickActionOperation::logs,
    QuickActionOperation::snippets,
};

std::string rawValue(QuickActionOperation operation);
std::optional<QuickActionOperation> quickActionOperationFromRawValue(std::string_view raw);

// What choosing a row does: switch to an open session, connect to a saved host, connect once to a typed
// endpoint without saving it, or run an application operation.
struct QuickActionDestination {
    struct Session {
        UUID sessionID;
        friend bool operator==(const Session&, const Session&) = default;
    };
    struct Host {
        UUID hostID;
        friend bool operator==(const Host&, const Host&) = default;
    };
    struct TemporarySSH {
        QuickSSHRequest request;
        friend bool operator==(const TemporarySSH&, const TemporarySSH&) = default;
    };
    struct Operation {
        QuickActionOperation operation;
        friend bool operator==(const Operation&, const Operation&) = default;
    };

    std::variant<Session, Host, TemporarySSH, Operation> value;

    static QuickActionDestination session(UUID id) { return {Session{id}}; }
    static QuickActionDestination host(UUID id) { return {Host{id}}; }
    static QuickActionDestination temporarySSH(QuickSSHRequest request) { return {TemporarySSH{std::move(request)}}; }
    static QuickActionDestination operation(QuickActionOperation operation) { return {Operation{operation}}; }

    friend bool operator==(const QuickActionDestination&, const QuickActionDestination&) = default;
};

struct QuickActionItem {
    // Results are grouped in this order.
    enum class Section {
        sessions = 0,
        hosts = 1,
        temporary = 2,
        operations = 3,
    };

    QuickActionDestination id;
    Section section = Section::operations;
    std::string title;
    std::string detail;
    // A short action word; not searched.
    std::string hint;
    // A symbol name of the original icon set; the views map it to an icon. Not searched.
    std::string symbol;
    std::string keywords;
    std::optional<UUID> hostID;
    // Compared with a typed connection text.
    std::optional<QuickSSHRequest> endpoint;
    std::optional<HostPlatform> platform;

    // The seven application operations, built anew on every call.
    static std::vector<QuickActionItem> operations();
    // The row that connects once to a typed endpoint.
    static QuickActionItem temporary(const QuickSSHRequest& request);

    friend bool operator==(const QuickActionItem&, const QuickActionItem&) = default;
};

std::optional<QuickActionItem::Section> quickActionSectionFromRawValue(int raw);

namespace QuickActionSearch {

// The rows to show for `query`, as typed (untrimmed), in the order to show them.
std::vector<QuickActionItem> results(const std::vector<QuickActionItem>& items, std::string_view query);

} // namespace QuickActionSearch

} // namespace Kelvary

template <>
struct std::hash<Kelvary::QuickActionDestination> {
    std::size_t operator()(const Kelvary::QuickActionDestination& value) const noexcept;
};
