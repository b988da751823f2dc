/*
 * Decides from the arguments alone whether the process runs the application, prints help or
 * version text, or refuses to start. Parsing walks the arguments once, checks each against its own
 * requests and a table of Qt options, and returns a value that carries the action and any refusal
 * text. Nothing is printed and nothing is handed to Qt here, so the caller acts on the result.
 */
#include "Kelvary/AppCommandLine.h"

#include "Kelvary/Views/Settings/SettingsView.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Kelvary {

namespace {

// Qt's own options that QGuiApplication, QApplication and the X11 and Wayland platforms read, and whether the
// next argument is their value. Qt also takes each with two dashes.
struct QtOption {
    std::string_view name;
    bool takesValue;
};
// Names stand without dashes, as the parser strips them before the lookup. A wrong takesValue flag
// would make the parser skip a real argument or refuse an option's value.
constexpr std::array<QtOption, 21> qtOptions = {{
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},     {"qwindowtitle", true},  {"title", true},
    {"qwindowicon", true}, {"icon", true},               {"session", true},       {"display", true},
    {"name", true},       {"style", true},              {"stylesheet", true},    {"reverse", false},
    {"widgetcount", false}, {"sync", false},            {"nograb", false},       {"dograb", false},
    {"testability", false},
}};
// The options Qt also reads as "-option=value".
constexpr std::array<std::string_view, 3> qtJoinedOptions = {"style", "stylesheet", "qmljsdebugger"};

// The result points into the constant table, so it stays valid for the whole run; null means the
// name is not listed.
const QtOption* qtOption(std::string_view name)
{
    const auto found = std::find_if(qtOptions.begin(), qtOptions.end(), [&](const QtOption& option) { return option.name == name; });
    return found == qtOptions.end() ? nullptr : &*found;
}

// Only the part before the first '=' is compared: "style=fusion" passes, while "platform=xcb" does
// not and ends up refused as an unknown option.
bool isJoinedQtOption(std::string_view name)
{
    const std::size_t equals = name.find('=');
    if (equals == std::string_view::npos) return false;
    return std::find(qtJoinedOptions.begin(), qtJoinedOptions.end(), name.substr(0, equals)) != qtJoinedOptions.end();
}

AppCommandLine refused(std::string refusal)
{
    AppCommandLine line;
    line.action = AppCommandLine::Action::refuse;
    line.refusal = std::move(refusal);
    return line;
}

AppCommandLine asking(AppCommandLine::Action action)
{
    AppCommandLine line;
    line.action = action;
    return line;
}

} // namespace

AppCommandLine AppCommandLine::parse(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's name; with no further arguments the list is empty and
    // the action is run.
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    return parse(arguments);
}

AppCommandLine AppCommandLine::parse(const std::vector<std::string>& arguments)
{
    // The first request wins, as with any program; a mistake anywhere is refused even after --help.
    std::optional<Action> request;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "-h" || argument == "--help") {
            if (!request) request = Action::help;
            continue;
        }
        if (argument == "-V" || argument == "--version") {
            if (!request) request = Action::version;
            continue;
        }
        // Refuses the empty string, a lone "-", a bare "--" and positional words, so the prefix
        // removal below has at least one character left after the dashes.
        if (argument.size() < 2 || argument.front() != '-' || argument == "--") {
            return refused("corvane：不接受引數「" + argument + "」。");
        }
        const std::string_view name = std::string_view(argument).substr(argument.rfind("--", 0) == 0 ? 2 : 1);
        if (isJoinedQtOption(name)) continue;
        const QtOption* option = qtOption(name);
        if (option == nullptr) return refused("corvane：無法辨識的選項「" + argument + "」。");
        if (!option->takesValue) continue;
        // The value must exist but is not examined, so it may itself begin with a dash: in "-title
        // --help" the second word is the title and no help is requested.
        if (index + 1 == arguments.size()) return refused("corvane：選項「" + argument + "」需要一個值。");
        // Steps over the value. For "-style fusion --version" the index goes from 0 to 1 here and
        // to 2 by the loop, where the version request is read.
        ++index;
    }
    return asking(request.value_or(Action::run));
}

std::string AppCommandLine::usage()
{
    return "用法：corvane [-h | --help] [-V | --version] [Qt 選項…]\n";
}

std::string AppCommandLine::help()
{
    return usage() +
           "\n"
           "Corvane 是 Linux 桌面的終端機用戶端：在分頁與分割窗格中開啟 SSH、本機 shell 與序列埠工作階段，\n"
           "並提供雙窗格 SFTP 檔案瀏覽器、常用指令、連線稽核紀錄、受保護的已存密碼與端對端加密同步。\n"
           "\n"
           "選項：\n"
           "  -h, --help      顯示這份說明後結束\n"
           "  -V, --version   顯示版本後結束\n"
           "  Qt 的標準選項（例如 -platform 名稱、-style 名稱、-reverse）交給 Qt 處理。\n"
           "\n"
           "環境變數：\n"
           "  CORVANE_CLOUD_CONFIG   雲端同步設定檔（CorvaneCloudConfig.plist）的路徑\n"
           "  ONDREL_RENDERER        設為 opengl 時，終端機以 OpenGL 3.3 繪製\n"
           "  ONDREL_ATLAS_MAX       OpenGL 字形圖集邊長的上限（至少 256）\n"
           "  ONDREL_PROFILE         設為 1 時，回報每一格畫面各階段的耗時\n"
           "\n"
           "資料存放在 $XDG_DATA_HOME/Kelvary（預設 ~/.local/share/Kelvary）。詳見 corvane(1)。\n";
}

std::string AppCommandLine::version(const AppInfoValues& info)
{
    return SettingsView::appBuildDescription(info).toStdString() + "\n";
}

} // namespace Kelvary
