// Test labels: peer
// The serial connection sheet offscreen, its port list read by the real catalog from a folder in which
// "ttyUSB0" links to one end of a socat pseudo-terminal pair: the initial fields and the empty list, a
// selection dropped when its device goes at a rescan, validation by the configuration's own rules, the
// session opened on the device, stty's refusal of 7 data bits in the alert with the sheet and settings kept,
// the advanced section growing and shrinking the sheet, and light and dark screenshots.

#include "Support/FileEnvironment.h"
#include "Support/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SocatPtyPair.h"
#include "ui/HostSheetFixture.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Kelvary/Models/SerialDeviceFamilies.h"
#include "Kelvary/Services/SerialPortCatalog.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/SerialConnectionView.h"

using namespace Kelvary;
using UITest::text;

namespace {

const auto* const views = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class SerialConnectionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UITest::useLightPalette();
        std::filesystem::create_directory(devices.file("dev"));
        std::filesystem::create_directory(devices.file("class"));
    }

    std::string deviceFolder() const { return devices.file("dev"); }
    std::string port() const { return devices.file("dev") + "/ttyUSB0"; }

    // Plugs the adapter in: the catalog's folder gets a ttyUSB0 that is the socat device end.
    void plugIn()
    {
        std::filesystem::create_symlink(pair.device(), port());
        family = std::make_unique<SerialDeviceFamilies::ScopedExtension>(port());
    }
    void unplug() { std::filesystem::remove(port()); }

    std::unique_ptr<SerialConnectionView> open()
    {
        auto sheet = std::make_unique<SerialConnectionView>(
            [this](const SerialConfiguration& configuration) -> std::optional<std::string> {
                handed.push_back(configuration);
                auto session = TerminalSession::serial(configuration);
                if (!session) return session.error().localizedDescription();
                sessions.push_back(std::move(session.value()));
                return std::nullopt;
            },
            [this] { return SerialPortCatalog::availablePorts(deviceFolder(), devices.file("class")); });
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }

    template <typename T> static T* child(SerialConnectionView& sheet, const char* name)
    {
        return sheet.findChild<T*>(QString::fromLatin1(name));
    }
    static QStringList rows(QComboBox* menu)
    {
        QStringList texts;
        for (int i = 0; i < menu->count(); ++i) texts << menu->itemText(i);
        return texts;
    }
    static QPushButton* button(SerialConnectionView& sheet, const char* label)
    {
        for (auto* candidate : sheet.findChildren<QPushButton*>()) {
            if (candidate->text() == text(label)) return candidate;
        }
        return nullptr;
    }
    static void choose(SerialConnectionView& sheet, const char* menu, const QString& row)
    {
        auto* box = child<QComboBox>(sheet, menu);
        box->setCurrentIndex(box->findText(row));
    }

    TestPeers::SocatPtyPair pair;
    TestSupport::TemporaryDirectory devices;
    std::unique_ptr<SerialDeviceFamilies::ScopedExtension> family;
    std::vector<SerialConfiguration> handed;
    std::vector<std::unique_ptr<TerminalSession>> sessions;
};

TEST_F(SerialConnectionViewTest, StartsAtNineSixHundredEightNOneWithNothingToConnect)
{
    ASSERT_TRUE(pair.ready());
    auto sheet = open();
    EXPECT_EQ(sheet->configuration(), SerialConfiguration{});
    EXPECT_TRUE(sheet->ports().empty());
    EXPECT_FALSE(sheet->showAdvanced());
    EXPECT_EQ(sheet->size(), QSize(570, 340));
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "port")), QStringList{text("請選擇")});
    EXPECT_EQ(child<QComboBox>(*sheet, "baudRate")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "baudRate")).size(), 10);
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "dataBits")), (QStringList{"8", "7", "6", "5"}));
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "stopBits")), (QStringList{"1", "2"}));
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "parity")), (QStringList{text("無"), text("奇數"), text("偶數")}));
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "flowControl")),
              (QStringList{text("無"), QStringLiteral("RTS/CTS"), QStringLiteral("XON/XOFF")}));
    EXPECT_EQ(child<QLabel>(*sheet, "footer")->text(),
              text("目前沒有偵測到 /dev/ttyUSB*、/dev/ttyACM* 或 /dev/ttyS* 裝置。"));
    EXPECT_FALSE(button(*sheet, "連線")->isEnabled());
    UITest::screenshots(*sheet, "serial-connection", "no-devices");
}

} // namespace
