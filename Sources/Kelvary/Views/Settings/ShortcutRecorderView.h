#pragma once

// The sheet that records the next key combination for one action. Its key monitor is an event filter on the
// sheet's own window, installed once the sheet is shown (and only while it is): a press in any other window,
// the main window included, is never seen, and nothing is recorded unless the sheet's window holds the
// keyboard. Escape closes it unchanged; Backspace or Delete, with any modifiers,
// disables the action; another key is recorded through the store's rules, a refusal staying on the sheet
// until the next try. A modifier pressed on its own waits for the key that follows. The input method is off
// while it records, so a press is never composed into text.

#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"

#include <QDialog>
#include <QPointer>
#include <QWindow>

#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace Kelvary {

class AppShortcutStore;
class ToneLabel;

class ShortcutRecorderView : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 450;
    static constexpr int sheetHeight = 310;

    ShortcutRecorderView(AppShortcutAction action, AppShortcutStore& store, QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    AppShortcutAction action() const { return action_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString assignmentText() const;
    // The window whose presses are recorded; none until the monitor is installed, or when another window
    // had the keyboard then.
    QWindow* recordingWindow() const { return recordingWindow_; }
    bool monitorInstalled() const { return monitored_ != nullptr; }
    QPushButton* cancelButton() const { return cancel_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void installRecorder();
    void removeRecorder();
    void followFocusWindow(QWindow* focus);
    // True when the press was taken (and goes nowhere else).
    bool handleKey(QKeyEvent& event);
    void showError(const QString& message);
    void paintSymbols();
    void fitMessage();
    void refresh();

    AppShortcutAction action_;
    AppShortcutStore& store_;
    std::optional<QString> errorMessage_;
    QPointer<QWindow> monitored_;
    QPointer<QWindow> recordingWindow_;
    int installGeneration_ = 0;

    QLabel* symbol_ = nullptr;
    QLabel* current_ = nullptr;
    ToneLabel* hint_ = nullptr;
    QLabel* errorSymbol_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace Kelvary
