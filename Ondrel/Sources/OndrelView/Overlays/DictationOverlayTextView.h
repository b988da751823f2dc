#pragma once

// Shows the text an input method is still composing, on top of the terminal at the caret. The first line
// starts at the caret's column and later lines at the view's left edge; every character keeps the grid's
// cell advance, and only the lines that hold text get a background, so the grid stays visible around it.

#include <QColor>
#include <QFont>
#include <QList>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace Ondrel {

class DictationOverlayTextView : public QWidget {
public:
    explicit DictationOverlayTextView(QWidget* parent = nullptr);

    // Painted behind each line of text only.
    QColor overlayBackgroundColor = Qt::transparent;

    struct Content {
        QString text;
        // Formats from the input method (underlines, highlighted clauses); the font and text colour below
        // override theirs.
        QList<QTextLayout::FormatRange> formats;
        QFont font;
        QColor textColor;
        double cellHeight = 0;
        double letterSpacing = 0;  // added to each character's advance
        double firstLineIndent = 0;
        double width = 0;
    };

    // Lays the text out; the height it needs (whole cell-high lines, at least one).
    double setContent(const Content& content);

    const QString& text() const { return text_; }
    QColor textColor() const { return textColor_; }
    // The rectangles of the laid-out lines, in the overlay's coordinates.
    QList<QRectF> lineRects() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawPerFragmentBackground(class QPainter& painter, const QRectF& dirtyRect) const;

    std::unique_ptr<QTextLayout> layout_;
    QString text_;
    QColor textColor_;
};

}  // namespace Ondrel
