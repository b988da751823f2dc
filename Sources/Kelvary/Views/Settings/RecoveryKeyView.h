#pragma once

// The one-time recovery key on the activation sheet: one line of monospaced text on a rounded panel that the
// user can select with the mouse (a double or triple click takes the whole key) or Ctrl+A, and copy with
// Ctrl+C or the "複製" of its context menu. A selectable label would hand every mouse selection to the X11
// PRIMARY selection, where any client can read it; this view draws and selects the text itself, so PRIMARY
// never sees the key, and a copy goes to the clipboard alone, marked as a secret for clipboard managers. The
// text it holds is wiped when it goes.

#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace Kelvary {

class SecretBytes;

class RecoveryKeyView : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 12;
    static constexpr int radius = 10;

    explicit RecoveryKeyView(const SecretBytes& key, QWidget* parent = nullptr);
    ~RecoveryKeyView() override;

    // The text shown, for the tests that compare it with the store's key.
    const QString& shownText() const { return text_; }
    QString selectedText() const;
    bool hasSelection() const { return anchor_ != cursor_; }
    void selectAll();
    void clearSelection();
    // The selection to the clipboard with the secret hint; nothing without a selection. True when copied.
    bool copySelection();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The context menu while it is open.
    QMenu* contextMenu() const { return contextMenu_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void measure();
    int indexAt(const QPointF& point) const;

    // A press soon after a double click, near it, is the third click of a triple click.
    bool isThirdClick(const QMouseEvent& event) const;

    QString text_;
    // The x of each character boundary, from the text's left edge: one more entry than characters.
    std::vector<qreal> boundaries_;
    int anchor_ = 0;
    int cursor_ = 0;
    bool selecting_ = false;
    struct Click {
        quint64 timestamp;
        QPointF position;
    };
    std::optional<Click> lastDoubleClick_;
    QPointer<QMenu> contextMenu_;
};

} // namespace Kelvary
