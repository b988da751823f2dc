// Test labels: ui
// The unread-output dot's pulse on virtual time: Qt's animations are driven here by a driver whose clock the
// test moves, so the curve is read at chosen instants without waiting. The dot jumps to 1.45 at once, eases
// out (most of the way back in the first half) to rest at 1.0 after 0.32 s, pulses again each time it is
// shown, and with reduced motion keeps its resting size.

#include "Kelvary/Views/Workspace/TabStrip.h"

#include "OndrelView/Runtime/ReduceMotion.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <QAnimationDriver>
#include <QApplication>

#include <gtest/gtest.h>

using namespace Kelvary;

namespace {

const auto* const outputActivityPulseViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Qt's animation clock, moved by hand.
class ManualAnimationDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return now_; }
    void advanceBy(qint64 milliseconds)
    {
        now_ += milliseconds;
        advance();
    }

private:
    qint64 now_ = 0;
};

class OutputActivityPulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver.install();
        holder.resize(40, 40);
        dot = new TerminalOutputActivityIndicator(&holder);
        dot->hide();
        holder.show();
    }

    void TearDown() override
    {
        Ondrel::ReduceMotion::shared().setEnabled(false);
        driver.uninstall();
    }

    // Shows the dot and lets Qt's animation timers hand the running pulse to the driver: each of their two
    // steps is a posted call, the second posted by the first.
    void bringIntoView()
    {
        dot->hide();
        dot->show();
        for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
        if (dot->isPulsing()) {
            ASSERT_TRUE(driver.isRunning());
        }
    }

    // The dot's size at each step of `step` ms until the pulse ends.
    std::vector<qreal> run(qint64 step)
    {
        std::vector<qreal> scales;
        for (int guard = 0; guard < 100 && dot->isPulsing(); ++guard) {
            driver.advanceBy(step);
            scales.push_back(dot->scale());
        }
        return scales;
    }

    ManualAnimationDriver driver;
    QWidget holder;
    TerminalOutputActivityIndicator* dot = nullptr;
};

} // namespace

TEST_F(OutputActivityPulse, JumpsToOnePointFourFiveAndEasesOutToRestAfterThreeHundredTwentyMilliseconds)
{
    bringIntoView();
    ASSERT_TRUE(dot->isPulsing());
    EXPECT_DOUBLE_EQ(dot->scale(), 1.45);

    driver.advanceBy(160);
    const qreal half = dot->scale();
    // Ease-out: more than half of the way back at half of the time.
    EXPECT_LT(half, 1.225);
    EXPECT_GT(half, 1.0);
    driver.advanceBy(80);
    const qreal threeQuarters = dot->scale();
    EXPECT_LT(threeQuarters, half);
    EXPECT_GT(threeQuarters, 1.0);
    driver.advanceBy(79);
    EXPECT_TRUE(dot->isPulsing()) << "still moving 1 ms before its end";
    EXPECT_GT(dot->scale(), 1.0);
    driver.advanceBy(1);
    EXPECT_FALSE(dot->isPulsing());
    EXPECT_DOUBLE_EQ(dot->scale(), 1.0);

    // Once, never a loop: time going on leaves it at rest.
    driver.advanceBy(1000);
    EXPECT_DOUBLE_EQ(dot->scale(), 1.0);
}

TEST_F(OutputActivityPulse, EachShowingPulsesOnceMoreFromTheTopAndNeverGrowsOnTheWayDown)
{
    for (int showing = 0; showing < 2; ++showing) {
        bringIntoView();
        EXPECT_DOUBLE_EQ(dot->scale(), 1.45) << showing;
        const std::vector<qreal> scales = run(20);
        // Qt's animation timer counts the real time between its two posted steps before the driver takes over:
        // under load a step of it can be gone, never more than the pulse's 16.
        ASSERT_GE(scales.size(), 14u) << showing;
        ASSERT_LE(scales.size(), 16u) << showing;
        for (std::size_t i = 1; i < scales.size(); ++i) EXPECT_LE(scales[i], scales[i - 1]) << showing << " at " << i;
        EXPECT_DOUBLE_EQ(scales.back(), 1.0);
    }

    // Shown again halfway through a pulse: it starts over from 1.45.
    bringIntoView();
    driver.advanceBy(160);
    bringIntoView();
    EXPECT_DOUBLE_EQ(dot->scale(), 1.45);
    const std::size_t steps = run(20).size();
    EXPECT_GE(steps, 14u);
    EXPECT_LE(steps, 16u);
}

TEST_F(OutputActivityPulse, WithReducedMotionTheDotKeepsItsRestingSize)
{
    Ondrel::ReduceMotion::shared().setEnabled(true);
    bringIntoView();
    EXPECT_FALSE(dot->isPulsing());
    EXPECT_DOUBLE_EQ(dot->scale(), 1.0);
    driver.advanceBy(160);
    EXPECT_DOUBLE_EQ(dot->scale(), 1.0);
}
