#pragma once

// The highlight laid over a file list while a drag it accepts hovers there: the selected surface washed
// over the list, a dashed accent outline inset 10 pixels, and a capsule with the tray symbol and a title in
// the middle. It takes no part in hit testing, so the drag and the drop reach the list beneath. It covers
// its parent and follows its size.

#include <QString>
#include <QWidget>

namespace Kelvary {

class SFTPDropTargetOverlay : public QWidget {
    Q_OBJECT
public:
    SFTPDropTargetOverlay(QString title, QWidget* parent);

    const QString& title() const { return title_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

} // namespace Kelvary
