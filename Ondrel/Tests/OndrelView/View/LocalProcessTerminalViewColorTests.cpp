// Test labels: view
// Colour sequences (OSC 4, 10, 11, 104) written by a real child in a pseudo-terminal recolour the view's
// pixels, the colour queries answer the new colours, and answering them changes nothing further.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QImage>

#include "Support/View/EventLoopWait.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"

namespace {

using namespace Ondrel;
using OndrelViewTest::pumpUntil;
namespace fs = std::filesystem;

const auto* localProcessTerminalViewColorFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the colour notifications the terminal gives the view.
class CountingView : public LocalProcessTerminalView {
public:
    using LocalProcessTerminalView::LocalProcessTerminalView;
    void setForegroundColor(Terminal& source, const Color& color) override {
        ++notifications;
        LocalProcessTerminalView::setForegroundColor(source, color);
    }
    void setBackgroundColor(Terminal& source, const Color& color) override {
        ++notifications;
        LocalProcessTerminalView::setBackgroundColor(source, color);
    }
    void colorChanged(Terminal& source, std::optional<int64_t> idx) override {
        ++notifications;
        LocalProcessTerminalView::colorChanged(source, idx);
    }
    int notifications = 0;
};

class ChildColours : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ondrel-colours-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        view.QWidget::resize(480, 200);
        view.show();
        cell = *view.cellDimension();
    }
    void TearDown() override {
        view.terminate();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string file(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
    // Shell lines that wait for the test to create `name`.
    std::string waitFor(const std::string& name) const {
        return "while [ ! -e " + file(name) + " ]; do sleep 0.05; done; ";
    }
    void release(const std::string& name) const { std::ofstream(dir / name) << ""; }
    bool reached(const std::string& name) const {
        return pumpUntil([&] { return fs::exists(dir / name); });
    }
    QColor pixelOfCell(int col, int row) {
        const QImage image = view.grab().toImage();
        const double s = image.devicePixelRatio();
        return image.pixelColor(int((cell.width() * (col + 0.5)) * s), int((cell.height() * (row + 0.5)) * s));
    }
    // Whether some pixel of the cell is within `tolerance` (summed over the channels) of this colour.
    bool cellShows(int col, int row, const QColor& color, int tolerance = 0) {
        const QImage image = view.grab().toImage();
        const double s = image.devicePixelRatio();
        const QRect r = QRectF(cell.width() * col * s, cell.height() * row * s, cell.width() * s, cell.height() * s)
                            .toAlignedRect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                const int d = std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                              std::abs(p.blue() - color.blue());
                if (d <= tolerance) return true;
            }
        }
        return false;
    }

    fs::path dir;
    CountingView view;
    QSizeF cell;
};

TEST_F(ChildColours, SetQueryAndResetFromAShell) {
    // Raw and without echo, so the replies reach the child's input as they were sent and never the screen.
    // New default colours rebuild the palette and drop entries set before them: the palette entry comes last.
    const std::string script =
        "stty raw -echo; "
        "printf '\\033[41m    \\033[0m\\r\\nMM'; : > " + file("shown") + "; " + waitFor("set") +
        "printf '\\033]10;rgb:aa/bb/cc\\007\\033]11;rgb:01/02/03\\007\\033]4;1;rgb:12/34/56\\033\\\\'; "
        ": > " + file("changed") + "; " + waitFor("query") +
        // Reads what comes back until the input has been quiet for three seconds.
        "stty min 0 time 30; "
        "printf '\\033]10;?\\033\\\\\\033]11;?\\033\\\\\\033]4;1;?\\033\\\\'; cat > " + file("replies") + "; "
        ": > " + file("answered") + "; " + waitFor("reset") +
        "printf '\\033]104;1\\007'; : > " + file("restored") + "; sleep 30";
    view.startProcess("/bin/sh", {"-c", script}, std::vector<std::string>{"TERM=xterm-256color", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(view.process().running());

    ASSERT_TRUE(reached("shown"));
    ASSERT_TRUE(pumpUntil([&] { return view.getTerminal().getCharacter(1, 1) == std::u32string(U"M"); }));
    const QColor defaultRed = pixelOfCell(1, 0);
    const QColor defaultBackground = view.viewColors().effectiveNativeBackgroundColor();
    ASSERT_NE(defaultRed, defaultBackground);

    release("set");
    ASSERT_TRUE(reached("changed"));
    const QColor newForeground(0xaa, 0xbb, 0xcc);
    const QColor newBackground(0x01, 0x02, 0x03);
    ASSERT_TRUE(pumpUntil([&] { return view.viewColors().nativeBackgroundColor() == newBackground; }));
    EXPECT_EQ(view.viewColors().nativeForegroundColor(), newForeground);
    EXPECT_EQ(view.getTerminal().foregroundColor(), Color(0xaaaa, 0xbbbb, 0xcccc));
    EXPECT_EQ(view.getTerminal().backgroundColor(), Color(0x0101, 0x0202, 0x0303));
    // The pixels follow: the palette cell, the empty cells and the text.
    EXPECT_EQ(pixelOfCell(1, 0), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(pixelOfCell(10, 0), newBackground);
    EXPECT_TRUE(cellShows(0, 1, newForeground, 24));
    const int notificationsAfterSetting = view.notifications;

    release("query");
    ASSERT_TRUE(reached("answered"));
    EXPECT_EQ(readFile(dir / "replies"),
              "\x1b]10;rgb:aaaa/bbbb/cccc\x1b\\"
              "\x1b]11;rgb:0101/0202/0303\x1b\\"
              "\x1b]4;1;rgb:1212/3434/5656\x1b\\");
    // Answering changed nothing: no colour notification, the same colours.
    EXPECT_EQ(view.notifications, notificationsAfterSetting);
    EXPECT_EQ(view.viewColors().nativeForegroundColor(), newForeground);
    EXPECT_EQ(view.viewColors().nativeBackgroundColor(), newBackground);

    release("reset");
    ASSERT_TRUE(reached("restored"));
    ASSERT_TRUE(pumpUntil([&] { return pixelOfCell(1, 0) == defaultRed; }));
    // Only the palette entry returned: the default colours stay as the program set them.
    EXPECT_EQ(pixelOfCell(10, 0), newBackground);
    EXPECT_EQ(view.viewColors().nativeForegroundColor(), newForeground);
}

}  // namespace
