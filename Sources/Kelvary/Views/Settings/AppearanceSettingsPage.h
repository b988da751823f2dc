#pragma once

// The settings window's "外觀" tab: the theme picker, which selects through the appearance store (the store
// saves the choice and publishes the scheme), the switch for coloured level labels in terminal output and the
// terminals' history length (lines, or unlimited), each kept by its preference, whose change every open pane
// follows. The page keeps no state of its own.

#include "Kelvary/Views/Settings/SettingsForm.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace Kelvary {

class AppAppearanceStore;
class TerminalMessageHighlightPreference;
class TerminalScrollbackPreference;

class AppearanceSettingsPage : public SettingsFormPage {
    Q_OBJECT

public:
    // `scrollback` absent: the application's.
    AppearanceSettingsPage(AppAppearanceStore& appearance, TerminalMessageHighlightPreference& highlight,
                           QWidget* parent = nullptr, TerminalScrollbackPreference* scrollback = nullptr);

    QComboBox* themePicker() const { return themePicker_; }
    QCheckBox* highlightSwitch() const { return highlightSwitch_; }
    QSpinBox* scrollbackLines() const { return scrollbackLines_; }
    QCheckBox* unlimitedScrollback() const { return unlimitedScrollback_; }

private:
    void showSelectedTheme();
    void addScrollbackSection();
    void showScrollback();

    AppAppearanceStore& appearance_;
    TerminalMessageHighlightPreference& highlight_;
    QComboBox* themePicker_ = nullptr;
    QCheckBox* highlightSwitch_ = nullptr;
    TerminalScrollbackPreference& scrollback_;
    QSpinBox* scrollbackLines_ = nullptr;
    QCheckBox* unlimitedScrollback_ = nullptr;
};

} // namespace Kelvary
