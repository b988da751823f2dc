#pragma once

// The small find bar that floats over the terminal view's top-right corner: a search field, previous and
// next buttons, three option check boxes and a close button. It only reports what the user did through
// its callbacks; the view does the searching. It keeps its place when the view is resized.

#include <functional>
#include <string>

#include "Ondrel/Search/SearchOptions.h"

#include <QFrame>

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace Ondrel {

class TerminalFindBarView : public QFrame {
    Q_OBJECT

public:
    explicit TerminalFindBarView(QWidget* parent = nullptr);

    std::function<void(const std::string&)> onSearchChanged;
    std::function<void()> onFindNext;
    std::function<void()> onFindPrevious;
    std::function<void()> onClose;
    std::function<void(SearchOptions)> onOptionsChanged;

    QLineEdit* searchField = nullptr;
    QToolButton* previousButton = nullptr;
    QToolButton* nextButton = nullptr;
    QCheckBox* caseSensitiveButton = nullptr;
    QCheckBox* regexButton = nullptr;
    QCheckBox* wholeWordButton = nullptr;
    QToolButton* closeButton = nullptr;

    SearchOptions options() const;
    // Puts the bar at the top-right corner of its parent, 8 points in, at most 520 points wide.
    void placeInParent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup();
    QToolButton* configureButton(Qt::ArrowType arrow, const QString& fallback, const QString& tooltip);
    QCheckBox* configureOptionButton(const QString& title, const QString& tooltip);
    void searchFieldAction(bool shift);
    void optionChanged();
};

}  // namespace Ondrel
