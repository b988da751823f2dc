#pragma once

// A bare terminal view for pointer tests: shown on the offscreen platform at a chosen grid, with what it
// sends to its program collected (header only: the Support sources of the tree are linked into tests
// without Qt), its pointer and find timers on a loop the test drives, and helpers that
// deliver mouse and wheel events with chosen buttons, modifiers and time stamps at cell positions.

#include <cstdint>
#include <memory>
#include <string>

#include <cmath>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "OndrelView/View/TerminalView.h"
#include "SendRecorder.h"
#include "Support/TestLoop.h"

namespace OndrelViewTest {

class ViewTestHarness {
public:
    ViewTestHarness(int64_t cols, int64_t rows);
    ~ViewTestHarness();

    Ondrel::TerminalView& view() { return *view_; }
    Ondrel::Terminal& terminal() { return view_->getTerminal(); }
    SendRecorder& recorder() { return *recorder_; }
    OndrelTest::TestLoop& loop() { return *loop_; }

    // The centre of a screen cell, in view coordinates.
    QPointF cellPoint(double col, double row) const;

    // Each event's time stamp is the harness clock, which `wait` moves on.
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {});
    void move(QPointF at, Qt::MouseButtons buttons = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {});
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {});
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {});
    // One notch (120) of a plain wheel is one line here.
    void wheel(QPointF at, QPoint angleDelta, QPoint pixelDelta = {}, Qt::KeyboardModifiers modifiers = {});
    void wait(uint64_t milliseconds) { timestamp_ += milliseconds; }

private:
    void sendMouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers modifiers);

    std::shared_ptr<SendRecorder> recorder_;
    std::shared_ptr<OndrelTest::TestLoop> loop_;
    std::unique_ptr<Ondrel::TerminalView> view_;
    uint64_t timestamp_ = 100000;
    Qt::MouseButtons held_;
};

inline ViewTestHarness::ViewTestHarness(int64_t cols, int64_t rows)
    : recorder_(std::make_shared<SendRecorder>()),
      loop_(std::make_shared<OndrelTest::TestLoop>()),
      view_(std::make_unique<Ondrel::TerminalView>()) {
    view_->terminalDelegate = recorder_;
    QApplication::setWheelScrollLines(1);
    view_->interactionTimers = loop_;
    const QSizeF cell = *view_->cellDimension();
    view_->resize(static_cast<int>(std::ceil(cell.width() * double(cols) + view_->scrollerWidth())),
                  static_cast<int>(std::ceil(cell.height() * double(rows))));
    view_->show();
    QCoreApplication::processEvents();
    if (view_->getTerminal().cols != cols || view_->getTerminal().rows != rows) {
        view_->getTerminal().resize(cols, rows);
    }
}

inline ViewTestHarness::~ViewTestHarness() { view_.reset(); }

inline QPointF ViewTestHarness::cellPoint(double col, double row) const {
    const QSizeF cell = *view_->cellDimension();
    return QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height());
}

inline void ViewTestHarness::sendMouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                                Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, at, view_->mapToGlobal(at), button, buttons, modifiers);
    event.setTimestamp(timestamp_);
    QCoreApplication::sendEvent(view_.get(), &event);
}

inline void ViewTestHarness::press(QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    held_ |= button;
    sendMouse(QEvent::MouseButtonPress, at, button, held_, modifiers);
}

inline void ViewTestHarness::move(QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    sendMouse(QEvent::MouseMove, at, Qt::NoButton, buttons, modifiers);
}

inline void ViewTestHarness::release(QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    held_ &= ~Qt::MouseButtons(button);
    sendMouse(QEvent::MouseButtonRelease, at, button, held_, modifiers);
}

inline void ViewTestHarness::click(QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    press(at, button, modifiers);
    wait(20);
    release(at, button, modifiers);
    wait(20);
}

inline void ViewTestHarness::wheel(QPointF at, QPoint angleDelta, QPoint pixelDelta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(at, view_->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    event.setTimestamp(timestamp_);
    QCoreApplication::sendEvent(view_.get(), &event);
}

}  // namespace OndrelViewTest
