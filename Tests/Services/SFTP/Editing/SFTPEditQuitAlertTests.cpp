// Test labels: sftp
// The quit alert on the offscreen platform: closing the last window with edit works that need it asks, with
// "返回" as the default; going back keeps the window and the works as they were, keeping the copies closes
// it with the works held paused. A window that is not the last closes without asking. Screenshots of the
// alert in light and dark go next to the test executable.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "Kelvary/Services/SFTP/Editing/SFTPEditQuitGuard.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditQuitHooks.h"
#include "Services/SFTP/Editing/SFTPEditTestConnection.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

const auto* const sFTPEditQuitAlertViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1E, 0x1E, 0x1E);
    const QColor text(0xEE, 0xEE, 0xEE);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

// Answers the next alert with the button of that text, after looking at it.
void answer(const QString& button, std::function<void(QMessageBox&)> look)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, look] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (alert == nullptr) return;
        poll->stop();
        poll->deleteLater();
        look(*alert);
        for (QAbstractButton* candidate : alert->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
        alert->reject();
    });
    poll->start(10);
}

} // namespace

TEST(EditQuitAlert, TheLastWindowsCloseAsksAndHoldsTheWorksWhenTheUserKeepsTheCopies)
{
    TestSupport::TemporaryDirectory scratch;
    SFTPExternalEditStore store(scratch.file("SFTP Edits"));
    const UUID id = UUID::random();
    ASSERT_TRUE(store.createWork(id, SFTPEditTest::sampleTarget(), "Web", "/srv/a.txt", std::string(64, 'f'),
                                 SFTPEditRevision{std::string(64, 'a'), 1, 0, 0, 0644}, nullptr));
    store.update(id, [](SFTPEditWork& changed) {
        changed.state = SFTPEditWork::State::conflict;
        changed.message = "kept";
    });

    QMainWindow window;
    window.resize(400, 300);
    SFTPEditQuitGuard guard([&window] { return SFTPEditQuitHooks::ask(&window); }, &store);
    SFTPEditQuitHooks::guardClose(window, guard);
    window.show();

    // A second window closes without asking.
    QMainWindow other;
    SFTPEditQuitHooks::guardClose(other, guard);
    other.show();
    EXPECT_TRUE(other.close());

    answer(QStringLiteral("返回"), [](QMessageBox& alert) {
        EXPECT_EQ(alert.text(), QStringLiteral("停止編輯回存並退出 Corvane？"));
        EXPECT_EQ(alert.informativeText().toStdString(), SFTPEditQuitGuard::informativeText);
        ASSERT_TRUE(alert.defaultButton());
        EXPECT_EQ(alert.defaultButton()->text(), QStringLiteral("返回"));
        EXPECT_EQ(alert.buttons().size(), 2);
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
            QApplication::processEvents();
            const QImage image = alert.grab().toImage();
            const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                / (std::string("edit-quit-alert-") + (dark ? "dark" : "light") + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        }
        QApplication::setPalette(QApplication::style()->standardPalette());
    });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(store.work(id)->state, SFTPEditWork::State::conflict);

    store.resetRuntime(id);
    answer(QStringLiteral("保留副本並退出"), [](QMessageBox&) {});
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(store.work(id)->state, SFTPEditWork::State::paused);
    EXPECT_EQ(store.work(id)->message, "kept");
}
