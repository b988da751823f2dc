// Entry point of Corvane: starts the application object and runs the event loop until the application ends.
// A second instance on the same data folder says who holds it and ends without building anything.
// CORVANE_INSTANCE_NAME, when set, names this instance in the title of each of its windows ("Corvane — 電腦 A"),
// so that instances run side by side on one desktop (scripts/try-sync --two) can be told apart.

#include "Kelvary/Kelvary.h"
#include "Kelvary/Platform/Processes/TerminationSignals.h"
#include "Kelvary/Views/Common/ToolkitTranslations.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Before Qt starts any thread, so that every thread leaves the signals to the loop.
    Kelvary::TerminationSignals::block();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    Kelvary::ToolkitTranslations::install(app);
    // The platform appends the display name to every window title.
    if (const QString instance = qEnvironmentVariable("CORVANE_INSTANCE_NAME").trimmed(); !instance.isEmpty())
        QApplication::setApplicationDisplayName(instance);

    Kelvary::KelvaryApp kelvary;
    if (auto started = kelvary.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().description().c_str());
        return 1;
    }
    kelvary.installQuitHooks(app);
    kelvary.show();
    return app.exec();
}
