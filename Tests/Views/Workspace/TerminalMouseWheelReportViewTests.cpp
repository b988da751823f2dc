// Test labels: workspace
// The wheel-report test against what the terminal view really sends: wheel, button, drag and motion events
// and key presses are delivered to a bare view in every mouse mode and report encoding, and each chunk the
// view hands to its program is classified. Only the wheel's chunks may count as wheel reports, so the test
// and the view's encoder cannot drift apart.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <regex>
#include <string>
#include <vector>

#include "Kelvary/Models/Workspace/TerminalSessionState.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ViewTestHarness.h"

using namespace Kelvary;

namespace {

using OndrelViewTest::printable;
using OndrelViewTest::ViewTestHarness;

// Every chunk the view sends for an input event is put to the policy's test, and the answer must
// be yes for the wheel and no for everything else. The two mouse tests build a fresh ReportingView
// for each pair of mode and encoding, so no mode carries over, and drain its record after each
// round of events. The key test uses a view of its own and steps through keyboard protocol flags
// instead. Each test also checks that chunks of the sort it needs were sent at all, since a loop
// over nothing would pass.
const auto* terminalMouseWheelReportViewFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

struct Mode {
    const char* name;
    const char* sequence;
};

// The modes differ in what they report: 9 presses only, 1000 releases as well, 1002 also motion
// with a button held, and 1003 all motion.
const std::vector<Mode> mouseModes = {
    {"X10", "\x1b[?9h"},
    {"normal", "\x1b[?1000h"},
    {"button-event", "\x1b[?1002h"},
    {"any-event", "\x1b[?1003h"},
};

// The empty sequence leaves the terminal's default encoding in place, which is the classic one.
const std::vector<Mode> encodings = {
    {"classic", ""},
    {"UTF-8", "\x1b[?1005h"},
    {"SGR", "\x1b[?1006h"},
    {"urxvt", "\x1b[?1015h"},
    {"SGR pixels", "\x1b[?1016h"},
};

const std::vector<Qt::KeyboardModifiers> modifierSets = {
    Qt::NoModifier,
    Qt::ShiftModifier,
    Qt::AltModifier,
    Qt::ControlModifier,
    Qt::ControlModifier | Qt::AltModifier,
    Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier,
};

bool isWheelReport(const std::string& chunk)
{
    return TerminalMouseWheelReportPolicy::isMouseWheelReport(byteView(chunk));
}

// A view in one mouse mode and encoding, wide and tall enough that the far cell's coordinates need two UTF-8
// bytes and are clamped in the classic encoding. Shift is captured so that it is reported too.
class ReportingView {
public:
    ReportingView(const Mode& mode, const Mode& encoding) : harness_(230, 50)
    {
        harness_.view().feed(mode.sequence);
        harness_.view().feed(encoding.sequence);
        harness_.terminal().mouseShiftCapture = true;
    }

    ViewTestHarness& harness() { return harness_; }
    std::vector<QPointF> points() const
    {
        // The last point is the far cell. Column 225 counts as 226 from one, and the classic
        // offset of 32 makes it 258: more than the 255 one byte can hold, and beyond the 127 that
        // UTF-8 writes in a single byte.
        return {harness_.cellPoint(0, 0), harness_.cellPoint(3, 1), harness_.cellPoint(225, 48)};
    }

    // The chunks sent since the last call.
    std::vector<std::string> takeSends()
    {
        std::vector<std::string> sends;
        // The swap hands over the recorded chunks and leaves the recorder empty in one step, so no
        // chunk is seen by two calls.
        sends.swap(harness_.recorder().sends);
        harness_.recorder().sent.clear();
        return sends;
    }

private:
    ViewTestHarness harness_;
};

} // namespace

TEST(TerminalMouseWheelReportView, EveryWheelReportTheViewSendsIsOne)
{
    for (const Mode& mode : mouseModes) {
        for (const Mode& encoding : encodings) {
            ReportingView view(mode, encoding);
            const std::string where = std::string(mode.name) + " mode, " + encoding.name + " encoding";
            for (const QPointF& point : view.points()) {
                for (Qt::KeyboardModifiers modifiers : modifierSets) {
                    for (int notches : {1, -1, 2, -3}) {
                        // Qt counts 120 units to a wheel notch, so -3 gives a delta of -360 and
                        // must produce three chunks.
                        view.harness().wheel(point, QPoint(0, 120 * notches), {}, modifiers);
                        const auto sends = view.takeSends();
                        // The exact count comes first and is fatal. If the view sent nothing, the
                        // loop below would have no chunk to reject.
                        ASSERT_EQ(sends.size(), static_cast<std::size_t>(std::abs(notches)))
                            << where << ": one report a line";
                        for (const auto& chunk : sends) {
                            EXPECT_TRUE(isWheelReport(chunk)) << where << ": " << printable(chunk);
                        }
                    }
                }
            }
        }
    }
}

TEST(TerminalMouseWheelReportView, ButtonDragAndMotionReportsAreNotWheelReports)
{
    const std::vector<Qt::MouseButton> buttons = {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton, Qt::BackButton,
                                                  Qt::ForwardButton};
    for (const Mode& mode : mouseModes) {
        for (const Mode& encoding : encodings) {
            ReportingView view(mode, encoding);
            ViewTestHarness& h = view.harness();
            const std::string where = std::string(mode.name) + " mode, " + encoding.name + " encoding";
            const auto points = view.points();
            std::size_t reports = 0;
            for (Qt::MouseButton button : buttons) {
                for (Qt::KeyboardModifiers modifiers : modifierSets) {
                    for (std::size_t p = 0; p < points.size(); ++p) {
                        const QPointF from = points[p];
                        // The target is the next point, and the last wraps to the first: 0 to 1, 1
                        // to 2, 2 to 0. Each drag therefore changes cell, and the move back
                        // afterwards is made with no button held.
                        const QPointF to = points[(p + 1) % points.size()];
                        h.press(from, button, modifiers);
                        h.move(to, button, modifiers);
                        h.release(to, button, modifiers);
                        h.move(from, Qt::NoButton, modifiers);
                        h.wait(1000);
                        for (const auto& chunk : view.takeSends()) {
                            ++reports;
                            EXPECT_FALSE(isWheelReport(chunk)) << where << ": " << printable(chunk);
                        }
                    }
                }
            }
            // The reports are added up over all buttons of one mode and encoding, not per step,
            // because a mode may rightly stay silent on a release or a motion.
            EXPECT_GT(reports, 0u) << where << ": the view reported the buttons";
        }
    }
}

TEST(TerminalMouseWheelReportView, KeysThatShareTheReportPrefixAreNotWheelReports)
{
    auto recorder = std::make_shared<OndrelViewTest::SendRecorder>();
    Ondrel::TerminalView view;
    view.resize(640, 400);
    view.terminalDelegate = recorder;
    // The pattern is the beginning that SGR and urxvt mouse reports have in common: ESC [, perhaps
    // "<", a number and a semicolon.
    const std::regex reportPrefix("^\x1b\\[<?[0-9]+;.*");
    std::size_t lookalikes = 0;
    for (int flags : {0, 1, 1 | 8, 8 | 16, 1 | 2 | 8 | 16}) {
        // The trailing 1 makes the terminal replace its current flags with the given ones, so no
        // flag from the previous round stays set.
        view.feed("\x1b[=" + std::to_string(flags) + ";1u");
        for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
            for (Qt::KeyboardModifiers modifiers : modifierSets) {
                QString text = QString(QChar('a' + (key - Qt::Key_A)));
                if (modifiers.testFlag(Qt::ShiftModifier)) text = text.toUpper();
                // This line comes after the upper-casing on purpose: with Control held the text is
                // the control character whatever Shift does. Key D gives 4.
                if (modifiers.testFlag(Qt::ControlModifier)) text = QString(QChar(key - Qt::Key_A + 1));
                QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
                QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
                QApplication::sendEvent(&view, &press);
                QApplication::sendEvent(&view, &release);
            }
        }
        for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_F5,
                        Qt::Key_PageUp}) {
            for (Qt::KeyboardModifiers modifiers : modifierSets) {
                QKeyEvent press(QEvent::KeyPress, key, modifiers);
                QApplication::sendEvent(&view, &press);
            }
        }
        for (const auto& chunk : recorder->sends) {
            // Lookalikes are counted so that the test proves it met the hard case; chunks that
            // share nothing with a mouse report would be rejected by any rule.
            if (std::regex_match(chunk, reportPrefix)) ++lookalikes;
            EXPECT_FALSE(isWheelReport(chunk)) << "flags " << flags << ": " << printable(chunk);
        }
        // Clearing here keeps each round's chunks with its own flags, which the failure message
        // names.
        recorder->sends.clear();
    }
    // Control-A under the Kitty keyboard protocol is ESC [ 97 ; 5 u: a button code, ";" and more.
    EXPECT_GT(lookalikes, 0u);
}
