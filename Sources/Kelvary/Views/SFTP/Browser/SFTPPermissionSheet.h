#pragma once

// The sheet that edits the POSIX permission bits of one local or remote item: a matrix of read, write and
// execute per owner, group and others, an octal field, and a folding section with setuid, setgid and sticky,
// all three showing one mode. Nothing reaches the caller before "套用權限": it then gets the value the octal
// text gives. An item whose permissions were not reported gets a notice instead of the editors and can only
// be cancelled: no default mode is ever applied. A failure of the caller's operation stays in the sheet with
// every edit kept. A window-modal dialog; never built for a symbolic link by the panes.

#include <QAbstractButton>
#include <QDialog>
#include <QString>
#include <QList>
#include <QVariantAnimation>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Kelvary/Models/SFTP/SFTPFileKind.h"
#include "Kelvary/Models/SFTP/SFTPPermissionMode.h"
#include "Kelvary/Platform/Result.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Kelvary {

class SFTPSymbolTile;

// The row that folds the special bits in and out: a chevron that turns a quarter while open, and its label.
class SFTPDisclosureButton : public QAbstractButton {
    Q_OBJECT
public:
    SFTPDisclosureButton(QString title, QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    // The chevron's turn in degrees, 0 collapsed to 90 open.
    qreal angle() const { return angle_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanded_ = false;
    qreal angle_ = 0;
    QVariantAnimation turn_;
};

class SFTPPermissionSheet : public QDialog {
    Q_OBJECT
public:
    // Fails with the text the sheet shows.
    using Submit = std::function<Result<void, std::string>(std::uint32_t mode)>;

    static constexpr const char* rangeMessage = "請輸入 000 到 7777 之間的三或四位八進位權限。";

    // `permissions` may carry file-type bits; only the twelve permission bits are edited.
    SFTPPermissionSheet(QString name, QString path, SFTPFileKind kind, std::optional<std::uint32_t> permissions,
                        Submit onSubmit, QWidget* parent = nullptr);

    // At least three octal digits: 0o644 gives "644", 0o44 "044", 0o4755 "4755".
    static QString octalText(std::uint32_t mode);

    // "套用權限" and Return.
    void submit();
    void setShowingAdvanced(bool showing);

    const std::optional<SFTPPermissionMode>& mode() const { return mode_; }
    const QString& octalValue() const { return octalValue_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool showingAdvanced() const { return showingAdvanced_; }
    bool canApply() const;
    SFTPFileKind kind() const { return kind_; }

    // The controls, absent while the permissions are unknown.
    QCheckBox* accessToggle(SFTPPermissionMode::AccessClass accessClass, SFTPPermissionMode::AccessRight right) const;
    QCheckBox* specialToggle(SFTPPermissionMode::SpecialRight right) const;
    QLineEdit* octalField() const { return octalField_; }
    SFTPDisclosureButton* advancedButton() const { return advancedButton_; }
    QWidget* notice() const { return notice_; }
    QWidget* directoryNote() const { return directoryNote_; }
    // The badge's two lines and its spoken label.
    QString badgeSymbolicText() const;
    QString badgeOctalText() const;
    QString badgeAccessibleName() const;
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeTargetHeader(const QString& name, const QString& path);
    QWidget* makeNotice();
    QWidget* makeMatrix();
    QWidget* makeOctalEditor();
    QWidget* makeAdvanced();
    void accessChanged(SFTPPermissionMode::AccessClass accessClass, SFTPPermissionMode::AccessRight right, bool on);
    void specialChanged(SFTPPermissionMode::SpecialRight right, bool on);
    void octalEdited(const QString& text);
    void modeEdited();
    void setError(std::optional<QString> message);
    void refresh();
    void fitHeight();
    void updateColours();

    const SFTPFileKind kind_;
    Submit onSubmit_;
    std::optional<SFTPPermissionMode> mode_;
    QString octalValue_;
    std::optional<QString> errorMessage_;
    bool showingAdvanced_ = false;

    std::map<std::pair<int, int>, QCheckBox*> access_;
    std::map<std::uint32_t, QCheckBox*> special_;
    QLineEdit* octalField_ = nullptr;
    SFTPDisclosureButton* advancedButton_ = nullptr;
    QWidget* specialRow_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* directoryNote_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* badgeSymbolic_ = nullptr;
    QLabel* badgeOctal_ = nullptr;
    QList<QLabel*> secondaryLabels_;
    QLabel* errorLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
};

} // namespace Kelvary
