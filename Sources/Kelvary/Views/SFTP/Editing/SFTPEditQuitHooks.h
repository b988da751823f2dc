#pragma once

// Where quitting reaches the edit quit guard until the application object stands: the alert that asks the
// question, the close of the last window, the session manager's save request (a logout), and the
// termination signals read on the loop. A close or logout the user turns down leaves everything as it was.

#include <QObject>

#include "Kelvary/Services/SFTP/Editing/SFTPEditQuitGuard.h"

class QGuiApplication;
class QWidget;

namespace Kelvary {

class TerminationSignals;

namespace SFTPEditQuitHooks {

// The application-modal alert: "返回" (the default) or "保留副本並退出".
SFTPEditQuitGuard::Choice ask(QWidget* parent = nullptr);

// The last visible window's close asks the guard; a refused quit keeps the window open.
void guardClose(QWidget& window, SFTPEditQuitGuard& guard);

// A logout asks the guard when the session manager lets us interact (cancel = the logout is cancelled),
// and holds the works without asking otherwise; each termination signal holds them and quits.
void install(QGuiApplication& application, SFTPEditQuitGuard& guard, TerminationSignals& termination);

} // namespace SFTPEditQuitHooks

} // namespace Kelvary
