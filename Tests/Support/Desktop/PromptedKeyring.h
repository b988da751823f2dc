#pragma once

// A private Secret Service for a whole test suite (SecretServiceSession::startForSuite: this process is
// pointed at it) whose unlock prompts go to the prompter stand-in (Tests/Data/keyring_prompter_standin.py):
// it holds every prompt until the test answers it with the collection's password or dismisses it, and
// counts them. Make one in the suite's set-up and delete it in its tear-down. Header only: the support
// library is built without Qt's D-Bus module, which the test programs that use this link.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Support/ReportingChild.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "Support/TemporaryDirectory.h"

namespace TestSupport {

class PromptedKeyring {
public:
    // `connectionName` is this process's connection to the session's bus, for the stand-in's control calls.
    explicit PromptedKeyring(QString connectionName)
        : connectionName_(std::move(connectionName)), suite_(SecretServiceSession::startForSuite())
    {
        missingReason = suite_.missingReason;
        failure = suite_.failure;
        if (!suite_.session) return;
        prompter_ = std::make_unique<ReportingChild>();
        if (!prompter_->start({"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/keyring_prompter_standin.py",
                               suite_.session->busAddress()})
            || prompter_->firstLine != "ready") {
            failure = "the prompter stand-in did not start (python3-dbus, python3-gi, gir1.2-gcr-3)";
            return;
        }
        keychain = Kelvary::makeSecretServiceKeychainBackend();
    }

    ~PromptedKeyring()
    {
        QDBusConnection::disconnectFromBus(connectionName_);
        keychain.reset();
        prompter_.reset();
        suite_.session.reset();
        SecretServiceSession::clearEnvironment();
    }
    PromptedKeyring(const PromptedKeyring&) = delete;
    PromptedKeyring& operator=(const PromptedKeyring&) = delete;

    // Why the suite cannot run here, or why it failed to start: at most one is set.
    std::optional<std::string> missingReason;
    std::optional<std::string> failure;
    // The session's keyring, once all is running.
    std::shared_ptr<Kelvary::KeychainBackend> keychain;

    // Calls `method` of the stand-in's control interface (HeldPrompts, PromptsShown, Answer, Dismiss), with
    // `argument` unless it is null; the number it answers (0 for none), or -1 after a failed call, which
    // fails the test.
    int control(const char* method, const QString& argument = {}) const
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(suite_.session->busAddress()),
                                                            connectionName_);
        QDBusMessage message = QDBusMessage::createMethodCall("tw.local.Test.Prompter", "/", "tw.local.Test.Prompter",
                                                              QString::fromLatin1(method));
        if (!argument.isNull()) message << argument;
        const QDBusMessage reply = bus.call(message);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << method << ": " << reply.errorMessage().toStdString();
            return -1;
        }
        return reply.arguments().isEmpty() ? 0 : reply.arguments().front().toInt();
    }
    // Answers the prompt held first with the collection's password.
    int answerWithPassword() const
    {
        return control("Answer", QString::fromLatin1(SecretServiceSession::keyringPassword));
    }
    // Locks the login collection, as locking the screen would; whether the Secret Service did.
    static bool lockCollection()
    {
        const auto locked = runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                        "array:objpath:/org/freedesktop/secrets/collection/login"});
        return locked.status == 0;
    }

private:
    QString connectionName_;
    SecretServiceSession::ForSuite suite_;
    std::unique_ptr<ReportingChild> prompter_;
};

} // namespace TestSupport
