// Test labels: ui
// The pane after a refused ssh connection, offscreen: the real ssh client against a loopback port nobody
// listens on, the session's failure banner in the real terminal view, in the light and the dark theme.

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/TerminalOutputTheme.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Views/SessionPaneStandIn.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Kelvary;
using namespace SessionTest;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

namespace {

// The pointer is not read again. Its initialiser is there for the registration, which happens
// during static initialisation, before a test body runs.
const auto* const terminalSessionFailureBannerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// A loopback port that was free a moment ago and that nothing listens on.
std::uint16_t closedPort()
{
    // The socket is bound but never put into listening, so a connection to its port is refused at
    // once and the test needs no timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname() then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // A failure at either step returns 0, which the test checks for. The descriptor is closed only
    // if it was opened.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    ::close(fd);
    // The kernel fills in the port in network byte order, while the host profile takes it in host
    // order.
    return ntohs(address.sin_port);
}

} // namespace

TEST(TerminalSessionFailureBanner, ARefusedConnectionLeavesTheFailureBannerInThePane)
{
    // The variable has to point at this folder before prepare() runs.
    TestSupport::TemporaryDirectory data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ASSERT_TRUE(AppPaths::prepare().ok());
    const std::uint16_t port = closedPort();
    ASSERT_NE(port, 0);

    HostProfile host;
    host.name = "Build box";
    host.hostname = "127.0.0.1";
    host.port = port;
    host.username = "builder";
    auto parameters = SessionTest::sshParametersFor(host);
    ASSERT_TRUE(parameters.has_value());
    auto session = TerminalSession::ssh(std::move(*parameters));

    RecordingView view;
    view.QWidget::resize(720, 260);
    TerminalOutputTheme::light().apply(view);
    view.show();
    auto pane = SessionPaneStandIn::open(*session, view);
    // The refusal comes from a real ssh process, so the test pumps events until the pane reports
    // its end.
    ASSERT_TRUE(pumpUntil([&] { return pane->terminations == 1; })) << view.output;
    EXPECT_EQ(session->state(), SessionState::failed(title(SSHConnectionFailureKind::refused)));
    EXPECT_NE(screenOf(view.getTerminal()).find("[Corvane] 連線失敗；按 Enter 重新連線。"), std::string::npos)
        << screenOf(view.getTerminal());
    EXPECT_TRUE(session->canReconnectOnReturn());

    const auto folder = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    // The ended pane is repainted in place, so the banner already on the screen is seen in both
    // themes.
    for (const bool dark : {false, true}) {
        (dark ? TerminalOutputTheme::dark() : TerminalOutputTheme::light()).apply(view);
        // The new colours need a turn of the event loop before the grab.
        pumpFor(std::chrono::milliseconds(100));
        const QImage image = view.grab().toImage();
        EXPECT_FALSE(image.isNull());
        // The images land beside the test executable as terminal-session-failure-banner-light.png
        // and -dark.png, and a later run overwrites them.
        const auto path = folder / (std::string("terminal-session-failure-banner-") + (dark ? "dark" : "light") + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    }
}
