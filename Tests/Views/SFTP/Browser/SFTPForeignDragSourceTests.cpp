// Test labels: ui peer
// The second X client of the local pane's drag test, not a test of its own: started by that test as a child
// of its own executable on the test's X server, it shows a small window and, when the pointer presses it,
// drags the data it was given under the format it was given, as any other program on the display could.
// It writes the drop's outcome to a file. Run without its variables it does nothing.

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

const char* variable(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A Qt application on the display the parent names, only when it asks for one.
class ForeignClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!variable("CORVANE_FOREIGN_DRAG_FORMAT")) return;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[24] = "corvane-foreign-drag";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

const auto* const sFTPForeignDragSourceEnvironment = OndrelTest::addFileEnvironment(__FILE__, new ForeignClientEnvironment);

class DragSource : public QWidget {
public:
    std::string result;

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* mime = new QMimeData;
        mime->setData(QString::fromUtf8(variable("CORVANE_FOREIGN_DRAG_FORMAT")),
                      QByteArray(variable("CORVANE_FOREIGN_DRAG_DATA")));
        if (const char* file = variable("CORVANE_FOREIGN_DRAG_FILE")) mime->setUrls({QUrl::fromLocalFile(file)});
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        result = drag->exec(Qt::CopyAction | Qt::MoveAction) == Qt::IgnoreAction ? "ignored" : "accepted";
    }
};

TEST(SFTPForeignDragSource, DragsTheGivenDataAsAnotherProgram)
{
    if (!variable("CORVANE_FOREIGN_DRAG_FORMAT") || !qApp) GTEST_SKIP() << "started only by the local pane's drag test";
    DragSource window;
    window.setGeometry(std::atoi(variable("CORVANE_FOREIGN_DRAG_X")), std::atoi(variable("CORVANE_FOREIGN_DRAG_Y")),
                       160, 100);
    window.show();
    ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return window.isVisible(); }));
    OndrelViewTest::pumpFor(std::chrono::milliseconds(300));
    std::ofstream(std::string(variable("CORVANE_FOREIGN_DRAG_RESULT")) + ".ready") << "ready\n";
    ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return !window.result.empty(); }, std::chrono::seconds(60)));
    // Written aside and renamed, so that the waiting test never reads a file that is still empty.
    const std::string result = variable("CORVANE_FOREIGN_DRAG_RESULT");
    std::ofstream(result + ".part") << window.result << "\n";
    std::filesystem::rename(result + ".part", result);
}

} // namespace
