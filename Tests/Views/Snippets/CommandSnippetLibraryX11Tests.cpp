// Test labels: ui
// The snippet panel beside a real shell pane on a private Xvfb, under real X11 input: xdotool chooses the
// library from the menu and clicks "填入終端", the command waits in the pane until the user's Return, and
// "複製" hands the command to another program (xclip) through the clipboard, byte for byte.

#include "Views/Snippets/SnippetPanelFixture.h"
#include "Views/Snippets/SnippetShellPane.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

#include <filesystem>
#include <fstream>

#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"
#include "Support/FileEnvironment.h"
#include "Support/View/X11TestEnvironment.h"

using namespace Kelvary;
using namespace SnippetPanelTest;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
const auto* const commandSnippetLibraryX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1280x900x24"));

void clickAt(QPoint global)
{
    xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
    pumpFor(std::chrono::milliseconds(100));
    xdotool({"click", "1"});
}

void click(QWidget& widget)
{
    clickAt(widget.mapToGlobal(widget.rect().center()));
}

// What another program reads from the clipboard, while this process keeps answering for it.
std::string readClipboard()
{
    QProcess process;
    process.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!process.waitForStarted(5000)) return "<xclip did not start>";
    pumpUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    return process.readAllStandardOutput().toStdString();
}

// The main window as far as the snippet panel goes: the pane, the panel it opens for the selected pane,
// and the menu item that opens it.
class SnippetWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null && command -v xclip >/dev/null"}) != 0)
            FAIL() << "xdotool or xclip is missing (packages xdotool, xclip)";
        pane = std::make_unique<ShellPane>();
        ASSERT_TRUE(pane->settles(true)) << pane->view->output;
        ASSERT_TRUE(pane->run("PS1='pane$ '; PROMPT_COMMAND=; cd " + directory.path()));
        store = std::make_unique<CommandSnippetStore>(directory.file("Command Snippets/snippets.json"));
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
        shortcuts = std::make_unique<AppShortcutStore>(*defaults);
        commands = std::make_unique<SnippetLibraryCommands>(*shortcuts);

        auto* bar = new QMenuBar(&pane->window);
        menu = bar->addMenu(QStringLiteral("檢視"));
        menu->addAction(QStringLiteral("快速操作…"));
        commands->install(*menu);
        pane->window.layout()->setMenuBar(bar);
        commands->setOpen([this] { openLibrary(); });
        pane->window.setGeometry(20, 20, 900, 760);
        pane->window.activateWindow();
        pumpFor(std::chrono::milliseconds(300));
    }

    void TearDown() override
    {
        commands.reset();
        if (!X11Environment::display.empty()) xdotool({"mousemove", "0", "0"});
        pane.reset();
    }

    // `openSnippets(for:)` with the selected pane: it becomes the target and the panel shows.
    void openLibrary()
    {
        ++opens;
        target = pane->target();
        if (!panel) {
            panel = new CommandSnippetLibraryView(
                *store,
                [this](const CommandSnippet& chosen) -> Result<void, CommandSnippetStoreError> {
                    auto typed = pane->session->insertSnippet(chosen, *target);
                    if (!typed) return fail(CommandSnippetStoreError(typed.error()));
                    panel->hide();
                    return {};
                },
                [this] { panel->hide(); }, nullptr, &pane->window);
            pane->window.layout()->addWidget(panel);
        }
        panel->setTarget({target, "本地 Terminal · 本機 · bash", pane->session.get(), pane->session->id()});
        panel->show();
    }

    // Opens the View menu with the mouse and chooses the library item.
    void chooseMenuItem()
    {
        auto* bar = pane->window.findChild<QMenuBar*>();
        clickAt(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center()));
        ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
        pumpFor(std::chrono::milliseconds(150));
        EXPECT_EQ(menu->actions().at(1)->text(), SnippetLibraryCommands::title(*shortcuts));
        clickAt(menu->mapToGlobal(menu->actionGeometry(commands->action()).center()));
        pumpUntil([&] { return !menu->isVisible(); });
    }

    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<ShellPane> pane;
    std::unique_ptr<CommandSnippetStore> store;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppShortcutStore> shortcuts;
    std::unique_ptr<SnippetLibraryCommands> commands;
    QMenu* menu = nullptr;
    CommandSnippetLibraryView* panel = nullptr;
    std::optional<SnippetTargetIdentity> target;
    int opens = 0;
};

} // namespace

TEST_F(SnippetWindowX11Test, TheMenuOpensTheLibraryAndAClickTypesTheCommandForTheUsersReturn)
{
    const auto chosen = snippet("問候", "  echo \xE4\xBD\xA0\xE5\xA5\xBD world  ");
    ASSERT_TRUE(store->save(chosen).ok());
    const AppShortcutDefinition controlShiftY{Qt::Key_Y, "Y", AppShortcutModifiers(AppShortcutModifiers::control | AppShortcutModifiers::shift)};
    ASSERT_TRUE(shortcuts->assign(controlShiftY, AppShortcutAction::openSnippetLibrary).ok());
    EXPECT_EQ(commands->action()->text(), QString::fromUtf8("常用指令庫…\u3000Ctrl+Shift+Y"));

    chooseMenuItem();
    ASSERT_EQ(opens, 1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->target().target, std::optional<SnippetTargetIdentity>(pane->target()));
    panel->select(chosen.id);

    ASSERT_TRUE(pane->run("rm -f out"));
    pane->type("read -r x; printf %s \"$x\" > out\r");
    pumpFor(std::chrono::milliseconds(300));
    SnippetInsertButton* insert = panel->insertButton();
    ASSERT_NE(insert, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return insert->isEnabled(); })) << "within half a second of real time";
    pumpFor(std::chrono::milliseconds(100));
    click(*insert);
    ASSERT_TRUE(pumpUntil([&] { return panel->isHidden(); }));
    EXPECT_EQ(QApplication::focusWidget(), pane->view) << "the pane has the focus";

    const std::string out = directory.file("out");
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(out)) << "the command waits for the user's Return";
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; }))
        << pane->view->output;
    std::ifstream in(out, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // read -r drops the blanks at both ends of the line; the line typed is the command as stored.
    EXPECT_EQ(written, "echo \xE4\xBD\xA0\xE5\xA5\xBD world");
    EXPECT_NE(pane->view->output.find(chosen.command), std::string::npos) << "typed byte for byte";

    // Choosing the item again while it is shown keeps it shown and records the pane again.
    chooseMenuItem();
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(SnippetWindowX11Test, CopiedCommandsReachAnotherProgramByteForByte)
{
    const auto one = snippet("One line", "grep -rn '\xE8\xA8\xAD\xE5\xAE\x9A' /etc  ");
    const auto lines = snippet("Lines", "cd /tmp\n\tls -la\n  echo done\n");
    ASSERT_TRUE(store->save(one).ok());
    ASSERT_TRUE(store->save(lines).ok());
    openLibrary();
    for (const auto& item : {one, lines}) {
        SCOPED_TRACE(item.title);
        panel->select(item.id);
        auto* copy = shown<QPushButton>(*panel, "copy");
        ASSERT_NE(copy, nullptr);
        pumpFor(std::chrono::milliseconds(100));
        click(*copy);
        ASSERT_TRUE(pumpUntil([&] { return panel->copied(); }));
        EXPECT_EQ(readClipboard(), item.command);
    }
    EXPECT_NE(QApplication::clipboard()->text(QClipboard::Selection), QString::fromStdString(lines.command))
        << "the primary selection is left alone";
}
