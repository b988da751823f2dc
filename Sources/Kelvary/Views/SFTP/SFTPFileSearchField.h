#pragma once

// The filter field of an SFTP pane: a magnifying glass, a borderless text field and, while there is text,
// a clear button, on a rounded subtle surface 100 to 190 pixels wide. Every edit is reported at once, as
// typed: no delay, no trimming.

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace Kelvary {

class SFTPFileSearchField : public QWidget {
    Q_OBJECT
public:
    explicit SFTPFileSearchField(QWidget* parent = nullptr);

    QString query() const;
    // From the store; emits nothing.
    void setQuery(const QString& query);

    QLineEdit* textField() const { return field_; }
    QToolButton* clearButton() const { return clear_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void queryChanged(const QString& query);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* icon_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* clear_ = nullptr;
};

} // namespace Kelvary
