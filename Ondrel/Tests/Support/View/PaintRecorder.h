/*
 * An event filter on the widget stores the region of each paint event in arrival order, until
 * clear() empties the list.
 */
#pragma once

// Records the paint events a widget receives and the area each one repainted.

#include <vector>

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace OndrelViewTest {

class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }
    ~PaintRecorder() override { widget_.removeEventFilter(this); }

    size_t count() const { return regions.size(); }
    void clear() { regions.clear(); }

    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint) {
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        // Returning false passes the event on, so the widget still paints itself.
        return false;
    }

private:
    // The widget must outlive the recorder, whose destructor still uses it.
    QWidget& widget_;
};

}  // namespace OndrelViewTest
