#pragma once

// The progress a program reports (OSC 9;4), as a thin bar along the top edge of the terminal view: a
// determinate bar as wide as the percentage, growing or shrinking over 0.2 s; or, without a percentage, a
// quarter-width bar sliding back and forth every 1.2 s over a faint track. Orange while paused, red on
// error, the desktop's accent colour otherwise. Clicks pass through it; it is hidden while nothing is
// reported.

#include <cstdint>
#include <memory>
#include <optional>

#include "Ondrel/TerminalDelegate.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace Ondrel {

class TerminalView;
class ViewTimer;

class TerminalProgressBarView : public QWidget {
    Q_OBJECT

public:
    static constexpr double barWidthRatio = 0.25;
    static constexpr uint64_t indeterminateDurationNs = 1'200'000'000;
    static constexpr uint64_t determinateDurationNs = 200'000'000;

    explicit TerminalProgressBarView(TerminalView& owner);
    ~TerminalProgressBarView() override;

    // Shows a state; absent progress is the indeterminate display. `remove` hides the bar.
    void apply(ProgressReportState state, std::optional<uint8_t> progress);

    ProgressReportState state() const { return state_; }
    std::optional<uint8_t> progress() const { return progress_; }

    // What is on screen now, in the bar's coordinates.
    QRectF barRect() const;
    bool trackVisible() const { return trackVisible_; }
    QColor barColor() const { return color_; }
    QColor trackColor() const;
    bool isSliding() const { return sliding_; }
    // A width change or the slide is running.
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TerminalView& owner_;
    ProgressReportState state_ = ProgressReportState::remove;
    std::optional<uint8_t> progress_;
    QColor color_;
    bool trackVisible_ = false;
    // The bar's own frame; the slide moves it along, the width change grows it from `fromWidth_`.
    double barWidth_ = 0;
    double fromWidth_ = 0;
    uint64_t widthAnimationStart_ = 0;
    bool widthAnimating_ = false;
    bool sliding_ = false;
    uint64_t slideStart_ = 0;
    std::unique_ptr<ViewTimer> frameTimer_;

    void showDeterminate(uint8_t progress, bool animated);
    void showIndeterminate();
    void display(bool animated);
    void runFrames();
    void step();
};

}  // namespace Ondrel
