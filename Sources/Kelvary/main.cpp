// Entry point of Corvane: reads the command line, then starts the application object and runs the event loop
// until the application ends. A second instance on the same data folder says who holds it and ends without
// building anything. CORVANE_INSTANCE_NAME, when set, names this instance in the title of each of its windows
// ("Corvane — 電腦 A"), so that instances run side by side on one desktop (scripts/try-sync --two) can be told
// apart.

#include "Kelvary/AppCommandLine.h"
#include "Kelvary/Kelvary.h"
#include "Kelvary/Platform/Processes/TerminationSignals.h"
#include "Kelvary/Views/Common/ToolkitTranslations.h"

#include <QApplication>

#include <cstdio>

namespace {

// What a process that does not run the application prints, and its exit status.
int answerWithoutGUI(const Kelvary::AppCommandLine& line)
{
    using Action = Kelvary::AppCommandLine::Action;
    switch (line.action) {
    case Action::help:
        std::fputs(Kelvary::AppCommandLine::help().c_str(), stdout);
        return Kelvary::AppCommandLine::helpStatus;
    case Action::version:
        std::fputs(Kelvary::AppCommandLine::version(Kelvary::appBuildInfo()).c_str(), stdout);
        return Kelvary::AppCommandLine::helpStatus;
    case Action::refuse:
        std::fprintf(stderr, "%s\n%s", line.refusal.c_str(), Kelvary::AppCommandLine::usage().c_str());
        return Kelvary::AppCommandLine::usageStatus;
    case Action::run: break;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // Before the GUI: asking for help or the version needs no display, and a mistake starts nothing.
    const auto line = Kelvary::AppCommandLine::parse(argc, argv);
    if (line.action != Kelvary::AppCommandLine::Action::run) return answerWithoutGUI(line);

    // Before Qt starts any thread, so that every thread leaves the signals to the loop.
    Kelvary::TerminationSignals::block();
    QApplication app(argc, argv);
    Kelvary::KelvaryApp::identifyApplication(app);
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
