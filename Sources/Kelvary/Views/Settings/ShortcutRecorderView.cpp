/*
 * Runs a small window-modal dialog that reads one key combination and makes it the shortcut of a
 * given action. Showing the dialog queues the installation of an event filter on its native
 * window; hiding or destroying it takes the filter away again. Key events go from eventFilter to
 * handleKey, which cancels, clears the assignment or asks the store for a new one, and closes the
 * dialog unless the press is refused. The combination on display is read back from the store and
 * follows its change signal, not the key press itself.
 */
#include "Kelvary/Views/Settings/ShortcutRecorderView.h"

#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Settings/SettingsForm.h"
#include "Kelvary/Views/Settings/ShortcutsSettingsPage.h"
#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int padding = 28;
constexpr int spacing = 18;

const char* hintText = "組合必須包含 Ctrl、Alt 或 Super。按 Backspace 停用，按 Esc 取消。";
const char* missingModifierText = "請按下包含 Ctrl、Alt 或 Super 的快捷鍵組合。";

// Keys that eventFilter passes on without recording. Otherwise holding Ctrl on the way to Ctrl+K
// would reach handleKey as a press of its own, before K arrives.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch: return true;
    default: return false;
    }
}

} // namespace

ShortcutRecorderView::ShortcutRecorderView(AppShortcutAction action, AppShortcutStore& store, QWidget* parent)
    : QDialog(parent), action_(action), store_(store)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("錄製快捷鍵"));
    setFixedSize(sheetWidth, sheetHeight);
    // Presses are read as keys, never composed into text.
    setAttribute(Qt::WA_InputMethodEnabled, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignHCenter);

    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("symbol"));
    symbol_->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol_, 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(6);
    auto* heading = SheetStyle::plainLabel(text("設定「") + QString::fromStdString(title(action_)) + text("」"), this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(false);
    heading->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::Bold));
    titles->addWidget(heading);
    auto* instruction = new ToneLabel(text("請直接按下新的快捷鍵組合"), SettingsTone::secondary, this);
    instruction->setAlignment(Qt::AlignCenter);
    instruction->setWordWrap(false);
    titles->addWidget(instruction);
    layout->addLayout(titles);

    auto* box = new ThemeSurface(AppVisualTheme::selectedSurface, 10, this);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(22, 12, 22, 12);
    current_ = new QLabel(box);
    current_->setObjectName(QStringLiteral("currentAssignment"));
    current_->setTextFormat(Qt::PlainText);
    QFont large = font();
    // Scales the dialog's own font by 24/13: a 13-point font becomes 24 points, a 10-point one
    // about 18.5.
    large.setPointSizeF(font().pointSizeF() * 24.0 / 13.0);
    large.setWeight(QFont::DemiBold);
    current_->setFont(large);
    boxLayout->addWidget(current_);
    layout->addWidget(box, 0, Qt::AlignHCenter);

    auto* messageRow = new QHBoxLayout();
    messageRow->setSpacing(6);
    errorSymbol_ = new QLabel(this);
    errorSymbol_->hide();
    messageRow->addStretch(1);
    messageRow->addWidget(errorSymbol_, 0, Qt::AlignVCenter);
    hint_ = new ToneLabel(text(hintText), SettingsTone::secondary, this);
    hint_->setObjectName(QStringLiteral("message"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    messageRow->addWidget(hint_, 0);
    messageRow->addStretch(1);
    // Must come after the hint has its text and font, because both are measured.
    fitMessage();
    layout->addLayout(messageRow);

    cancel_ = new QPushButton(text("取消"), this);
    // Push buttons in a QDialog are auto-default, which lets Enter click them; here Enter is a key
    // press to be read like others.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);

    paintSymbols();
    connect(&store_, &AppShortcutStore::assignmentsChanged, this, &ShortcutRecorderView::refresh);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &ShortcutRecorderView::followFocusWindow);
    refresh();
}

ShortcutRecorderView::~ShortcutRecorderView()
{
    // Once the base destructors run, the hideEvent override of this class is out of reach, so the
    // filter is removed here too.
    removeRecorder();
}

void ShortcutRecorderView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The colours are drawn into the pixmaps, so a new palette takes effect only when they are
    // painted again.
    if (event->type() == QEvent::PaletteChange) paintSymbols();
}

void ShortcutRecorderView::paintSymbols()
{
    symbol_->setPixmap(SystemSymbol::pixmap("keyboard.badge.ellipsis", AppVisualTheme::accent.resolved(*this), 40,
                                            devicePixelRatioF()));
    errorSymbol_->setPixmap(SystemSymbol::pixmap("exclamationmark.triangle.fill", SheetStyle::errorColor(palette()), 14,
                                                 devicePixelRatioF()));
}

QString ShortcutRecorderView::assignmentText() const
{
    return current_->text();
}

void ShortcutRecorderView::refresh()
{
    current_->setText(shortcutAssignmentText(store_, action_, text("目前已停用")));
}

void ShortcutRecorderView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    installRecorder();
}

void ShortcutRecorderView::hideEvent(QHideEvent* event)
{
    removeRecorder();
    QDialog::hideEvent(event);
}

// Each queued installation carries the generation it was made for. On the first show
// removeRecorder raises the counter to 1 and this method to 2; if the dialog is hidden before the
// timer fires, the counter is 3, the callback still holds 2 and does nothing. The timer also has
// the dialog as its context, so it is dropped if the dialog is destroyed.
void ShortcutRecorderView::installRecorder()
{
    removeRecorder();
    // After the current turn of the event loop, once the sheet's window exists and has been activated.
    const int generation = ++installGeneration_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != installGeneration_ || !isVisible()) return;
        // If this is still null or another window, eventFilter records nothing until
        // followFocusWindow sees the sheet's window get the focus.
        recordingWindow_ = QGuiApplication::focusWindow();
        monitored_ = windowHandle();
        if (monitored_) monitored_->installEventFilter(this);
    });
}

// A window manager gives a new window the keyboard a little after it maps; the sheet counts as the window
// that held the keyboard at installation once that has happened.
void ShortcutRecorderView::followFocusWindow(QWindow* focus)
{
    if (monitored_ && focus == monitored_) recordingWindow_ = focus;
}

void ShortcutRecorderView::removeRecorder()
{
    // Outdates an installation that is still queued, even when no filter is in place yet. The
    // QPointer turns null by itself if the window goes first, hence the test below.
    ++installGeneration_;
    if (monitored_) monitored_->removeEventFilter(this);
    monitored_ = nullptr;
}

// Returning false lets the event travel on to the window; true ends it here. A stroke can arrive
// twice, as ShortcutOverride and then as KeyPress, and handleKey runs for the second alone, so it
// is not assigned twice.
bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != monitored_.data()) return false;
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    // Valid because both event types let through above are delivered as QKeyEvent.
    auto& key = *static_cast<QKeyEvent*>(event);
    // The keyboard belonged to another window when recording began: nothing here is recorded.
    if (recordingWindow_ != monitored_) return false;
    if (isModifierKey(key.key())) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed, so no menu key fires; the press itself follows.
        key.accept();
        return true;
    }
    return handleKey(key);
}

// The order of the tests matters: Escape, Backspace and Delete are caught before a definition is
// built, so Ctrl+Backspace clears the assignment instead of becoming one.
bool ShortcutRecorderView::handleKey(QKeyEvent& event)
{
    if (event.key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) {
        (void)store_.assign(std::nullopt, action_);
        accept();
        return true;
    }
    const auto definition = AppShortcutDefinition::fromEvent(appShortcutKeyEvent(event));
    if (!definition) {
        showError(text(missingModifierText));
        return true;
    }
    // A refusal leaves the dialog open with its filter in place, so the next press is simply
    // another try.
    auto assigned = store_.assign(*definition, action_);
    if (!assigned.ok()) {
        showError(QString::fromStdString(assigned.error().localizedDescription()));
        return true;
    }
    accept();
    return true;
}

// One line when it fits beside the symbol, centred; wrapped over the sheet's width otherwise.
void ShortcutRecorderView::fitMessage()
{
    // The sheet is 450 wide: less two paddings of 28 and 24 for the symbol, 370 remain. The 24
    // covers the 14 wide symbol, the row spacing of 6 and 4 to spare. Text 200 wide gets a minimum
    // of 204, text 500 wide is held to 370.
    const int available = sheetWidth - 2 * padding - 24;
    hint_->setMinimumWidth(std::min(hint_->fontMetrics().horizontalAdvance(hint_->text()) + 4, available));
}

// The message takes the place of the hint in the same label, and the hint does not come back while
// this dialog lives. The width is fitted last because it depends on the new text.
void ShortcutRecorderView::showError(const QString& message)
{
    errorMessage_ = message;
    hint_->setText(message);
    hint_->setTone(SettingsTone::error);
    errorSymbol_->show();
    fitMessage();
}

} // namespace Kelvary
