// Test labels: ui peer
// The serial connection sheet offscreen, its port list read by the real catalog from a folder in which
// "ttyUSB0" links to one end of a socat pseudo-terminal pair: the initial fields and the empty list, a
// selection dropped when its device goes at a rescan, validation by the configuration's own rules, the
// session opened on the device, a refusal of the session in the alert with the sheet and settings kept, the
// advanced section growing and shrinking the sheet, and light and dark screenshots. (What stty refuses shows
// in the pane, which prepares the device once the session is open.)

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SocatPtyPair.h"
#include "Support/Hosts/HostSheetFixture.h"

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
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Serial/SerialPortCatalog.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Serial/SerialConnectionView.h"

using namespace Kelvary;
using UITest::text;

namespace {

const auto* const serialConnectionViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Gives each test its own pseudo-terminal pair and device folder, so no real serial port is listed
// or opened. plugIn and unplug change the folder, open builds the sheet over it, and the sheet's
// action records in handed and sessions what came out of a click on connect.
class SerialConnectionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UITest::useLightPalette();
        // Both folders are passed to the catalog by open(). The second stays empty in every test,
        // and only the first ever gets a device.
        std::filesystem::create_directory(devices.file("dev"));
        std::filesystem::create_directory(devices.file("class"));
    }

    std::string deviceFolder() const { return devices.file("dev"); }
    std::string port() const { return devices.file("dev") + "/ttyUSB0"; }

    // Plugs the adapter in: the catalog's folder gets a ttyUSB0 that is the socat device end.
    void plugIn()
    {
        // The link target is the pair's device end, so the pair has to be ready first; each test
        // asserts that at its start. A second call without unplug would throw, because the link
        // already exists.
        std::filesystem::create_symlink(pair.device(), port());
        // Held in a member so that the extension for this path outlasts the call. It stays in
        // force after unplug, which takes away only the link.
        family = std::make_unique<SerialDeviceFamilies::ScopedExtension>(port());
    }
    // Removes the link itself and not what it points to, so the pseudo-terminal pair keeps
    // running.
    void unplug() { std::filesystem::remove(port()); }

    // Builds the sheet with two callbacks, one that acts on a connect and one that lists the
    // ports, then shows it and processes events. Both callbacks capture the fixture, so the sheet
    // must not outlive it; the tests hold it in a local variable.
    std::unique_ptr<SerialConnectionView> open()
    {
        auto sheet = std::make_unique<SerialConnectionView>(
            [this](const SerialConfiguration& configuration) -> std::optional<std::string> {
                // Recorded before the refusal is looked at, so handed shows what the sheet passed
                // on even when no session is opened. A returned text means refused, nullopt means
                // accepted.
                handed.push_back(configuration);
                if (refusal) return refusal->localizedDescription();
                auto session = TerminalSession::serial(configuration);
                if (!session) return session.error().localizedDescription();
                // The fixture takes over the session, which would otherwise be destroyed when the
                // action returns.
                sessions.push_back(std::move(session.value()));
                return std::nullopt;
            },
            [this] { return SerialPortCatalog::availablePorts(deviceFolder(), devices.file("class")); });
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }

    // Looks a widget up by object name and type at any depth; the result is null if either doesn't
    // match.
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
    // Finds a push button by its visible label, for buttons looked up without an object name.
    // Returns null if none carries the label, and callers dereference the result unchecked.
    static QPushButton* button(SerialConnectionView& sheet, const char* label)
    {
        for (auto* candidate : sheet.findChildren<QPushButton*>()) {
            if (candidate->text() == text(label)) return candidate;
        }
        return nullptr;
    }
    // Selects by the row's text. If no row matches, findText gives -1 and the box is left with no
    // selection, so a misspelt row shows up only in the checks that follow.
    static void choose(SerialConnectionView& sheet, const char* menu, const QString& row)
    {
        auto* box = child<QComboBox>(sheet, menu);
        box->setCurrentIndex(box->findText(row));
    }

    // Members are destroyed in reverse order: the sessions go first, then the path extension, then
    // the folder with the link, and the pseudo-terminal pair last. Keep the pair and the folder
    // above whatever uses them.
    TestPeers::SocatPtyPair pair;
    TestSupport::TemporaryDirectory devices;
    std::unique_ptr<SerialDeviceFamilies::ScopedExtension> family;
    std::vector<SerialConfiguration> handed;
    std::vector<std::unique_ptr<TerminalSession>> sessions;
    // What the action answers in place of opening a session.
    std::optional<SerialConfigurationError> refusal;
};

// Nothing is plugged in before the sheet opens, so it shows the values of a default-constructed
// configuration and the empty-list footer.
TEST_F(SerialConnectionViewTest, StartsAtNineSixHundredEightNOneWithNothingToConnect)
{
    ASSERT_TRUE(pair.ready());
    auto sheet = open();
    EXPECT_EQ(sheet->configuration(), SerialConfiguration{});
    EXPECT_TRUE(sheet->ports().empty());
    EXPECT_FALSE(sheet->showAdvanced());
    EXPECT_EQ(sheet->size(), QSize(570, 340));
    // The prompt row is present even without devices, so an empty list is one row and not zero.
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

TEST_F(SerialConnectionViewTest, ListsThePlugInOnRescanAndDropsTheSelectionWhenItGoes)
{
    ASSERT_TRUE(pair.ready());
    auto sheet = open();
    // Plugged in after the sheet has read its list, so the device can only appear through the
    // rescan below.
    plugIn();
    EXPECT_TRUE(sheet->ports().empty()) << "the list is read on appearance and on rescan only";
    child<QToolButton>(*sheet, "rescan")->click();
    EXPECT_EQ(sheet->ports(), std::vector<std::string>{port()});
    EXPECT_EQ(rows(child<QComboBox>(*sheet, "port")), (QStringList{text("請選擇"), QString::fromStdString(port())}));
    EXPECT_EQ(child<QLabel>(*sheet, "footer")->text(), text("預設為常見的 9600 / 8-N-1 / 無 flow control。"));
    // Finding a device doesn't select it; the button stays off until a port is chosen.
    EXPECT_FALSE(button(*sheet, "連線")->isEnabled());

    choose(*sheet, "port", QString::fromStdString(port()));
    EXPECT_EQ(sheet->configuration().devicePath, port());
    EXPECT_TRUE(button(*sheet, "連線")->isEnabled());
    UITest::screenshots(*sheet, "serial-connection", "one-device");

    // A rescan that still finds the device keeps it chosen.
    child<QToolButton>(*sheet, "rescan")->click();
    EXPECT_EQ(sheet->configuration().devicePath, port());

    // Removing the link changes nothing in the sheet by itself; the rescan that follows drops the
    // selection and turns the button off again.
    unplug();
    child<QToolButton>(*sheet, "rescan")->click();
    EXPECT_TRUE(sheet->ports().empty());
    EXPECT_EQ(sheet->configuration().devicePath, "");
    EXPECT_EQ(child<QComboBox>(*sheet, "port")->currentText(), text("請選擇"));
    EXPECT_FALSE(button(*sheet, "連線")->isEnabled());
}

TEST_F(SerialConnectionViewTest, ConnectingHandsOnTheSettingsAndOpensASerialSessionOnTheDevice)
{
    ASSERT_TRUE(pair.ready());
    // Done before open(), so the first listing already contains the device and no rescan is
    // needed.
    plugIn();
    auto sheet = open();
    choose(*sheet, "port", QString::fromStdString(port()));
    choose(*sheet, "baudRate", QStringLiteral("115200"));
    choose(*sheet, "stopBits", QStringLiteral("2"));
    choose(*sheet, "flowControl", QStringLiteral("RTS/CTS"));
    // The spy has to be connected before the click, since it records only signals emitted after it
    // was made.
    QSignalSpy closed(sheet.get(), &QDialog::accepted);
    button(*sheet, "連線")->click();

    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].devicePath, port());
    EXPECT_EQ(handed[0].baudRate, 115200);
    // Data bits and parity weren't touched, so these two checks show that unchanged fields are
    // handed on with their defaults next to the chosen ones.
    EXPECT_EQ(handed[0].dataBits, 8);
    EXPECT_EQ(handed[0].stopBits, 2);
    EXPECT_EQ(handed[0].parity, SerialParity::none);
    EXPECT_EQ(handed[0].flowControl, SerialFlowControl::rtsCts);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->kind(), TerminalSessionKind::serial);
    // The session must carry the whole configuration that was handed over, not just the device
    // path.
    EXPECT_EQ(sessions[0]->serialConfiguration(), handed[0]);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->errorMessage());
}

TEST_F(SerialConnectionViewTest, RefusalsShowInTheAlertAndLeaveTheSheetOpenWithTheSettings)
{
    ASSERT_TRUE(pair.ready());
    plugIn();
    auto sheet = open();
    choose(*sheet, "port", QString::fromStdString(port()));
    sheet->setShowAdvanced(true);
    choose(*sheet, "baudRate", QStringLiteral("57600"));
    choose(*sheet, "dataBits", QStringLiteral("7"));
    choose(*sheet, "stopBits", QStringLiteral("2"));
    // Copied before the click, so it can show afterwards that the refusal changed none of the
    // settings.
    const SerialConfiguration chosen = sheet->configuration();
    // From here on the action returns this error's text without trying to open a session.
    refusal = SerialConfigurationError::configurationFailed("無法建立 screen 的設定檔");
    button(*sheet, "連線")->click();

    // The session's refusal, in its own words.
    ASSERT_TRUE(sheet->errorMessage());
    // The error puts its own prefix before the reason given above, and the sheet passes on the
    // complete text.
    EXPECT_EQ(sheet->errorMessage()->toStdString(), "無法設定 Serial Port：無法建立 screen 的設定檔");
    EXPECT_TRUE(sessions.empty());
    auto* alert = child<QMessageBox>(*sheet, "alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), text("無法連線 Serial Port"));
    EXPECT_EQ(alert->informativeText(), *sheet->errorMessage());
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), text("好"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->configuration(), chosen);
    EXPECT_EQ(chosen.dataBits, 7);
    EXPECT_EQ(child<QComboBox>(*sheet, "dataBits")->currentText(), QStringLiteral("7"));
    EXPECT_EQ(child<QComboBox>(*sheet, "baudRate")->currentText(), QStringLiteral("57600"));

    // Dismissing the alert must clear the message as well as hide the window. The sheet is then
    // ready for the second attempt below.
    alert->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(alert->isVisible());

    // The device gone between the listing and the click: the configuration's own rule refuses it, and
    // the session is never asked for.
    unplug();
    // The first click left an entry here. Emptying the list lets the check below prove that the
    // second click never reached the action.
    handed.clear();
    button(*sheet, "連線")->click();
    ASSERT_TRUE(sheet->errorMessage());
    // The refusal set earlier is still in place, so a call to the action would have produced the
    // other text. No rescan took place either, so the sheet was still holding the removed path
    // when the click came.
    EXPECT_EQ(*sheet->errorMessage(), text("請選擇有效的本機 Serial Port。"));
    EXPECT_TRUE(handed.empty());
    // Closing the alert any other way clears the message too.
    alert->reject();
    QApplication::processEvents();
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(SerialConnectionViewTest, TheAdvancedSectionGrowsTheSheetAndShrinksItBack)
{
    ASSERT_TRUE(pair.ready());
    plugIn();
    auto sheet = open();
    // Looked up as a plain QWidget, which is enough to check its visibility. The same pointer
    // serves for both the opening and the closing.
    auto* section = child<QWidget>(*sheet, "advancedSection");
    EXPECT_FALSE(section->isVisible());

    child<QToolButton>(*sheet, "advanced")->click();
    EXPECT_TRUE(sheet->showAdvanced());
    EXPECT_TRUE(section->isVisible());
    // The sheet opens over the animation, not at once.
    EXPECT_EQ(sheet->height(), 340);
    // The height goes from 340 to 500 over time, so the test polls for the final value. An
    // assertion stops it here, because the screenshots below are meant to show the fully opened
    // sheet.
    ASSERT_TRUE(UITest::waitUntil([&] { return sheet->height() == 500; }));
    EXPECT_EQ(sheet->width(), 570);
    choose(*sheet, "port", QString::fromStdString(port()));
    UITest::screenshots(*sheet, "serial-connection", "advanced");

    // The second click on the same button reverses the first. The section is hidden at once, while
    // the height is again waited for until it is back at the starting 340.
    child<QToolButton>(*sheet, "advanced")->click();
    EXPECT_FALSE(sheet->showAdvanced());
    EXPECT_FALSE(section->isVisible());
    ASSERT_TRUE(UITest::waitUntil([&] { return sheet->height() == 340; }));
}

} // namespace
