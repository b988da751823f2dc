/*
 * Takes the choice of a host through its checks to a connect or a switch. A host with a login name
 * goes straight on; one without waits for the prompt's answer, which is carried out only after the
 * prompt has closed. Both paths, and a confirmed switch, meet in one final step that repeats the
 * checks against the current host list and connection. The prompt, the question and the notice are
 * the state that blocks another opening, and each change of them is signalled.
 */
#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningController.h"

#include <algorithm>

namespace Kelvary {

namespace {

// The pointer leads into `hosts` and holds only while that list is unchanged; null means the host
// is gone.
const HostProfile* lookUp(const std::vector<HostProfile>& hosts, const UUID& id)
{
    const auto found = std::find_if(hosts.begin(), hosts.end(), [&](const HostProfile& host) { return host.id == id; });
    return found == hosts.end() ? nullptr : &*found;
}

// Only the fields that make a connection count; a new name, group or notes leave a host unchanged.
bool sameConnection(const HostProfile& lhs, const HostProfile& rhs, const std::string& lhsUsername,
                    const std::string& rhsUsername)
{
    return SFTPConnectionTarget::make(lhs, lhsUsername) == SFTPConnectionTarget::make(rhs, rhsUsername);
}

} // namespace

SFTPHostOpeningController::SFTPHostOpeningController(QObject* parent) : QObject(parent) {}

// Like the two setters below, it signals only a real change, so a view that writes back the value
// it was just told causes no further signal.
void SFTPHostOpeningController::setUsernameHost(std::optional<HostProfile> host)
{
    if (usernameHost_ == host) return;
    usernameHost_ = std::move(host);
    emit usernameHostChanged();
}

void SFTPHostOpeningController::setSwitchConfirmation(std::optional<SwitchConfirmation> confirmation)
{
    if (switchConfirmation_ == confirmation) return;
    switchConfirmation_ = std::move(confirmation);
    emit switchConfirmationChanged();
}

void SFTPHostOpeningController::setNotice(std::optional<std::string> notice)
{
    if (notice_ == notice) return;
    notice_ = std::move(notice);
    emit noticeChanged();
}

void SFTPHostOpeningController::begin(const HostProfile& host, const std::vector<HostProfile>& hosts,
                                      SFTPHostOpeningConnection& connection, const Show& show)
{
    // One opening at a time: what is showing must be answered first.
    if (usernameHost_ || switchConfirmation_ || notice_) return;
    const HostProfile* current = lookUp(hosts, host.id);
    if (current == nullptr) {
        setNotice(hostMissingNotice);
        return;
    }
    // Each side brings its own login name here, so a name edited since the user picked the host
    // also counts as a change.
    if (!sameConnection(*current, host, current->username, host.username)) {
        setNotice(hostChangedNotice);
        return;
    }
    if (!current->username.empty()) {
        open(Request{UUID::random(), *current, current->username}, hosts, connection, false, show);
        return;
    }
    // An answer left from an earlier prompt must not be carried out when this one closes.
    submittedUsername_.reset();
    setUsernameHost(*current);
}

// Accepting only stores the request; nothing is opened until the prompt reports that it has
// closed. A second accepted answer replaces the first, and a refused one leaves the first in
// place.
std::optional<HostValidationError> SFTPHostOpeningController::submitUsername(std::string_view username)
{
    if (!usernameHost_) return std::nullopt;
    auto checked = HostProfile::validatedUsername(username);
    if (!checked.ok()) return checked.error();
    submittedUsername_ = Request{UUID::random(), *usernameHost_, std::move(checked.value())};
    return std::nullopt;
}

void SFTPHostOpeningController::usernameDismissed(const std::vector<HostProfile>& hosts,
                                                  SFTPHostOpeningConnection& connection, const Show& show)
{
    setUsernameHost(std::nullopt);
    std::optional<Request> request = std::move(submittedUsername_);
    // Moving from an optional leaves it engaged, so it is emptied here, before opening, and one
    // answer is carried out once at most.
    submittedUsername_.reset();
    if (request) open(*request, hosts, connection, false, show);
}

void SFTPHostOpeningController::confirmSwitch(const std::vector<HostProfile>& hosts,
                                              SFTPHostOpeningConnection& connection, const Show& show)
{
    if (!switchConfirmation_) return;
    // The moved-from confirmation still counts as set, so clearing it next is a change and is
    // signalled. It is cleared before the outcome is known, so the question is gone when a notice
    // or the browser appears.
    const SwitchConfirmation confirmation = std::move(*switchConfirmation_);
    setSwitchConfirmation(std::nullopt);
    const SFTPConnectionSnapshot snapshot = connection.openingSnapshot();
    // The consent was given for one connection instance; a reconnect, a drop or a switch since voids it.
    if (snapshot.generation == confirmation.previousGeneration && snapshot.target == confirmation.previousTarget) {
        open(confirmation.request, hosts, connection, true, show);
    } else {
        setNotice(connectionChangedNotice);
    }
}

// Refuses with a notice, asks for consent, or acts, in that order. `confirmed` skips only the
// question; a confirmed request can still be refused because the host changed or the browser is
// busy.
void SFTPHostOpeningController::open(const Request& request, const std::vector<HostProfile>& hosts,
                                     SFTPHostOpeningConnection& connection, bool confirmed, const Show& show)
{
    // Looked up again: the host may have been deleted or edited while the prompt or the question showed.
    const HostProfile* found = lookUp(hosts, request.host.id);
    if (found == nullptr) {
        setNotice(hostMissingNotice);
        return;
    }
    const HostProfile current = *found;
    // The requested name stands on both sides, so only the host's own fields are compared. A host
    // saved without a name and opened as "root" would otherwise differ from itself, as "" against
    // "root".
    if (!sameConnection(current, request.host, request.username, request.username)) {
        setNotice(hostChangedNotice);
        return;
    }
    if (auto valid = current.validated(); !valid.ok()) {
        setNotice(valid.error().localizedDescription());
        return;
    }
    if (auto name = HostProfile::validatedUsername(request.username); !name.ok()) {
        setNotice(name.error().localizedDescription());
        return;
    }

    const SFTPConnectionSnapshot snapshot = connection.openingSnapshot();
    const SFTPConnectionTarget wanted = SFTPConnectionTarget::make(request.host, request.username);
    if (snapshot.target && *snapshot.target == wanted) {
        // Already open or opening: nothing to ask, even while busy.
        if (show) show();
        return;
    }
    // Checked before the question, so the user is not asked to agree to a switch that would then
    // be refused.
    if (snapshot.isBusy && !connection.canRequestSwitchWhileBusy()) {
        setNotice(busyNotice);
        return;
    }
    if (snapshot.target && !confirmed) {
        // The generation and target recorded here are what the confirmation is compared with
        // later; the request is kept whole, to be checked again then.
        setSwitchConfirmation(SwitchConfirmation{request, snapshot.generation, snapshot.target, snapshot.description});
        return;
    }
    // Connecting is allowed only while nothing is open or opening, which an empty target stands
    // for here; otherwise the switch ends the old connection first.
    if (!snapshot.target)
        connection.connect(current, request.username);
    else
        connection.requestSwitch(current, request.username);
    if (show) show();
}

} // namespace Kelvary
