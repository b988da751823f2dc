#pragma once

// What the host and group sheet tests share: a real host store on a fresh application-support root, the
// real local secret vault over an in-memory keyring with the host passwords on it, light and dark palettes,
// screenshots next to the test executable, and waiting on a condition while the event loop turns.

#include "Support/Hosts/HostsTestRoot.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"

namespace UITest {

inline QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

inline QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1E, 0x1E, 0x1E);
    const QColor base(0x2A, 0x2A, 0x2A);
    const QColor foreground(0xEE, 0xEE, 0xEE);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, foreground);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ButtonText, foreground);
    palette.setColor(QPalette::Highlight, QColor(0x2F, 0x6F, 0xD6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0xEE, 0xEE, 0xEE, 0x99));
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x88, 0x88, 0x88));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x88, 0x88, 0x88));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x88, 0x88, 0x88));
    return palette;
}

inline void useLightPalette()
{
    QApplication::setPalette(QApplication::style()->standardPalette());
}

// Turns the event loop until `condition` holds, for at most a minute.
inline bool waitUntil(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 60000);
}

// Light and dark PNGs of `widget` (or of `target` when given) next to the test executable, named
// "<prefix>-<name>-light.png" and "...-dark.png".
inline void screenshots(QWidget& widget, const std::string& prefix, const std::string& name)
{
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        const QImage image = widget.grab().toImage();
        const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                        / (prefix + "-" + name + (dark ? "-dark" : "-light") + ".png");
        EXPECT_FALSE(image.isNull()) << path;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    }
    useLightPalette();
}

// The widget drawn at a device pixel ratio of its own, as it would be on a screen of that scale.
inline QImage renderAtScale(QWidget& widget, qreal scale)
{
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// Light and dark PNGs at scales 1 and 2: "<prefix>-<name>-light.png", "...-dark.png", "...-light@2x.png"
// and "...-dark@2x.png".
inline void screenshotsAtScales(QWidget& widget, const std::string& prefix, const std::string& name)
{
    screenshots(widget, prefix, name);
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        const QImage image = renderAtScale(widget, 2);
        const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                        / (prefix + "-" + name + (dark ? "-dark@2x" : "-light@2x") + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    }
    useLightPalette();
}

// Pixels clearly red: the error line is drawn in red on both appearances.
inline int redPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            count += colour.red() > 150 && colour.green() < 120 && colour.blue() < 120;
        }
    }
    return count;
}

// A host store on a root of its own for each test, with its passwords in the real vault. The vault's keyring
// is an in-memory one unless a suite brings a real one.
class HostSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostsTest::resetRoot();
        keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
        const std::shared_ptr<Kelvary::KeychainBackend> backend = keychainBackend();
        Kelvary::LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = backend;
        configuration.folder = HostsTest::rootFile(std::string(Kelvary::AppPaths::secretVaultFolderName));
        vault = std::make_unique<Kelvary::LocalSecretVaultStore>(std::move(configuration));
        passwords = std::make_unique<Kelvary::KeychainStore>(*vault, backend);
        hostPasswords = std::make_unique<Kelvary::KeychainHostPasswords>(*passwords);
        store = std::make_unique<Kelvary::HostStore>(*hostPasswords);
        ASSERT_FALSE(store->lastError()) << *store->lastError();
    }

    void TearDown() override
    {
        store.reset();
        Kelvary::AppPaths::releaseRoot();
        useLightPalette();
    }

    // The password saved for the host, or "<none>".
    std::string savedPassword(const Kelvary::UUID& host)
    {
        auto read = passwords->passwordData(host);
        if (!read) return "<error: " + read.error().description() + ">";
        return read->has_value() ? Kelvary::stringOf((*read)->view()) : "<none>";
    }

    // The keyring under the vault and the legacy password items.
    virtual std::shared_ptr<Kelvary::KeychainBackend> keychainBackend() { return keychain; }

    Kelvary::HostGroup makeGroup(const std::string& name, const std::optional<Kelvary::UUID>& parent = std::nullopt)
    {
        auto created = store->createGroup(name, parent);
        EXPECT_TRUE(created) << name;
        return created ? created.value() : Kelvary::HostGroup{};
    }

    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain;
    std::unique_ptr<Kelvary::LocalSecretVaultStore> vault;
    std::unique_ptr<Kelvary::KeychainStore> passwords;
    std::unique_ptr<Kelvary::KeychainHostPasswords> hostPasswords;
    std::unique_ptr<Kelvary::HostStore> store;
};

} // namespace UITest
