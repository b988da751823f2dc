/*
 * Feeds three ways of leaving the program into one quit guard: a window's close event, the session
 * manager's commit request and a termination signal. Close and an interactive logout obey the
 * guard's answer, while a signal skips the question. The alert here turns a click into one of the
 * guard's choices.
 */
#include "Kelvary/Views/SFTP/Editing/SFTPEditQuitHooks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QWidget>

#include "Kelvary/Platform/Processes/TerminationSignals.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary::SFTPEditQuitHooks {

namespace {

using SheetStyle::text;

bool isLastVisibleWindow(const QWidget& window)
{
    // Tooltips, popups and windows marked not to show on screen don't count; a minimised window
    // still does, because Qt reports it as visible.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != &window && other->isVisible() && other->isWindow() && other->windowType() != Qt::ToolTip
            && other->windowType() != Qt::Popup && !other->testAttribute(Qt::WA_DontShowOnScreen)) {
            return false;
        }
    }
    return true;
}

class CloseFilter : public QObject {
public:
    CloseFilter(QWidget& window, SFTPEditQuitGuard& guard) : QObject(&window), guard_(guard) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close) return false;
        auto* window = static_cast<QWidget*>(watched);
        // The window test comes first, so closing one of several windows never raises the
        // question.
        if (!isLastVisibleWindow(*window) || guard_.shouldTerminate()) return false;
        event->ignore();
        // Consuming the event keeps the window's own closeEvent from running and accepting it
        // again.
        return true;
    }

private:
    SFTPEditQuitGuard& guard_;
};

} // namespace

SFTPEditQuitGuard::Choice ask(QWidget* parent)
{
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(text(SFTPEditQuitGuard::messageText));
    alert.setInformativeText(text(SFTPEditQuitGuard::informativeText));
    QPushButton* back = alert.addButton(text(SFTPEditQuitGuard::backButton), QMessageBox::RejectRole);
    QPushButton* keep = alert.addButton(text(SFTPEditQuitGuard::keepCopiesButton), QMessageBox::AcceptRole);
    alert.setDefaultButton(back);
    alert.setEscapeButton(back);
    alert.exec();
    // Escape resolves to the back button, so only a click on the keep button quits.
    return alert.clickedButton() == keep ? SFTPEditQuitGuard::Choice::keepCopiesAndQuit : SFTPEditQuitGuard::Choice::back;
}

void guardClose(QWidget& window, SFTPEditQuitGuard& guard)
{
    // The window owns the filter, which holds the guard by reference, so the guard must outlive
    // the window.
    window.installEventFilter(new CloseFilter(window, guard));
}

void install(QGuiApplication& application, SFTPEditQuitGuard& guard, TerminationSignals& termination)
{
    // With the guard as context object, Qt drops the connection when the guard is destroyed.
    QObject::connect(&termination, &TerminationSignals::received, &guard, [&guard](int) { guard.quitWithoutAsking(); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &guard, [&guard](QSessionManager& manager) {
        if (manager.allowsInteraction()) {
            const bool quit = guard.shouldTerminate();
            manager.release();
            if (!quit) manager.cancel();
            return;
        }
        guard.quitWithoutAsking();
    });
}

} // namespace Kelvary::SFTPEditQuitHooks
