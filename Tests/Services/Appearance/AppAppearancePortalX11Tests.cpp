// Test labels: ui app peer
// The appearance store driven by the desktop's real appearance portal: xdg-desktop-portal with its GTK
// backend on a bus of the test's own and a private X server, the desktop's setting changed with gsettings
// as a user's desktop changes it. "automatic" follows the switch to dark and back, "light" keeps the window
// light, and the main window is drawn, and captured, in each scheme. Without a portal the scheme is the
// lightness of the palette the application started with; a look-alike signal from another sender than the
// portal is ignored.

#include "Support/Views/MainWindowFixture.h"

#include "Support/Desktop/AppearancePortalSession.h"
#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Platform/Desktop/DesktopAppearancePortal.h"
#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Views/Appearance/AppAppearancePalette.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
// The variable exists for its initialiser, which registers the environment during static
// initialisation, before any test runs.
const auto* const appAppearancePortalX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1400x900x24"));

// The share of the image's pixels that have exactly `colour`.
double shareOf(const QImage& image, const QColor& colour)
{
    // A null image has no pixels, so returning here also avoids dividing zero by zero.
    if (image.isNull()) return 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The comparison adds 0 or 1. rgb() leaves the alpha out, so only the colour itself has to
        // match.
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).rgb() == colour.rgb();
    }
    // Converting to double first avoids integer division. In an image of 1400 by 900, 420000
    // matching pixels of 1260000 give about 0.33.
    return double(count) / (double(image.width()) * image.height());
}

// Builds the chain from portal to window in steps that each need the one before: startPortal opens
// the bus, buildStore puts the reader and the store on it, and openWindow comes last where a test
// wants a window. SetUp prepares only the preferences, so a test can store a choice before the
// store reads it.
class AppAppearancePortalTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // A failure here skips the test body but not TearDown, which is why TearDown checks
        // whether the connection and the bus exist.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (auto missing = TestSupport::AppearancePortalSession::missing())
            FAIL() << *missing << " is missing (packages xdg-desktop-portal, xdg-desktop-portal-gtk, "
                                        "gsettings-desktop-schemas, dconf-service, libglib2.0-bin)";
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        MainWindowTest::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be
        // checked for here before going on.
        if (HasFatalFailure()) return;
        appearanceDefaults =
            std::make_unique<UserDefaults>(QString::fromStdString(directory.file("appearance-defaults.json")));
    }

    void TearDown() override
    {
        // Taken down from the user to the used: first the link that applies schemes to the
        // application, then the window, the store, the reader the store refers to, the bus and
        // finally the portal.
        if (following) QObject::disconnect(following);
        MainWindowTest::TearDown();
        appearance.reset();
        desktop.reset();
        // Qt keeps a named connection open until it is disconnected by name; resetting the pointer
        // only drops a handle to it. The next test uses the same name for a different bus.
        if (bus) QDBusConnection::disconnectFromBus(busName);
        bus.reset();
        portal.stop();
    }

    void startPortal(const std::string& initialScheme)
    {
        std::string failure;
        ASSERT_TRUE(portal.start(X11Environment::display, initialScheme, failure)) << failure;
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(portal.busAddress()), busName));
        ASSERT_TRUE(bus->isConnected()) << bus->lastError().message().toStdString();
    }

    void buildStore()
    {
        // The store is given a reference to the reader, so the reader is built first and must
        // outlive it.
        desktop = std::make_unique<DesktopAppearancePortal>(*bus);
        appearance = std::make_unique<AppAppearanceStore>(*appearanceDefaults, *desktop);
        following = followAppearance(*appearance);
    }

    // Changes the desktop's setting and waits until the portal's report of it has been handled.
    void switchDesktop(const std::string& value)
    {
        // The spy is in place before the setting changes, so a quick report is not missed.
        QSignalSpy reports(desktop.get(), &SystemAppearance::colorSchemeReported);
        ASSERT_TRUE(portal.setColorScheme(value)) << value;
        ASSERT_TRUE(reports.wait(20000)) << "the portal did not report " << value;
        // The store handles a report on a later turn of the loop, so one more turn is needed
        // before callers look at its scheme.
        QApplication::processEvents();
    }

    void expectApplicationIn(ColorScheme scheme)
    {
        EXPECT_EQ(AppVisualTheme::isDark(QApplication::palette()), scheme == ColorScheme::dark);
        // Without an open window the application's palette is all there is to check.
        if (!window) return;
        // Lets the window take in the palette change before its colours are read and it is drawn.
        QApplication::processEvents();
        const QColor background = scheme == ColorScheme::dark ? AppVisualTheme::contentBackground.dark()
                                                              : AppVisualTheme::contentBackground.light();
        EXPECT_EQ(AppVisualTheme::contentBackground.resolved(*window->hostLibrary()), background);
        // Most of the window is the library page's background, drawn in the scheme's value.
        EXPECT_GT(shareOf(window->grab().toImage(), background), 0.3);
    }

    void screenshot(const std::string& name)
    {
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        // Saved beside the test program, so the result does not depend on the working directory.
        const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    }

    const QString busName = QStringLiteral("appearance-portal-test");
    TestSupport::AppearancePortalSession portal;
    std::unique_ptr<QDBusConnection> bus;
    std::unique_ptr<UserDefaults> appearanceDefaults;
    std::unique_ptr<DesktopAppearancePortal> desktop;
    std::unique_ptr<AppAppearanceStore> appearance;
    // Empty until buildStore runs, and an empty connection tests as false in TearDown.
    QMetaObject::Connection following;
};

} // namespace

TEST_F(AppAppearancePortalTest, LightStaysLightWhileTheDesktopTurnsDarkAndAutomaticThenTakesItsScheme)
{
    startPortal("prefer-dark");
    // Written before the store is built, so the store finds "light" as a stored choice at its
    // start instead of having it selected.
    ASSERT_TRUE(appearanceDefaults->set(QStringLiteral("appearanceTheme"), QStringLiteral("light")));
    buildStore();
    EXPECT_EQ(desktop->colorScheme(), ColorScheme::dark);
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::light);
    openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The desktop starts as "prefer-dark", so going to "default" first makes both calls real
    // changes, and each waits for its report.
    switchDesktop("default");
    switchDesktop("prefer-dark");
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::light);
    expectApplicationIn(ColorScheme::light);

    // The desktop was left dark, so automatic has to give dark at once, with no further report to
    // prompt it.
    appearance->selectTheme(QStringLiteral("automatic"));
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::dark);
    expectApplicationIn(ColorScheme::dark);

    // And "dark" against a light desktop.
    appearance->selectTheme(QStringLiteral("dark"));
    switchDesktop("default");
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::dark);
    expectApplicationIn(ColorScheme::dark);
}

TEST_F(AppAppearancePortalTest, AutomaticFollowsTheDesktopAndTheWindowIsDrawnInEachScheme)
{
    startPortal("prefer-dark");
    buildStore();
    // Shows that the dark scheme below is the portal's answer and not the lightness of the
    // starting palette.
    ASSERT_TRUE(desktop->portalAnswered());
    EXPECT_EQ(appearance->selectedTheme(), AppTheme::automatic);
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::dark);
    saveHost("web", "web.example.com", "deploy");
    openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    expectApplicationIn(ColorScheme::dark);
    screenshot("main-window-appearance-dark.png");

    // Counts from here on: "default" makes it 1, "prefer-light" leaves it at 1 and "prefer-dark"
    // makes it 2.
    QSignalSpy schemes(appearance.get(), &AppAppearanceStore::effectiveColorSchemeChanged);
    switchDesktop("default");
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::light);
    EXPECT_EQ(schemes.count(), 1);
    expectApplicationIn(ColorScheme::light);
    screenshot("main-window-appearance-light.png");

    // "prefer-light" is another value of the setting but the same light scheme as "default".
    switchDesktop("prefer-light");
    // switchDesktop has already required a report for this value, so the unchanged count shows
    // that the store took the report and published nothing.
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::light);
    EXPECT_EQ(schemes.count(), 1);
    switchDesktop("prefer-dark");
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::dark);
    EXPECT_EQ(schemes.count(), 2);
}

TEST_F(AppAppearancePortalTest, ASettingChangedFromAnotherSenderThanThePortalIsIgnored)
{
    startPortal("prefer-dark");
    buildStore();
    // Counts across the whole test, unlike the spy inside switchDesktop, so an accepted false
    // signal would bring the total to 2.
    QSignalSpy reports(desktop.get(), &SystemAppearance::colorSchemeReported);

    // Same path, interface and member as the portal's own signal, from the test's second connection.
    QDBusConnection other = QDBusConnection::connectToBus(QString::fromStdString(portal.busAddress()),
                                                          QStringLiteral("appearance-impostor"));
    ASSERT_TRUE(other.isConnected());
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    // The value is an unsigned integer wrapped in a D-Bus variant, the form in which the portal
    // sends it, so the signal's arguments give no reason to drop it.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(0))));
    ASSERT_TRUE(other.send(signal));
    // The real switch that follows is the first and only report.
    switchDesktop("default");
    QApplication::processEvents();
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(appearance->effectiveColorScheme(), ColorScheme::light);
    QDBusConnection::disconnectFromBus(QStringLiteral("appearance-impostor"));
}

TEST_F(AppAppearancePortalTest, WithoutAPortalTheSchemeIsTheStartingPalettesLightness)
{
    // A bus on which no portal runs and none can be started.
    TestSupport::TemporaryDirectory busFolder;
    const std::string config = busFolder.file("bus.conf");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // daemon reads it. The configuration names no service directories, which leaves the bus
    // nothing to start on demand.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << busFolder.path()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order they were added: the pipe's write end
    // becomes its standard output, then the read end it has no use for is closed.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    // Kept in a named string because argv only points into it and must stay valid until the spawn.
    const std::string configArgument = "--config-file=" + config;
    // With --nofork the spawned process is the daemon itself, so the pid is the right one to
    // signal and wait for. The null pointer ends the list.
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                               const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    // Ended and reaped however the test ends.
    struct Daemon {
        pid_t pid = -1;
        ~Daemon()
        {
            // Covers a test that ends before the spawn. It also matters because kill() with 0 or
            // -1 addresses a whole group of processes instead of one.
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            int status = 0;
            // A signal can interrupt the wait, which is then repeated so that the child is still
            // reaped.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } daemon;
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&daemon.pid, "dbus-daemon", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string address;
    // Reads one byte at a time up to the end of the line. The parent's write end is closed by now,
    // so a daemon that exits without printing also ends the loop, and the empty address fails the
    // check below.
    char c = 0;
    while (::read(output[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(output[0]);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    ASSERT_EQ(address.rfind("unix:", 0), 0u) << address;
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address), busName));
    ASSERT_TRUE(bus->isConnected());

    for (const bool dark : {true, false}) {
        // Set before the reader is built, because the palette in place at that moment decides its
        // answer when no portal replies.
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        DesktopAppearancePortal reader(*bus);
        EXPECT_FALSE(reader.portalAnswered());
        EXPECT_EQ(reader.colorScheme(), dark ? ColorScheme::dark : ColorScheme::light);
        AppAppearanceStore store(*appearanceDefaults, reader);
        EXPECT_EQ(store.effectiveColorScheme(), reader.colorScheme());
        // Once the store's own palette is on the application, the reader built before it keeps its answer.
        const QMetaObject::Connection applied = followAppearance(store);
        // In the dark round this puts a light palette on the application and then returns to
        // automatic, which must give dark again. A reader that looked at the current palette would
        // now say light.
        store.selectTheme(dark ? QStringLiteral("light") : QStringLiteral("dark"));
        store.selectTheme(QStringLiteral("automatic"));
        EXPECT_EQ(store.effectiveColorScheme(), dark ? ColorScheme::dark : ColorScheme::light);
        QObject::disconnect(applied);
    }

    // Done here and not left to TearDown, because the daemon is a local object and ends with the
    // test body, before TearDown runs.
    QDBusConnection::disconnectFromBus(busName);
    bus.reset();
}
