/*
 * Asks whether the person at the computer is its owner, in two independent ways that end in the
 * same DeviceOwnerCheckOutcome. PolkitAuthority sends CheckAuthorization over D-Bus and leaves the
 * prompt to polkit's agent; the answer arrives through a pending-call watcher. PamPasswordCheck
 * takes a password the caller already has, runs it through PAM and clears it; checkAsync does this
 * on a pool thread and posts the result to the application's thread. Both count an unrecognised
 * failure as denied, so only an explicit success becomes authorized.
 */
#include "Kelvary/Platform/Desktop/DeviceOwnerAuthentication.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QThreadPool>
#include <QVariantMap>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "Kelvary/Platform/Processes/UserAccount.h"

namespace {

struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

struct PolkitAuthorizationResult {
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
};

// Field order is the wire format: this writes (sa{sv}), the subject type polkit expects, and the
// reader below must take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject)
{
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result)
{
    argument.beginStructure();
    argument << result.isAuthorized << result.isChallenge << result.details;
    argument.endStructure();
    return argument;
}

// Reads polkit's (bba{ss}) in its fixed order. Swapping the two booleans would still match the
// signature and turn a challenge into an authorization.
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result)
{
    argument.beginStructure();
    argument >> result.isAuthorized >> result.isChallenge >> result.details;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PolkitSubject)
Q_DECLARE_METATYPE(PolkitAuthorizationResult)

namespace Kelvary {

namespace {

const QString polkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString polkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString polkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr quint32 allowUserInteraction = 1;

void registerPolkitTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitAuthorizationResult>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    (void)registered;
}

// An error is sorted by its name first, because it carries no result to look at. A reply of false,
// false with polkit.dismissed set to true gives cancelled; the same reply without that detail
// gives denied.
DeviceOwnerCheckOutcome outcomeOf(const QDBusPendingReply<PolkitAuthorizationResult>& reply)
{
    if (reply.isError()) {
        const QString name = reply.error().name();
        if (name == QLatin1String("org.freedesktop.PolicyKit1.Error.Cancelled")) return DeviceOwnerCheckOutcome::cancelled;
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
            || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
            || name == QLatin1String("org.freedesktop.DBus.Error.NoServer")
            || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
            || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
            return DeviceOwnerCheckOutcome::unavailable;
        return DeviceOwnerCheckOutcome::denied;
    }
    const PolkitAuthorizationResult result = reply.value();
    if (result.isAuthorized) return DeviceOwnerCheckOutcome::authorized;
    // An interactive check that comes back as a challenge found no agent to ask the user.
    if (result.isChallenge) return DeviceOwnerCheckOutcome::noAgent;
    if (result.details.value(QStringLiteral("polkit.dismissed")) == QLatin1String("true"))
        return DeviceOwnerCheckOutcome::cancelled;
    return DeviceOwnerCheckOutcome::denied;
}

} // namespace

PolkitAuthority::PolkitAuthority(const QDBusConnection& bus, QString actionID, QObject* parent)
    : QObject(parent), bus_(std::make_unique<QDBusConnection>(bus)), actionID_(std::move(actionID))
{
    // Must precede the first check, which can't marshal the subject otherwise.
    registerPolkitTypes();
}

PolkitAuthority::~PolkitAuthority() = default;

std::shared_ptr<PolkitAuthority> PolkitAuthority::onSystemBus()
{
    return std::make_shared<PolkitAuthority>(QDBusConnection::systemBus());
}

bool PolkitAuthority::isReachable() const
{
    return bus_->isConnected();
}

// The reply runs from the event loop, and not at all if this object is destroyed first, since the
// watcher is its child. To end this check early, cancel has to be given the same cancellationID.
void PolkitAuthority::check(const QString& cancellationID, std::function<void(DeviceOwnerCheckOutcome)> reply)
{
    // The caller is named by its unique bus name, which polkit resolves itself; a process identifier could
    // be reused by another program before polkit looks at it.
    PolkitSubject subject{QStringLiteral("system-bus-name"), {{QStringLiteral("name"), bus_->baseService()}}};
    QDBusMessage message = QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                                          QStringLiteral("CheckAuthorization"));
    // The flag lets polkit prompt the user; without it a check that needs a password would come
    // back as a challenge.
    message << QVariant::fromValue(subject) << actionID_ << QVariant::fromValue(QMap<QString, QString>())
            << allowUserInteraction << cancellationID;
    // The owner may take as long as they like to answer the prompt.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(message, std::numeric_limits<int>::max()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [reply = std::move(reply)](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        reply(outcomeOf(QDBusPendingReply<PolkitAuthorizationResult>(*call)));
    });
}

// No answer is awaited here: the pending check itself ends with the Cancelled error, which
// outcomeOf maps to cancelled.
void PolkitAuthority::cancel(const QString& cancellationID)
{
    QDBusMessage message = QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                                          QStringLiteral("CancelCheckAuthorization"));
    message << cancellationID;
    bus_->asyncCall(message);
}

// MARK: PAM

namespace {

// Borrowed pointers to the password and user name held in check; both must outlive the PAM calls,
// during which converse reads them.
struct Conversation {
    const SecretBytes* password = nullptr;
    const std::string* user = nullptr;
};

// PAM releases replies with free, so they must come from the malloc family. The extra zeroed byte
// ends the string: 8 characters take 9 bytes.
char* duplicate(const char* text, std::size_t length)
{
    auto* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}

void freeResponses(pam_response* responses, int count)
{
    for (int index = 0; index < count; ++index) {
        if (responses[index].resp == nullptr) continue;
        // Wiped before it is freed, as it may be a copy of the password. strlen covers it whole
        // because check refuses passwords with a NUL byte.
        secureZero(responses[index].resp, std::strlen(responses[index].resp));
        std::free(responses[index].resp);
    }
    std::free(responses);
}

// Called back by PAM while check is inside one of its calls. One response per message goes back in
// the same order, and on PAM_SUCCESS PAM owns the array; on failure it is freed here and
// *responses stays untouched.
int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    if (count <= 0 || messages == nullptr || responses == nullptr) return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (answers == nullptr) return PAM_BUF_ERR;
    for (int index = 0; index < count; ++index) {
        switch (messages[index]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            const SecretBytes& password = *conversation->password;
            answers[index].resp = duplicate(reinterpret_cast<const char*>(password.data()), password.size());
            break;
        }
        case PAM_PROMPT_ECHO_ON:
            answers[index].resp = duplicate(conversation->user->c_str(), conversation->user->size());
            break;
        case PAM_TEXT_INFO:
        case PAM_ERROR_MSG:
            // Such a message needs no answer, so its resp stays null. Continuing the loop skips
            // the null test below, which would take that for a failed allocation.
            continue;
        default:
            freeResponses(answers, count);
            return PAM_CONV_ERR;
        }
        if (answers[index].resp == nullptr) {
            freeResponses(answers, count);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// unavailable is for PAM failing to work, denied for PAM saying no: PAM_AUTH_ERR and
// PAM_ACCT_EXPIRED both reach the default.
DeviceOwnerCheckOutcome outcomeOfPam(int status)
{
    switch (status) {
    case PAM_SUCCESS: return DeviceOwnerCheckOutcome::authorized;
    case PAM_ABORT:
    case PAM_AUTHINFO_UNAVAIL:
    case PAM_SYSTEM_ERR:
    case PAM_BUF_ERR:
    case PAM_SERVICE_ERR:
        return DeviceOwnerCheckOutcome::unavailable;
    default: return DeviceOwnerCheckOutcome::denied;
    }
}

} // namespace

PamPasswordCheck::PamPasswordCheck(std::string service) : service_(std::move(service)) {}

std::string PamPasswordCheck::currentUserName()
{
    return UserAccount::loginName();
}

DeviceOwnerCheckOutcome PamPasswordCheck::check(SecretBytes& password) const
{
    // Clears the caller's password on every way out, but not before PAM is done, since converse
    // reads the same bytes.
    struct Clearer {
        SecretBytes& bytes;
        ~Clearer() { bytes.clear(); }
    } clearer{password};

    const std::string user = currentUserName();
    if (user.empty()) return DeviceOwnerCheckOutcome::unavailable;
    // An empty password never authenticates, and one with a NUL byte cannot travel through PAM unchanged.
    if (password.empty() || std::memchr(password.data(), 0, password.size()) != nullptr)
        return DeviceOwnerCheckOutcome::denied;

    Conversation conversation{&password, &user};
    const pam_conv handler{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int status = ::pam_start(service_.c_str(), user.c_str(), &handler, &handle);
    if (status != PAM_SUCCESS) {
        if (handle != nullptr) ::pam_end(handle, status);
        return DeviceOwnerCheckOutcome::unavailable;
    }
    status = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: an expired account turns the status into a refusal here. The
    // flag in both calls asks PAM to refuse accounts that have no password.
    if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    ::pam_end(handle, status);
    return outcomeOfPam(status);
}

void PamPasswordCheck::checkAsync(QObject* context, SecretBytes password,
                                  std::function<void(DeviceOwnerCheckOutcome)> reply) const
{
    // The pool's task is a std::function, which must be copyable; through the shared pointer its
    // copies refer to one secret, which check clears.
    auto secret = std::make_shared<SecretBytes>(std::move(password));
    QPointer<QObject> guard(context);
    // A copy, so the task doesn't depend on this object still existing.
    PamPasswordCheck checker(service_);
    QThreadPool::globalInstance()->start([checker, secret, guard, reply = std::move(reply)]() mutable {
        const DeviceOwnerCheckOutcome outcome = checker.check(*secret);
        // Handed to the application object, which outlives every requester; the guard is read on its thread.
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(application, [guard, reply = std::move(reply), outcome] {
            if (guard) reply(outcome);
        }, Qt::QueuedConnection);
    });
}

} // namespace Kelvary
