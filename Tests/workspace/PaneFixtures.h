#pragma once

// What the pane tests share: the screen's text, an ssh session of a host whose child is a plain sleeper (for
// views that only read what the session publishes), the dark palette and the screenshots next to the test
// executable.

#include "Kelvary/Services/SSHDiagnosticStream.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Ondrel/Terminal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

namespace PaneTest {

inline std::string screenOf(Ondrel::Terminal& terminal)
{
    std::string text;
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
    }
    std::erase(text, '\0');
    return text;
}

inline std::unique_ptr<Kelvary::TerminalSession>
sleeperSSHSession(std::optional<Kelvary::HostProfile> host,
                  Kelvary::SSHSessionOrigin origin = Kelvary::SSHSessionOrigin::savedHost,
                  std::vector<std::string> extraArguments = {})
{
    auto stream = Kelvary::SSHDiagnosticStream::create(false);
    if (!stream.ok()) return nullptr;
    Kelvary::TerminalSession::SSHParameters parameters;
    parameters.origin = origin;
    parameters.host = host;
    if (host) parameters.username = host->username;
    parameters.executable = "/bin/sleep";
    parameters.execName = "sleep";
    parameters.arguments = {"30"};
    parameters.arguments.insert(parameters.arguments.end(), extraArguments.begin(), extraArguments.end());
    parameters.environment = {"LANG=C.UTF-8"};
    parameters.diagnosticStream = std::move(stream.value());
    return Kelvary::TerminalSession::ssh(std::move(parameters));
}

inline QPalette darkPalette()
{
    QPalette palette;
    const QColor textColour(0xF0, 0xF5, 0xFC);
    palette.setColor(QPalette::Window, QColor(0x14, 0x20, 0x35));
    palette.setColor(QPalette::WindowText, textColour);
    palette.setColor(QPalette::Base, QColor(0x20, 0x2E, 0x45));
    palette.setColor(QPalette::Text, textColour);
    palette.setColor(QPalette::Button, QColor(0x26, 0x36, 0x50));
    palette.setColor(QPalette::ButtonText, textColour);
    return palette;
}

inline void setAppearance(bool dark)
{
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    QApplication::processEvents();
}

// Saves the widget's picture next to the test executable and returns it.
inline QImage screenshot(QWidget& widget, const std::string& name)
{
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / (name + ".png");
    image.save(QString::fromStdString(path.string()));
    return image;
}

} // namespace PaneTest
