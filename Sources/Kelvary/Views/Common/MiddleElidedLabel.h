#pragma once

// A title drawn as plain text on one line in the widget's text colour, cut in the middle with an ellipsis
// only when its width is short of the whole text's. Its size hint is the width the whole text needs.

#include <QString>
#include <QWidget>

namespace Kelvary {

class MiddleElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // What the label draws at its present width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace Kelvary
