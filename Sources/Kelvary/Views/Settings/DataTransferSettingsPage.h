#pragma once

// The settings window's "匯入與匯出" tab: which files the application exchanges, what an export leaves out,
// and the two actions, choosing a file to import and exporting the library. The page writes nothing to the
// library and keeps nothing: its window carries both actions out and gives it the last success notice,
// which stays until the next success replaces it.

#include "Kelvary/Views/Settings/SettingsForm.h"

#include <functional>
#include <optional>

class QPushButton;

namespace Kelvary {

class DataTransferSettingsPage : public SettingsFormPage {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> chooseImportFile;
        std::function<void()> beginExport;
    };

    explicit DataTransferSettingsPage(Actions actions, QWidget* parent = nullptr);

    void setStatusMessage(const std::optional<QString>& message);
    // The notice while one is shown, else none.
    SymbolLabel* statusLabel() const;
    QPushButton* importButton() const { return import_; }
    QPushButton* exportButton() const { return export_; }

private:
    Actions actions_;
    QPushButton* import_ = nullptr;
    QPushButton* export_ = nullptr;
    SymbolLabel* status_ = nullptr;
};

} // namespace Kelvary
