#pragma once

// The settings window's "外觀" tab: the theme picker, which selects through the appearance store (the store
// saves the choice and publishes the scheme), and the switch for coloured level labels in terminal output,
// kept by its preference, whose change every open pane follows. The page keeps no state of its own.

#include "Kelvary/Views/Settings/SettingsForm.h"

class QCheckBox;
class QComboBox;

namespace Kelvary {

class AppAppearanceStore;
class TerminalMessageHighlightPreference;

class AppearanceSettingsPage : public SettingsFormPage {
    Q_OBJECT

public:
    AppearanceSettingsPage(AppAppearanceStore& appearance, TerminalMessageHighlightPreference& highlight,
                           QWidget* parent = nullptr);

    QComboBox* themePicker() const { return themePicker_; }
    QCheckBox* highlightSwitch() const { return highlightSwitch_; }

private:
    void showSelectedTheme();

    AppAppearanceStore& appearance_;
    TerminalMessageHighlightPreference& highlight_;
    QComboBox* themePicker_ = nullptr;
    QCheckBox* highlightSwitch_ = nullptr;
};

} // namespace Kelvary
