#pragma once

// The file panels of the settings window, as functions so that tests can stand in for the person who picks
// a file: the importer offers JSON files to open, the exporter a place to save a JSON file. Both are
// window-modal dialogs of the window they are given.

#include "Kelvary/Platform/Result.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace Kelvary {

struct SettingsFilePanels {
    // The chosen files (none when the user cancelled), or why the panel could not offer any.
    std::function<Result<std::vector<std::string>, std::string>(QWidget* parent)> chooseImportFile;
    // Where to save, nothing when the user cancelled. The suggested name has no extension.
    std::function<std::optional<std::string>(QWidget* parent, const QString& suggestedName)> chooseExportLocation;

    // QFileDialog with the filter "JSON (*.json)".
    static SettingsFilePanels standard();
};

} // namespace Kelvary
