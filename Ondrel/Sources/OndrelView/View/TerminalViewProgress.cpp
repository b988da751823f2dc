// The progress a program reports through OSC 9;4, shown by the view's progress bar. A report that leaves
// out the percentage reuses the last one where that makes sense, and a program that stops reporting loses
// its bar 15 seconds after its last report.

#include "Ondrel/Terminal.h"
#include "OndrelView/View/TerminalView.h"

#include <chrono>

#include <QThread>

#include "OndrelView/Overlays/TerminalProgressBarView.h"

namespace Ondrel {

namespace {

constexpr std::chrono::nanoseconds progressReportTimeout = std::chrono::seconds(15);

}  // namespace

void TerminalView::setupProgressBar() {
    if (progressBarView_) return;
    // Made after the scroll bar, so it lies above it.
    progressBarView_ = new TerminalProgressBarView(*this);
    placeProgressBar();
}

void TerminalView::placeProgressBar() {
    if (progressBarView_) progressBarView_->setGeometry(0, 0, width(), 2);
}

void TerminalView::progressReport(Terminal&, const ProgressReport& report) {
    if (QThread::currentThread() == thread()) {
        handleProgressReport(report);
        return;
    }
    QMetaObject::invokeMethod(this, [this, report] { handleProgressReport(report); }, Qt::QueuedConnection);
}

void TerminalView::handleProgressReport(const ProgressReport& report) {
    std::optional<uint8_t> value;
    switch (report.state) {
    case ProgressReportState::remove:
        clearProgressReport();
        return;
    case ProgressReportState::set:
        value = report.progress.value_or(0);
        lastProgressValue_ = value;
        break;
    case ProgressReportState::error:
        if (report.progress) lastProgressValue_ = report.progress;
        value = lastProgressValue_;
        break;
    case ProgressReportState::indeterminate:
        break;
    case ProgressReportState::pause:
        value = report.progress ? report.progress : lastProgressValue_ ? lastProgressValue_ : std::optional<uint8_t>(100);
        lastProgressValue_ = value;
        break;
    }
    if (progressBarView_) progressBarView_->apply(report.state, value);
    resetProgressReportTimer();
}

void TerminalView::resetProgressReportTimer() {
    if (!progressReportTimer_) progressReportTimer_ = viewClock_->makeTimer(false, [this] { clearProgressReport(); });
    progressReportTimer_->start(progressReportTimeout);
}

void TerminalView::clearProgressReport() {
    if (progressReportTimer_) progressReportTimer_->stop();
    lastProgressValue_.reset();
    if (progressBarView_) progressBarView_->apply(ProgressReportState::remove, std::nullopt);
}

}  // namespace Ondrel
