// Test labels: ui
// The login-name sheet offscreen: its password notes as the field changes, the red failure line,
// screenshots of each in light and dark, one attempt however often Return is pressed, name checks before
// anything is called, and Cancel (or the sheet going away) while a stand-in connect operation still
// waits: the sheet closes at once and the operation's late result shows nothing.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <coroutine>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"

using namespace Kelvary;

namespace {

// Registered during static initialisation, so the offscreen environment is in place before any
// sheet is built.
const auto* const connectionUsernameViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The checks compare whole label texts, so these strings must equal the sheet's wording character
// for character.
const QString invalidName = text("使用者名稱格式不正確。");
const QString sftpNote = text("SFTP 使用這台主機已儲存的密碼；若尚未保存密碼，請先透過 SSH 連線保存，或改用私鑰／SSH Agent。");
const QString defaultAccountNote = text("將使用這台主機在本機加密保管庫中儲存的預設帳號密碼。");
const QString otherAccountNote = text("其他帳號不會套用預設帳號的密碼；請在終端提示時輸入。");

// Holds a stand-in connect operation until the test lets it go on; resumes it on the test's own thread.
class Gate {
public:
    // QCoro passes awaitables on by value, so the awaiter only points at the gate.
    struct Awaiter {
        Gate* gate;
        // Once the gate has been opened, a coroutine that reaches it runs straight through without
        // suspending.
        bool await_ready() const noexcept { return gate->opened_; }
        // Keeps the suspended coroutine and returns control to whoever started it. There is room
        // for one waiter: a second one would replace the first, which would then not be resumed.
        void await_suspend(std::coroutine_handle<> waiter) { gate->waiter_ = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return {this}; }

    // True only between the suspension and open(), so a test can make sure that an attempt is
    // really pending.
    bool isWaited() const { return static_cast<bool>(waiter_); }
    // Resumes the waiter inside this call, so what the operation does next has happened by the
    // time open() returns. The gate does not shut again; a test that needs a closed one assigns a
    // new StandIn.
    void open()
    {
        opened_ = true;
        // The handle is cleared before resuming, so it cannot be resumed twice and isWaited() is
        // already false while the coroutine runs on.
        if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
    }

private:
    bool opened_ = false;
    std::coroutine_handle<> waiter_;
};

// A presenter's connect operation that records its calls, optionally waits at a gate, then reports `result`.
struct StandIn {
    std::vector<QString> names;
    std::vector<CancellationToken> tokens;
    bool waits = false;
    Gate gate;
    ConnectAttemptResult result = ConnectAttemptResult::connected();

    // QCoro tasks start running when called, so the name and the token are recorded before the
    // gate is reached. That lets a test count attempts while they still wait. The fields are read
    // at each call, so a test may change them after the sheet has been built.
    ConnectionUsernameView::ConnectOperation operation()
    {
        return [this](QString name, CancellationToken token) -> QCoro::Task<ConnectAttemptResult> {
            names.push_back(name);
            tokens.push_back(token);
            if (waits) co_await gate.wait();
            co_return result;
        };
    }
};

// The spaces around the name are there to show that the sheet trims it: the label is expected to
// read "Build server". An empty username stands for a host without a saved login name.
HostProfile passwordHost(std::string username = "ops")
{
    HostProfile host;
    host.name = "  Build server ";
    host.hostname = "build.example.net";
    host.port = 2222;
    host.username = std::move(username);
    host.authenticationMethod = AuthenticationMethod::password;
    return host;
}

// The disabled colours have to come last, because setColor without a colour group sets the role
// for all groups and would overwrite them.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1E, 0x1E, 0x1E);
    const QColor base(0x2A, 0x2A, 0x2A);
    const QColor text(0xEE, 0xEE, 0xEE);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x2F, 0x6F, 0xD6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0xEE, 0xEE, 0xEE, 0x99));
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x88, 0x88, 0x88));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x88, 0x88, 0x88));
    return palette;
}

class ConnectionUsernameViewTest : public ::testing::Test {
protected:
    // The palette belongs to the whole application, so a test that ended while dark must not pass
    // it on to the next one.
    void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }

    // The sheet is shown and its events are handled before it is returned; without that,
    // isVisible() would be false for all its labels. The caller owns the sheet, so it can also
    // destroy it in mid-attempt.
    std::unique_ptr<ConnectionUsernameView> makeSheet(const HostProfile& host, bool isSFTP, const QString& initial)
    {
        auto sheet = std::make_unique<ConnectionUsernameView>(host, isSFTP, standIn.operation(), initial);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }

    // Takes the first line edit found, which is enough as long as the sheet has a single one.
    static QLineEdit* field(ConnectionUsernameView& sheet) { return sheet.findChild<QLineEdit*>(); }

    // Finds a button by its present caption. The connect button's caption changes during an
    // attempt, so the same button needs another title then; null means that no button has that
    // caption now.
    static QPushButton* button(ConnectionUsernameView& sheet, const QString& title)
    {
        for (auto* candidate : sheet.findChildren<QPushButton*>()) {
            if (candidate->text() == title) return candidate;
        }
        return nullptr;
    }

    // Matches the full text and requires the label to be visible, so a label that exists but is
    // hidden counts as absent. In a closed sheet nothing is found.
    static const QLabel* visibleLabel(ConnectionUsernameView& sheet, const QString& content)
    {
        for (auto* label : sheet.findChildren<QLabel*>()) {
            if (label->text() == content && label->isVisible()) return label;
        }
        return nullptr;
    }

    // Sends Return to the focused widget as a user would. During an attempt the field is disabled
    // and takes no keys, so the press goes to the sheet itself and still tests the guard against a
    // second attempt.
    static void pressReturn(ConnectionUsernameView& sheet)
    {
        QWidget* target = sheet.focusWidget();
        QTest::keyClick(target && target->isEnabled() ? target : &sheet, Qt::Key_Return);
    }

    // Light and dark, next to the test executable.
    static void screenshots(ConnectionUsernameView& sheet, const std::string& name)
    {
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
            // The palette change has to be delivered to the sheet before it is grabbed, or the
            // picture could show the previous colours.
            QApplication::processEvents();
            const QImage image = sheet.grab().toImage();
            const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                / ("connection-username-" + name + (dark ? "-dark" : "-light") + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
            // The image is measured in device pixels: at a ratio of 2 the 460 wide sheet gives
            // 920.
            EXPECT_EQ(image.width(), 460 * image.devicePixelRatio());
        }
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // The operations it hands out point back at this object. Assigning a fresh StandIn() resets it
    // in place, with a closed gate and empty records, and the address stays the same.
    StandIn standIn;
};

// Pixels clearly red: the failure line is drawn in red on both appearances.
int redPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // The comparison adds 1 or 0. A pixel of (220, 60, 50) counts; light text of (238,
            // 238, 238) does not, as its green and blue are too high.
            count += colour.red() > 150 && colour.green() < 120 && colour.blue() < 120;
        }
    }
    return count;
}

} // namespace

TEST_F(ConnectionUsernameViewTest, PasswordNotesFollowTheTypedName)
{
    auto sheet = makeSheet(passwordHost(), false, QStringLiteral("ops"));
    EXPECT_TRUE(visibleLabel(*sheet, text("選擇連線帳號")));
    EXPECT_TRUE(visibleLabel(*sheet, QStringLiteral("Build server")));
    EXPECT_TRUE(visibleLabel(*sheet, QStringLiteral("build.example.net:2222")));
    EXPECT_TRUE(visibleLabel(*sheet, text("這次輸入不會修改已儲存的主機資料。")));
    EXPECT_EQ(field(*sheet)->placeholderText(), text("本次使用者名稱"));
    EXPECT_TRUE(visibleLabel(*sheet, defaultAccountNote));
    EXPECT_EQ(sheet->width(), 460);
    screenshots(*sheet, "default-account-note");

    // A leading space still gives the default account, so names are compared after trimming.
    field(*sheet)->setText(QStringLiteral(" ops"));
    EXPECT_TRUE(visibleLabel(*sheet, defaultAccountNote));
    // Login names are case-sensitive: "OPS" is not the saved "ops".
    field(*sheet)->setText(QStringLiteral("OPS"));
    EXPECT_TRUE(visibleLabel(*sheet, otherAccountNote));
    EXPECT_FALSE(sheet->isDefaultAccount());
    field(*sheet)->setText(QStringLiteral("deploy"));
    EXPECT_TRUE(visibleLabel(*sheet, otherAccountNote));
    screenshots(*sheet, "other-account-note");

    // Without a saved name every name is another account.
    auto noSavedName = makeSheet(passwordHost(""), false, QString());
    EXPECT_TRUE(visibleLabel(*noSavedName, otherAccountNote));
    // Saved and typed name are both empty here, and that must not count as a match with the
    // default account.
    field(*noSavedName)->setText(QString());
    EXPECT_TRUE(visibleLabel(*noSavedName, otherAccountNote));
    // The host's name when it has one, else its address.
    EXPECT_TRUE(visibleLabel(*noSavedName, QStringLiteral("Build server")));

    // Over SFTP the note does not depend on the name: it is the same for an empty field and for
    // the saved account.
    auto sftp = makeSheet(passwordHost(), true, QString());
    EXPECT_TRUE(visibleLabel(*sftp, sftpNote));
    field(*sftp)->setText(QStringLiteral("ops"));
    EXPECT_TRUE(visibleLabel(*sftp, sftpNote));
    screenshots(*sftp, "sftp-note");
}

TEST_F(ConnectionUsernameViewTest, HostsWithoutPasswordsShowNoNote)
{
    for (auto method : {AuthenticationMethod::privateKey, AuthenticationMethod::sshAgent}) {
        for (const bool isSFTP : {false, true}) {
            HostProfile host = passwordHost();
            host.authenticationMethod = method;
            // A name of nothing but spaces counts as no name, so the host's address takes its
            // place as the heading.
            host.name = "   ";
            auto sheet = makeSheet(host, isSFTP, QStringLiteral("ops"));
            EXPECT_FALSE(sheet->passwordNote());
            for (const auto& note : {sftpNote, defaultAccountNote, otherAccountNote})
                EXPECT_FALSE(visibleLabel(*sheet, note));
            EXPECT_TRUE(visibleLabel(*sheet, QStringLiteral("build.example.net")));
        }
    }
}

TEST_F(ConnectionUsernameViewTest, InvalidNamesShowTheRedLineAndCallNothing)
{
    auto sheet = makeSheet(passwordHost(), false, QString());
    // One name for each reason to refuse: empty, only spaces, a forbidden character, 65 characters
    // where 64 are allowed, and letters outside ASCII.
    for (const QString& name : {QString(), QStringLiteral("   "), QStringLiteral("ops@node1"), QString(65, QLatin1Char('a')),
                                text("使用者")}) {
        field(*sheet)->setText(name);
        pressReturn(*sheet);
        EXPECT_EQ(sheet->errorMessage(), invalidName) << name.toStdString();
        EXPECT_TRUE(visibleLabel(*sheet, invalidName));
        EXPECT_FALSE(sheet->isConnecting());
        EXPECT_TRUE(field(*sheet)->isEnabled());
        // The field keeps exactly what was typed, spaces included, so the user can correct it.
        EXPECT_EQ(field(*sheet)->text(), name);
    }
    EXPECT_TRUE(standIn.names.empty());
    EXPECT_TRUE(sheet->isVisible());
    screenshots(*sheet, "error-line");
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        // Looks at the drawn picture, since the label's text says nothing about its colour. The
        // floor of 20 keeps a few stray pixels from passing as the line.
        EXPECT_GT(redPixels(sheet->grab().toImage()), 20) << (dark ? "dark" : "light");
    }

    // 64 allowed characters are a name; the spaces around it are dropped.
    const QString longest = QStringLiteral("a.b_c-") + QString(58, QLatin1Char('z'));
    // The name is 6 + 58 = 64 characters long, and the three spaces make it 67 in the field. It is
    // accepted only if the length is measured after trimming.
    field(*sheet)->setText(QStringLiteral("  ") + longest + QStringLiteral(" "));
    pressReturn(*sheet);
    ASSERT_EQ(standIn.names.size(), 1u);
    EXPECT_EQ(standIn.names[0], longest);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(ConnectionUsernameViewTest, ReturnPressedTwiceStartsOneAttempt)
{
    standIn.waits = true;
    standIn.result = ConnectAttemptResult::failed(text("無法連線到主機。"));
    auto sheet = makeSheet(passwordHost(), false, QStringLiteral("  ops "));
    // The first press starts the attempt, which stops at the gate. The second finds the field
    // disabled and goes to the sheet, as do the direct Return and Enter after it.
    pressReturn(*sheet);
    pressReturn(*sheet);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    QTest::keyClick(sheet.get(), Qt::Key_Enter);
    ASSERT_EQ(standIn.names.size(), 1u);
    EXPECT_EQ(standIn.names[0], QStringLiteral("ops"));
    EXPECT_TRUE(sheet->isConnecting());
    EXPECT_FALSE(field(*sheet)->isEnabled());
    ASSERT_TRUE(button(*sheet, text("準備連線…")));
    EXPECT_FALSE(button(*sheet, text("準備連線…"))->isEnabled());
    EXPECT_TRUE(button(*sheet, text("取消"))->isEnabled());
    EXPECT_TRUE(sheet->isVisible());
    screenshots(*sheet, "connecting");

    standIn.gate.open();
    // No event processing is needed first: open() has already run the operation to its end and
    // given the sheet its failure.
    EXPECT_FALSE(sheet->isConnecting());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->errorMessage(), text("無法連線到主機。"));
    EXPECT_TRUE(visibleLabel(*sheet, text("無法連線到主機。")));
    EXPECT_TRUE(field(*sheet)->isEnabled());
    // The operation got the trimmed "ops", while the field still shows the name with its spaces.
    EXPECT_EQ(field(*sheet)->text(), QStringLiteral("  ops "));
    EXPECT_TRUE(button(*sheet, text("連線")));
    // A failure is not a cancellation, so the token stays untouched.
    EXPECT_FALSE(standIn.tokens[0].isCancelled());
}

TEST_F(ConnectionUsernameViewTest, AnOldErrorStaysUntilReplacedOrClosed)
{
    standIn.result = ConnectAttemptResult::failed(text("連線被拒絕。"));
    auto sheet = makeSheet(passwordHost(), false, QStringLiteral("ops"));
    // Nothing waits at the gate yet, so the attempt fails within this key press and the error can
    // be checked on the next line.
    pressReturn(*sheet);
    ASSERT_EQ(sheet->errorMessage(), text("連線被拒絕。"));

    standIn.waits = true;
    standIn.result = ConnectAttemptResult::connected();
    field(*sheet)->setText(QStringLiteral("deploy"));
    pressReturn(*sheet);
    ASSERT_EQ(standIn.names.size(), 2u);
    // The second attempt is still waiting, and the first one's failure line stays up until there
    // is a result to replace it.
    EXPECT_TRUE(visibleLabel(*sheet, text("連線被拒絕。")));
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    standIn.gate.open();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    // An abandoned attempt shows nothing and leaves the sheet idle.
    standIn = StandIn();
    // The new StandIn was needed because the old gate stays open and its list already holds two
    // names; the count below starts from zero again.
    standIn.result = ConnectAttemptResult::cancelled();
    auto other = makeSheet(passwordHost(), false, QStringLiteral("ops"));
    pressReturn(*other);
    EXPECT_EQ(standIn.names.size(), 1u);
    EXPECT_FALSE(other->errorMessage());
    EXPECT_FALSE(other->isConnecting());
    EXPECT_TRUE(other->isVisible());
}

TEST_F(ConnectionUsernameViewTest, CancelWhileConnectingClosesAtOnceAndShowsNothingLater)
{
    standIn.waits = true;
    standIn.result = ConnectAttemptResult::failed(text("逾時。"));
    auto sheet = makeSheet(passwordHost(), false, QStringLiteral("ops"));
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    pressReturn(*sheet);
    // Without a pending operation, Cancel would close an idle sheet and the test would prove
    // nothing about an attempt.
    ASSERT_TRUE(standIn.gate.isWaited());

    QTest::mouseClick(button(*sheet, text("取消")), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // Closing the sheet does not stop the operation by itself; the cancelled token is how the
    // operation can learn that nobody wants its result.
    EXPECT_TRUE(standIn.tokens[0].isCancelled());

    // The operation ends later with a failure: nothing shows and nothing closes twice.
    standIn.gate.open();
    // Gives anything queued by the late result a chance to run before the checks that nothing
    // happened.
    QApplication::processEvents();
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(visibleLabel(*sheet, text("逾時。")));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(sheet->isConnecting());
}

TEST_F(ConnectionUsernameViewTest, EscapeAndDestructionAlsoCancelTheAttempt)
{
    standIn.waits = true;
    auto sheet = makeSheet(passwordHost(), false, QStringLiteral("ops"));
    pressReturn(*sheet);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(standIn.tokens.at(0).isCancelled());
    standIn.gate.open();
    EXPECT_EQ(sheet->result(), QDialog::Rejected);

    // The sheet itself goes away while the operation waits; its late result reaches no sheet.
    standIn = StandIn();
    standIn.waits = true;
    standIn.result = ConnectAttemptResult::failed(text("逾時。"));
    auto gone = makeSheet(passwordHost(), false, QStringLiteral("ops"));
    pressReturn(*gone);
    ASSERT_TRUE(standIn.gate.isWaited());
    gone.reset();
    EXPECT_TRUE(standIn.tokens.at(0).isCancelled());
    standIn.gate.open();
    QApplication::processEvents();
}
