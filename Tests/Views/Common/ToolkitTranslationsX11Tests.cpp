// Test labels: ui
// Qt's own texts once the application has installed its catalogs, on a private X server where the file
// dialogs are the toolkit's own: the settings window's export and import panels, as the application opens
// them, say "尋找於：", "儲存" and "取消"; a text field's context menu and a standard message box speak
// Traditional Chinese; and the name of a key recorded for a shortcut stays the toolkit's untranslated one.

#include "Support/Desktop/SessionBusAutolaunch.h"
#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Views/Common/ToolkitTranslations.h"
#include "Kelvary/Views/Settings/SettingsFilePanels.h"
#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using namespace Kelvary;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

QStringList buttonTexts(const QWidget& dialog)
{
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty()) texts << button->text();
    }
    return texts;
}

QStringList labelTexts(const QWidget& dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

std::string joined(const QStringList& texts)
{
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// What a panel showed while it was open, before it was cancelled.
struct SeenPanel {
    QStringList labels;
    QStringList buttons;
};

class ToolkitTranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::preventSessionBusAutolaunch();
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        ASSERT_TRUE(ToolkitTranslations::install(*qApp)) << "Qt's catalogs are missing (package qt6-translations-l10n)";
        window = std::make_unique<QWidget>();
        window->setGeometry(0, 0, 900, 700);
        window->show();
        ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }

    void TearDown() override { window.reset(); }

    // Runs `open`, which shows a modal panel; reads the panel, saves a picture of it as `name` and cancels it.
    SeenPanel whileOpen(const std::function<void()>& open, const std::string& name)
    {
        SeenPanel seen;
        std::function<void()> look;
        look = [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                QTimer::singleShot(50, look);
                return;
            }
            pumpFor(std::chrono::milliseconds(300));
            seen.labels = labelTexts(*dialog);
            seen.buttons = buttonTexts(*dialog);
            const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                              ("toolkit-translations-" + name + ".png");
            dialog->screen()->grabWindow(dialog->winId()).save(QString::fromStdString(path.string()));
            dialog->reject();
        };
        QTimer::singleShot(0, look);
        open();
        return seen;
    }

    std::unique_ptr<QWidget> window;
};

} // namespace

TEST_F(ToolkitTranslationsTest, TheSettingsFilePanelsSpeakChinese)
{
    const SettingsFilePanels panels = SettingsFilePanels::standard();
    const SeenPanel exported = whileOpen([&] { EXPECT_EQ(panels.chooseExportLocation(window.get(), "hosts"), std::nullopt); },
                                         "export");
    EXPECT_TRUE(exported.labels.contains(QStringLiteral("尋找於："))) << joined(exported.labels);
    EXPECT_FALSE(exported.labels.contains(QStringLiteral("Look in:"))) << joined(exported.labels);
    EXPECT_TRUE(exported.buttons.contains(QStringLiteral("儲存(&S)")) || exported.buttons.contains(QStringLiteral("儲存")))
        << joined(exported.buttons);
    EXPECT_TRUE(exported.buttons.contains(QStringLiteral("取消"))) << joined(exported.buttons);
    for (const QString& english : {QStringLiteral("&Save"), QStringLiteral("Cancel")})
        EXPECT_FALSE(exported.buttons.contains(english)) << joined(exported.buttons);

    const SeenPanel imported = whileOpen([&] { EXPECT_TRUE(panels.chooseImportFile(window.get()).ok()); }, "import");
    EXPECT_TRUE(imported.labels.contains(QStringLiteral("尋找於："))) << joined(imported.labels);
    EXPECT_TRUE(imported.buttons.contains(QStringLiteral("取消"))) << joined(imported.buttons);
    for (const QString& english : {QStringLiteral("&Open"), QStringLiteral("Cancel")})
        EXPECT_FALSE(imported.buttons.contains(english)) << joined(imported.buttons);
}

TEST_F(ToolkitTranslationsTest, ContextMenusAndStandardButtonsSpeakChinese)
{
    QLineEdit field(window.get());
    field.setText(QStringLiteral("text"));
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) entries << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    EXPECT_TRUE(entries.contains(QStringLiteral("複製(&C)"))) << joined(entries);
    EXPECT_TRUE(entries.contains(QStringLiteral("貼上(&P)"))) << joined(entries);
    EXPECT_FALSE(entries.contains(QStringLiteral("&Copy"))) << joined(entries);

    QMessageBox box(QMessageBox::Question, QStringLiteral("標題"), QStringLiteral("內容"),
                    QMessageBox::Ok | QMessageBox::Cancel, window.get());
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST_F(ToolkitTranslationsTest, ARecordedKeyKeepsItsUntranslatedName)
{
    // Qt's catalog calls these keys "空白鍵" and "左鍵"; a stored shortcut keeps the names it always had.
    for (const auto& [key, name] : {std::pair{Qt::Key_Space, "Space"}, std::pair{Qt::Key_Left, "Left"},
                                    std::pair{Qt::Key_Delete, "Del"}}) {
        const QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(appShortcutKeyEvent(press).keyName, name);
    }
}
