// Test labels: ui
// The protection badge offscreen: each status's title, symbol and colour with light and dark screenshots,
// the symbol alone in a narrow pane with the title kept as tooltip and accessible name, and the popover:
// the real capability answer of the local ssh, a pending query that is answered while it stays open, an
// unavailable answer, the algorithm line only once one is known, and the requirement line.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Views/SSH/SSHProtectionBadge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPromise>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Kelvary;
using namespace std::chrono_literals;
using Status = SSHNegotiatedProtection::Status;

namespace {

// The initialiser runs the registration during static initialisation, before any test starts.
// Nothing below reads the pointer; it gives the call a namespace-scope declaration to hang on.
const auto* const sSHProtectionBadgeViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Decodes a literal as UTF-8, so the Chinese titles can be compared with what the widgets hold as
// QString.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Each setColor call without a colour group applies to the active, inactive and disabled groups
// alike. Roles not named here keep what a default-constructed palette gives them. PlaceholderText
// is the one translucent entry, with alpha 0x99 or 153 of 255, and inkOf scales its coverage limit
// to allow for that.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1E, 0x1E, 0x1E);
    const QColor textColour(0xEE, 0xEE, 0xEE);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, textColour);
    palette.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    palette.setColor(QPalette::Text, textColour);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ButtonText, textColour);
    palette.setColor(QPalette::PlaceholderText, QColor(0xEE, 0xEE, 0xEE, 0x99));
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    return palette;
}

// Polls on the calling thread for up to 30 seconds. The condition is tested before the deadline,
// so one that already holds returns true without processing any events, and one that comes true
// during the last sleep still counts. The steady clock keeps the limit unaffected by changes to
// the system time.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Work queued for objects of this thread runs only while events are processed, so sleeping
        // alone could wait out the whole deadline.
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Needs a running QApplication, which supplies the folder. A picture that can't be written fails
// the test but doesn't stop it, so the checks after it still run.
void save(const QImage& image, const std::string& name)
{
    const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
}

// Light and dark, next to the test executable.
void screenshots(const std::function<QImage()>& grab, const std::string& name)
{
    // The grab is a callback because the picture has to be taken afresh under each palette. Events
    // are processed between the switch and the grab so that the widgets have taken in the new
    // palette.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        save(grab(), name + (dark ? "-dark" : "-light"));
    }
    // Leaves the application in the light palette whatever it was before, so code after a call can
    // count on it.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::processEvents();
}

// What the badge drew, and how much of that is in the colour.
struct Ink {
    // Pixels covered to at least three quarters of the asked colour's own alpha; fainter edge
    // pixels aren't counted.
    int pixels = 0;
    // Raised only for a pixel already counted above, so it never exceeds pixels, and the two are
    // equal when nothing was drawn in another colour.
    int inColour = 0;
};

// Only what the badge paints itself, without the background the style gives it.
Ink inkOf(const SSHProtectionBadge& badge, const QColor& colour)
{
    // Starts fully transparent, so every pixel the badge leaves alone keeps alpha 0 and drops out
    // of the count.
    QImage painted(badge.size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    // The empty flags replace the defaults, which would draw the window background and the child
    // widgets too. The cast is needed because QWidget::render isn't const.
    const_cast<SSHProtectionBadge&>(badge).render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());
    Ink ink;
    // Without premultiplication the stored red, green and blue are the colour itself and not
    // scaled down by alpha, which the comparison below relies on for translucent colours.
    const QImage plain = painted.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // An opaque colour gives a limit of 255 * 3 / 4 = 191, while the dark placeholder
            // colour with alpha 153 gives 114. A fixed limit of 191 would discard everything drawn
            // in the latter.
            const QColor pixel = plain.pixelColor(x, y);
            // Mostly covered, for a colour that may itself be translucent.
            if (pixel.alpha() < colour.alpha() * 3 / 4) continue;
            ++ink.pixels;
            // The three channel differences are added up to leave room for rounding: 8 + 8 + 7 =
            // 23 still counts as the colour, 8 + 8 + 8 = 24 doesn't.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue()) < 24)
                ++ink.inColour;
        }
    }
    return ink;
}

const std::string versionLine = "OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.19 27 Jan 2026";

// Builds an available answer without asking any ssh. The classical algorithm is in it either way,
// so answer(false) stands for a client that has key exchanges but no post-quantum one, which
// differs from an unavailable answer.
SSHCapabilityQueryResult answer(bool postQuantum)
{
    SSHClientCapabilities capabilities;
    capabilities.version = versionLine;
    capabilities.keyExchangeAlgorithms = {"curve25519-sha256"};
    if (postQuantum) capabilities.keyExchangeAlgorithms.insert("sntrup761x25519-sha512");
    return SSHCapabilityQueryResult::available(capabilities);
}

// A pane's header with the badge at its leading edge.
struct Pane {
    // The side margins take 16 pixels, so a pane of 320 leaves the badge 304 and a pane of 40
    // leaves it 24. Above 60 a stretch takes the spare width; below that the badge gets all that
    // is left. The pane is shown and events are processed before the constructor returns, so the
    // layout has settled when a test reads sizes.
    explicit Pane(int width)
    {
        container.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&container);
        layout->setContentsMargins(8, 6, 8, 6);
        badge = new SSHProtectionBadge(&container);
        layout->addWidget(badge);
        if (width > 60) layout->addStretch();
        container.setFixedWidth(width);
        container.show();
        QApplication::processEvents();
    }

    QWidget container;
    // Owned by container through Qt's parent relation; it must not be deleted here and is valid as
    // long as the pane.
    SSHProtectionBadge* badge = nullptr;
};

class SSHProtectionBadgeTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stops under the dark palette doesn't pass
    // it on to the next one.
    void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

} // namespace

TEST_F(SSHProtectionBadgeTest, EveryStatusHasItsTitleSymbolAndColour)
{
    struct Case {
        Status status;
        const char* name;
        QString title;
        QString symbol;
        bool green;
    };
    // Only the post-quantum status is green; the other four use the palette's placeholder colour.
    // Closed and unknown have the same symbol and differ in title alone.
    const std::vector<Case> cases = {
        {Status::negotiating, "negotiating", text("協商中"), "ellipsis.shield", false},
        {Status::postQuantum, "post-quantum", text("後量子金鑰交換"), "shield.lefthalf.filled", true},
        {Status::traditional, "traditional", text("傳統金鑰交換"), "lock", false},
        {Status::unknown, "unknown", text("無法確認金鑰交換"), "questionmark.shield", false},
        {Status::closed, "closed", text("連線已結束"), "questionmark.shield", false},
    };
    for (const auto& c : cases) {
        Pane pane(320);
        // No algorithm is given for any status, so the titles below come from the status alone.
        pane.badge->setValue({c.status, std::nullopt});
        QApplication::processEvents();
        EXPECT_EQ(pane.badge->text(), c.title) << c.name;
        EXPECT_EQ(pane.badge->toolTip(), c.title) << c.name;
        EXPECT_EQ(pane.badge->accessibleName(), c.title) << c.name;
        EXPECT_EQ(SSHProtectionBadge::symbolName(c.status), c.symbol) << c.name;
        EXPECT_TRUE(pane.badge->showsTitle()) << c.name;

        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
            QApplication::processEvents();
            // The two greens are fixed values, one for each palette. The other statuses are read
            // from the badge's own palette, which is why the switch and the event processing have
            // to come first.
            const QColor expected = c.green ? (dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x1E, 0x8E, 0x3E))
                                            : pane.badge->palette().color(QPalette::PlaceholderText);
            EXPECT_EQ(pane.badge->foregroundColour(), expected) << c.name << (dark ? " dark" : " light");
            // The symbol and the title are drawn, in that colour and no other.
            const Ink ink = inkOf(*pane.badge, expected);
            // Without this lower bound a badge that painted nothing would pass the next check with
            // 0 equal to 0.
            EXPECT_GT(ink.pixels, 20) << c.name << (dark ? " dark" : " light");
            EXPECT_EQ(ink.inColour, ink.pixels) << c.name << (dark ? " dark" : " light");
        }
        // The colour loop ends in dark; this call takes both pictures and returns to light, so the
        // next status starts from the light palette.
        screenshots([&] { return pane.container.grab().toImage(); }, std::string("ssh-protection-badge-") + c.name);
    }
}

TEST_F(SSHProtectionBadgeTest, NarrowPaneShowsTheSymbolAlone)
{
    // Both badges get the same value, so the width of the pane is the only thing that can make
    // them differ.
    Pane wide(320);
    wide.badge->setValue({Status::postQuantum, "sntrup761x25519-sha512"});
    Pane narrow(40);
    narrow.badge->setValue({Status::postQuantum, "sntrup761x25519-sha512"});
    QApplication::processEvents();

    EXPECT_TRUE(wide.badge->showsTitle());
    EXPECT_FALSE(narrow.badge->showsTitle());
    EXPECT_LT(narrow.badge->width(), wide.badge->width());
    // The size hint still asks for more than the badge was given, so leaving out the title follows
    // from the width it has and not from a smaller hint.
    EXPECT_LT(narrow.badge->width(), narrow.badge->sizeHint().width());
    EXPECT_EQ(narrow.badge->toolTip(), text("後量子金鑰交換"));
    EXPECT_EQ(narrow.badge->accessibleName(), text("後量子金鑰交換"));
    // The title is never squeezed: the narrow badge draws the symbol and nothing beside it.
    const QColor green = narrow.badge->foregroundColour();
    const Ink symbolOnly = inkOf(*narrow.badge, green);
    EXPECT_GT(symbolOnly.pixels, 10);
    // The symbol must have less than half the ink of symbol and title together. With 100 pixels
    // for the symbol, for example, the wide badge needs at least 201.
    EXPECT_LT(symbolOnly.pixels * 2, inkOf(*wide.badge, green).pixels);
    screenshots([&] { return narrow.container.grab().toImage(); }, "ssh-protection-badge-narrow");
}

TEST_F(SSHProtectionBadgeTest, ClosedAndUnknownShareTheSymbolButNotTheTitle)
{
    // All three panes are 40 wide, where the title isn't drawn, so the pictures compared below
    // hold the symbol alone.
    Pane closed(40);
    closed.badge->setValue({Status::closed, std::nullopt});
    Pane unknown(40);
    unknown.badge->setValue({Status::unknown, std::nullopt});
    Pane negotiating(40);
    negotiating.badge->setValue({Status::negotiating, std::nullopt});
    QApplication::processEvents();
    EXPECT_EQ(closed.badge->grab().toImage(), unknown.badge->grab().toImage());
    // Shows that the comparison can tell symbols apart; without it, three blank pictures would
    // satisfy the check above.
    EXPECT_NE(closed.badge->grab().toImage(), negotiating.badge->grab().toImage());
    EXPECT_NE(closed.badge->toolTip(), unknown.badge->toolTip());
}

// Sets no query of its own, so the badge uses its default one, and the result depends on the ssh
// installed on the machine running the test.
TEST_F(SSHProtectionBadgeTest, PopoverShowsTheLocalSshsRealAnswer)
{
    Pane pane(320);
    pane.badge->setValue({Status::traditional, "curve25519-sha256"});
    QTest::mouseClick(pane.badge, Qt::LeftButton);
    // An assertion and not an expectation, because the lines after it dereference the popover.
    ASSERT_TRUE(pane.badge->showingDetails());
    SSHProtectionDetailsPopover* popover = pane.badge->popover();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popover->width(), SSHProtectionDetailsPopover::contentWidth);
    // Under the badge (the offscreen platform may still shift windows by their frame, a pixel or two).
    const QPoint under = pane.badge->mapToGlobal(QPoint(0, pane.badge->height()));
    // The Manhattan length adds the horizontal and vertical offsets, so 2 pixels across and 2 down
    // still pass.
    EXPECT_LE((popover->pos() - under).manhattanLength(), 4) << popover->pos().y() << " " << under.y();

    ASSERT_TRUE(waitFor([&] { return pane.badge->capability().has_value(); }));
    // result() blocks until the future has its answer, so the expected value is there when the
    // next line reads it.
    const auto expected = SSHCapabilityService::shared().query(false).result();
    // Both assertions guard what follows: the capabilities are dereferenced next, and the text
    // expected below says that the local ssh supports post-quantum exchange.
    ASSERT_TRUE(expected.isAvailable()) << "the local ssh could not be probed";
    ASSERT_FALSE(expected.capabilities()->postQuantumAlgorithms().empty());
    EXPECT_EQ(popover->titleText(), text("傳統金鑰交換"));
    EXPECT_EQ(popover->algorithmText(), "curve25519-sha256");
    EXPECT_TRUE(popover->showsAlgorithm());
    // setRequired is never called here, so this is the line for a connection that follows the
    // host's algorithm settings.
    EXPECT_EQ(popover->requirementText(), text("本次連線沿用主機演算法設定"));
    EXPECT_EQ(popover->capabilityText(), text("本機支援後量子金鑰交換"));
    EXPECT_EQ(popover->versionText(), QString::fromStdString(expected.capabilities()->version));
    // Ties the test to a machine whose ssh is OpenSSH 9.2.
    EXPECT_TRUE(popover->versionText().startsWith("OpenSSH_9.2")) << popover->versionText().toStdString();
    screenshots([&] { return popover->grab().toImage(); }, "ssh-protection-popover");

    // A second click on the badge closes it.
    QTest::mouseClick(pane.badge, Qt::LeftButton);
    // The popover object outlives its closing, so the pointer taken earlier can still be asked
    // whether it is visible.
    EXPECT_FALSE(pane.badge->showingDetails());
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(SSHProtectionBadgeTest, PendingQueryIsAnsweredWhileThePopoverStaysOpen)
{
    Pane pane(320);
    // Shared, so that the answering thread holds its own reference to the promise.
    auto promise = std::make_shared<QPromise<SSHCapabilityQueryResult>>();
    int queries = 0;
    // The promise is started but given no result, which keeps the query pending until the test
    // answers it. The query is set before the popover opens because opening is what calls it.
    pane.badge->setCapabilityQuery([&] {
        ++queries;
        promise->start();
        return promise->future();
    });
    pane.badge->setValue({Status::negotiating, std::nullopt});
    pane.badge->setRequired(true);
    pane.badge->setShowingDetails(true);
    SSHProtectionDetailsPopover* popover = pane.badge->popover();
    QApplication::processEvents();
    // Opening asks exactly once; the promise could serve only one query anyway.
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(popover->capabilityText(), text("正在檢查本機能力…"));
    EXPECT_FALSE(popover->showsAlgorithm()) << "no algorithm while it is not known";
    EXPECT_EQ(popover->versionText(), "");
    EXPECT_EQ(popover->requirementText(), text("本次連線要求後量子金鑰交換"));
    screenshots([&] { return popover->grab().toImage(); }, "ssh-protection-popover-pending");

    // The value changes while it is open: the popover follows it.
    pane.badge->setValue({Status::postQuantum, "sntrup761x25519-sha512"});
    // Checked without processing events in between, so the popover has to be updated within
    // setValue itself.
    EXPECT_EQ(popover->titleText(), text("後量子金鑰交換"));
    EXPECT_EQ(popover->algorithmText(), "sntrup761x25519-sha512");

    // Answered from another thread, as the service answers.
    std::thread([promise] {
        // This answer lacks a post-quantum algorithm although the connection shown is
        // post-quantum: the capability line reports the local client's answer, independently of
        // the negotiated status.
        promise->addResult(answer(false));
        promise->finish();
    }).join();
    // The thread has been joined, so the result is already in the future; the wait covers only its
    // way to the badge.
    ASSERT_TRUE(waitFor([&] { return pane.badge->capability().has_value(); }));
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->capabilityText(), text("本機不支援後量子金鑰交換"));
    EXPECT_EQ(popover->versionText(), QString::fromStdString(versionLine));
}

TEST_F(SSHProtectionBadgeTest, UnavailableAnswerAndAnswersForAClosedPopover)
{
    Pane pane(320);
    // One promise for each query, in the order asked. Index 0 belongs to the first opening and
    // index 1 to the second, and at() throws if an opening asked nothing.
    std::vector<std::shared_ptr<QPromise<SSHCapabilityQueryResult>>> promises;
    pane.badge->setCapabilityQuery([&] {
        promises.push_back(std::make_shared<QPromise<SSHCapabilityQueryResult>>());
        promises.back()->start();
        return promises.back()->future();
    });
    pane.badge->setValue({Status::traditional, "curve25519-sha256"});

    // Closed before its answer came: the late answer is dropped.
    pane.badge->setShowingDetails(true);
    pane.badge->setShowingDetails(false);
    promises.at(0)->addResult(answer(true));
    promises.at(0)->finish();
    // There is no condition to wait for when nothing should happen, so ten rounds of events give a
    // late answer the chance to show up before the check.
    for (int round = 0; round < 10; ++round) QApplication::processEvents();
    EXPECT_FALSE(pane.badge->capability().has_value());

    pane.badge->setShowingDetails(true);
    // An unavailable answer is still an answer: capability() gets a value, and only the texts tell
    // it from a successful one.
    promises.at(1)->addResult(SSHCapabilityQueryResult::unavailable());
    promises.at(1)->finish();
    ASSERT_TRUE(waitFor([&] { return pane.badge->capability().has_value(); }));
    EXPECT_EQ(pane.badge->popover()->capabilityText(), text("暫時無法檢查本機能力"));
    EXPECT_EQ(pane.badge->popover()->versionText(), "");

    // Escape closes the popover, and the badge knows it.
    QTest::keyClick(pane.badge->popover(), Qt::Key_Escape);
    // The key goes to the popover and not through the badge, so the badge's own state is checked
    // along with the window's visibility.
    EXPECT_FALSE(pane.badge->showingDetails());
    EXPECT_FALSE(pane.badge->popover()->isVisible());
}
