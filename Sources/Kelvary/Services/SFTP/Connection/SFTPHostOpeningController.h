#pragma once

// Stands between "open this host in SFTP" and the SFTP browser: it makes sure the host still exists and was
// not edited since the user picked it, asks for a login name when the host has none, refuses while the
// browser is busy and cannot take a switch, asks before another host's connection is replaced, and only
// then tells the browser to connect or to switch and brings it to the front. Every refusal becomes a short
// notice. It never talks to the server; its three published values are shown by the main window's host
// opening presentation. One per main window; GUI thread only.

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Hosts/HostValidationError.h"
#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningConnection.h"

namespace Kelvary {

class SFTPHostOpeningController : public QObject {
    Q_OBJECT

public:
    struct Request {
        UUID id = UUID::random();
        // As found in the host list when the request was made.
        HostProfile host;
        std::string username;
        friend bool operator==(const Request&, const Request&) = default;
    };

    // A request waiting for the user's consent to replace the connection named here; the consent holds only
    // for that connection instance.
    struct SwitchConfirmation {
        Request request;
        UUID previousGeneration;
        std::optional<SFTPConnectionTarget> previousTarget;
        std::string previousDescription;
        friend bool operator==(const SwitchConfirmation&, const SwitchConfirmation&) = default;
    };

    // Brings the SFTP browser to the front; called at most once per operation, synchronously.
    using Show = std::function<void()>;

    static constexpr const char* hostMissingNotice = "這台主機已不存在，請重新選擇。";
    static constexpr const char* hostChangedNotice = "主機連線設定已變更，請重新選擇。";
    static constexpr const char* busyNotice = "SFTP 仍有傳輸或檔案操作尚未完成。請先完成目前操作，再開啟其他主機。";
    static constexpr const char* connectionChangedNotice = "目前 SFTP 連線已變更，請重新選擇要開啟的主機。";

    explicit SFTPHostOpeningController(QObject* parent = nullptr);

    // While set, the login-name prompt is shown for this host.
    const std::optional<HostProfile>& usernameHost() const { return usernameHost_; }
    void setUsernameHost(std::optional<HostProfile> host);
    // While set, the switch question is shown; declining clears it.
    const std::optional<SwitchConfirmation>& switchConfirmation() const { return switchConfirmation_; }
    void setSwitchConfirmation(std::optional<SwitchConfirmation> confirmation);
    // While set, the refusal notice is shown; closing it clears it.
    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(std::optional<std::string> notice);
    // The request made from the prompt's answer, held until the prompt has closed.
    const std::optional<Request>& submittedUsername() const { return submittedUsername_; }

    // The user opens `host` (the copy they were shown) in SFTP; `hosts` is the host store's current list.
    // Ignored while the prompt, the question or a notice is showing.
    void begin(const HostProfile& host, const std::vector<HostProfile>& hosts, SFTPHostOpeningConnection& connection,
               const Show& show);
    // The prompt's answer: checked and kept, trimmed, until the prompt closes. A refused name changes nothing
    // and comes back as the error; nothing means accepted (or no prompt was showing).
    std::optional<HostValidationError> submitUsername(std::string_view username);
    // The prompt closed, for whatever reason: carries out the kept answer, if any.
    void usernameDismissed(const std::vector<HostProfile>& hosts, SFTPHostOpeningConnection& connection,
                           const Show& show);
    // The switch question's confirm button.
    void confirmSwitch(const std::vector<HostProfile>& hosts, SFTPHostOpeningConnection& connection,
                       const Show& show);

signals:
    void usernameHostChanged();
    void switchConfirmationChanged();
    void noticeChanged();

private:
    void open(const Request& request, const std::vector<HostProfile>& hosts, SFTPHostOpeningConnection& connection,
              bool confirmed, const Show& show);

    std::optional<HostProfile> usernameHost_;
    std::optional<SwitchConfirmation> switchConfirmation_;
    std::optional<std::string> notice_;
    std::optional<Request> submittedUsername_;
};

} // namespace Kelvary
