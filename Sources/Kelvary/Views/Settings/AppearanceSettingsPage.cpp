/*
 * Lets the user choose the theme, the colouring of message labels and the length of the terminal
 * history. Each control passes the user's change to a store or preference object, and the change
 * signal of that object sets the control again, so a change made elsewhere shows here too. Signals
 * are blocked during that second step to keep a shown value from being written back.
 */
#include "Kelvary/Views/Settings/AppearanceSettingsPage.h"

#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Appearance/TerminalScrollbackPreference.h"
#include "Kelvary/Views/Common/SheetStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

// Falls back to the shared scrollback preference when no pointer is given. The page keeps
// references only, so the objects passed in must outlive it.
AppearanceSettingsPage::AppearanceSettingsPage(AppAppearanceStore& appearance,
                                               TerminalMessageHighlightPreference& highlight, QWidget* parent,
                                               TerminalScrollbackPreference* scrollback)
    : SettingsFormPage(parent), appearance_(appearance), highlight_(highlight),
      scrollback_(scrollback ? *scrollback : TerminalScrollbackPreference::shared())
{
    QVBoxLayout* theme = addSection(text("外觀"));
    auto* pickerRow = new QFormLayout();
    pickerRow->setContentsMargins(0, 0, 0, 0);
    themePicker_ = new QComboBox(widget());
    themePicker_->setObjectName(QStringLiteral("theme"));
    // The raw value travels as item data: the picker's handler sends it to the store, and
    // showSelectedTheme searches by it, so the visible title can change freely.
    for (const AppTheme entry : allAppThemes) themePicker_->addItem(title(entry), rawValue(entry));
    pickerRow->addRow(QStringLiteral("Theme"), themePicker_);
    theme->addLayout(pickerRow);
    theme->addWidget(SettingsForm::caption(text("主題會套用到主機庫、設定與所有本機／SSH 終端機分頁。"), widget()));

    QVBoxLayout* messages = addSection(text("終端訊息"));
    highlightSwitch_ = new QCheckBox(text("訊息等級標籤分色"), widget());
    highlightSwitch_->setObjectName(QStringLiteral("messageHighlight"));
    // Set before the toggled signal is connected, so filling in the first value does not write to
    // the preference.
    highlightSwitch_->setChecked(highlight_.enabled());
    messages->addWidget(highlightSwitch_);
    messages->addWidget(SettingsForm::caption(
        text("依行首的 [資訊]、[警告]、[合格]、[成功] 等標籤分色，只改標籤、不改複製文字。全螢幕終端程式及自訂底色不套用；"
             "關閉後保留原本 ANSI 配色。"),
        widget()));
    addScrollbackSection();
    finish();

    showSelectedTheme();
    // The picker only asks the store; what it shows is what the store publishes.
    connect(themePicker_, &QComboBox::activated, this,
            [this](int index) { appearance_.selectTheme(themePicker_->itemData(index).toString()); });
    connect(&appearance_, &AppAppearanceStore::selectedThemeChanged, this, &AppearanceSettingsPage::showSelectedTheme);
    connect(highlightSwitch_, &QCheckBox::toggled, this, [this](bool on) { highlight_.setEnabled(on); });
    connect(&highlight_, &TerminalMessageHighlightPreference::enabledChanged, this, [this](bool on) {
        // The toggled signal also fires for setChecked, so without the blocker a published change
        // would go back to the preference.
        const QSignalBlocker blocker(highlightSwitch_);
        highlightSwitch_->setChecked(on);
    });
}

void AppearanceSettingsPage::addScrollbackSection()
{
    QVBoxLayout* history = addSection(text("終端機回捲"));
    auto* row = new QFormLayout();
    row->setContentsMargins(0, 0, 0, 0);
    scrollbackLines_ = new QSpinBox(widget());
    scrollbackLines_->setObjectName(QStringLiteral("scrollbackLines"));
    scrollbackLines_->setRange(0, int(TerminalScrollbackPreference::maximumLines));
    scrollbackLines_->setSingleStep(1000);
    scrollbackLines_->setGroupSeparatorShown(true);
    scrollbackLines_->setSuffix(text(" 行"));
    // A typed number counts when the field is left or Return is pressed, not at every digit.
    scrollbackLines_->setKeyboardTracking(false);
    row->addRow(text("保留行數"), scrollbackLines_);
    history->addLayout(row);
    unlimitedScrollback_ = new QCheckBox(text("不限行數（以記憶體為上限）"), widget());
    unlimitedScrollback_->setObjectName(QStringLiteral("unlimitedScrollback"));
    history->addWidget(unlimitedScrollback_);
    history->addWidget(SettingsForm::caption(
        text("套用到所有終端機分頁，包括已開啟的；減少行數時會捨棄最舊的紀錄。"), widget()));
    showScrollback();
    connect(scrollbackLines_, &QSpinBox::valueChanged, this, [this](int lines) { scrollback_.setLines(lines); });
    connect(unlimitedScrollback_, &QCheckBox::toggled, this, [this](bool on) { scrollback_.setUnlimited(on); });
    connect(&scrollback_, &TerminalScrollbackPreference::changed, this, &AppearanceSettingsPage::showScrollback);
}

void AppearanceSettingsPage::showScrollback()
{
    // Both controls are silenced because both are set below. Otherwise showing the default number
    // while unlimited is on would reach setLines and replace the stored count.
    const QSignalBlocker lines(scrollbackLines_);
    const QSignalBlocker unlimited(unlimitedScrollback_);
    unlimitedScrollback_->setChecked(scrollback_.unlimited());
    scrollbackLines_->setEnabled(!scrollback_.unlimited());
    // With no limit there is no count to show, so the disabled field displays the default.
    scrollbackLines_->setValue(int(scrollback_.unlimited() ? TerminalScrollbackPreference::defaultLines : scrollback_.lines()));
}

void AppearanceSettingsPage::showSelectedTheme()
{
    const QSignalBlocker blocker(themePicker_);
    // A theme that is not in the list gives index -1, which leaves the picker with no selection.
    themePicker_->setCurrentIndex(themePicker_->findData(rawValue(appearance_.selectedTheme())));
}

} // namespace Kelvary
