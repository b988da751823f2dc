// Test labels: view
// Where OpenGL cannot host the terminal (the offscreen platform without an X server), switching it on fails
// at once and leaves the view drawing with QPainter, as asked for through ONDREL_RENDERER as well.
#include "OndrelView/Overlays/CaretView.h"
#include "OndrelView/GL/GLTerminalWidget.h"
#include "OndrelView/View/TerminalView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/LogCapture.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/RendererEnvironment.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

using namespace Ondrel;

namespace {

// The renderer choice is read once per process: asked for before any view is shown.
class OpenGLRequestedEnvironment : public OndrelViewTest::RendererEnvironment {
public:
    void SetUp() override {
        setenv("ONDREL_RENDERER", "opengl", 1);
        OndrelViewTest::RendererEnvironment::SetUp();
    }
};

const auto* gLRendererUnavailableEnvironment = OndrelTest::addFileEnvironment(__FILE__, new OpenGLRequestedEnvironment);

QImage rendered(TerminalView& view) {
    QImage shot(view.size(), QImage::Format_ARGB32);
    view.render(&shot);
    return shot;
}

} // namespace

TEST(GLRendererUnavailableTests, SwitchingOnWithoutADeviceFailsAndChangesNothing) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    OndrelViewTest::LogCapture log("default");
    // A caret that blinks on the system clock would change the picture between two looks at it.
    const auto previous = ViewClock::defaultClock();
    ViewClock::setDefaultClock(std::make_shared<OndrelViewTest::ManualViewClock>());
    TerminalView view(nullptr, QFont("DejaVu Sans Mono", 14));
    ViewClock::setDefaultClock(previous);
    view.resize(300, 120);
    view.show();
    QCoreApplication::processEvents();
    // ONDREL_RENDERER=opengl tried when the view was first shown, and said why it stayed with QPainter.
    EXPECT_EQ(log.count(QtWarningMsg, "Ondrel: OpenGL renderer unavailable; drawing with QPainter: No OpenGL device is "
                                      "available."),
              1);
    EXPECT_FALSE(view.isUsingGLRenderer());
    view.feed("still QPainter");
    view.updateDisplay(false);
    const QImage before = rendered(view);

    const auto error = view.setUseGL(true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, GLError::Kind::deviceUnavailable);
    EXPECT_EQ(error->description(), "No OpenGL device is available.");
    EXPECT_FALSE(view.isUsingGLRenderer());
    EXPECT_EQ(view.glView(), nullptr);
    EXPECT_TRUE(view.findChildren<GLTerminalWidget*>().isEmpty());
    EXPECT_FALSE(view.caretView()->isHidden());
    EXPECT_EQ(rendered(view), before);
    // Switching off while off does nothing; a second view tries again when it is first shown.
    EXPECT_FALSE(view.setUseGL(false));
    TerminalView later;
    later.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(QtWarningMsg, "OpenGL renderer unavailable"), 2);
    EXPECT_FALSE(later.isUsingGLRenderer());
}
