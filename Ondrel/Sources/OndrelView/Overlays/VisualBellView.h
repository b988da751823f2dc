#pragma once

// The visual bell: a layer over the whole terminal view that flashes in the view's foreground colour,
// rising to 35 % opacity 0.06 s after the bell and gone 0.2 s after it. Bells in quick succession each add
// their own flash. It takes no input and is hidden while nothing flashes.

#include <cstdint>
#include <memory>
#include <vector>

#include <QColor>
#include <QWidget>

namespace Ondrel {

class TerminalView;
class ViewTimer;

class VisualBellView : public QWidget {
    Q_OBJECT

public:
    static constexpr uint64_t flashDurationNs = 200'000'000;

    explicit VisualBellView(TerminalView& owner);
    ~VisualBellView() override;

    void flash(const QColor& color);
    // Flashes still on screen.
    size_t flashCount() const { return flashes_.size(); }
    // The opacity each flash is drawn with now, oldest first.
    std::vector<double> flashOpacities() const;

    // The flash's opacity `elapsedNs` after its bell: 0, 0.35 and 0 at 0, 30 % and all of the duration,
    // straight in between.
    static double flashOpacity(uint64_t elapsedNs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Flash {
        uint64_t start;
        QColor color;
    };
    TerminalView& owner_;
    std::vector<Flash> flashes_;
    std::unique_ptr<ViewTimer> frameTimer_;

    void step();
};

}  // namespace Ondrel
