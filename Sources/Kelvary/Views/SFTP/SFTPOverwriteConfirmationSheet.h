#pragma once

// The question shown when a held-back upload or download would replace items of the same name: the first
// six conflicting names (and how many more there are), then "取消" or "覆蓋". The sheet keeps no state of its
// own; closing it any way but "覆蓋" (Escape, the window's close button) runs the cancel action, once.

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "Kelvary/Models/SFTP/Browser/SFTPOverwriteRequest.h"

class QLabel;
class QPushButton;

namespace Kelvary {

class SFTPOverwriteConfirmationSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int listedNames = 6;

    SFTPOverwriteConfirmationSheet(SFTPOverwriteRequest request, std::function<void()> onCancel,
                                   std::function<void()> onOverwrite, QWidget* parent = nullptr);

    const SFTPOverwriteRequest& request() const { return request_; }

    // "這次上傳包含 3 個同名項目。"
    static QString subtitle(const SFTPOverwriteRequest& request);
    // "以及其他 1 個項目…", or nothing for six names or fewer.
    static std::optional<QString> remainderLine(const SFTPOverwriteRequest& request);

    // Closes the sheet without running either action: its request has gone away.
    void dismiss();

    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    SFTPOverwriteRequest request_;
    std::function<void()> onCancel_;
    std::function<void()> onOverwrite_;
    bool answered_ = false;
    QWidget* nameBox_ = nullptr;
    QPushButton* overwrite_ = nullptr;
    std::vector<QLabel*> secondary_;
    QLabel* symbol_ = nullptr;
};

} // namespace Kelvary
