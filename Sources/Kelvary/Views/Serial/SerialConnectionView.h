#pragma once

// The sheet in which the user picks a local serial device and its line settings and opens a serial
// session. It validates the configuration itself (the device must exist), hands the validated copy to the
// action it was given, and closes when that succeeds; a refusal of either shows in the alert "無法連線 Serial
// Port" with the sheet left open and the user's settings intact. The line settings are applied to the device
// once the session's pane is open, off the GUI thread, and what stty refuses shows in that pane. The port list is read when the sheet is shown
// and when the user rescans, never behind the user's back. A window-modal dialog of the presenting window.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialConfiguration.h"

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QWidget;

namespace Kelvary {

class SerialConnectionView : public QDialog {
    Q_OBJECT

public:
    // Opens the session for a validated configuration; answers the error's description when that failed.
    using ConnectAction = std::function<std::optional<std::string>(const SerialConfiguration&)>;
    // Where the device paths come from; the system's serial port catalog unless given.
    using PortSource = std::function<std::vector<std::string>()>;

    static constexpr int sheetWidth = 570;
    static constexpr int collapsedHeight = 340;
    static constexpr int expandedHeight = 500;
    static constexpr int resizeMilliseconds = 180;

    explicit SerialConnectionView(ConnectAction onConnect, PortSource ports = {}, QWidget* parent = nullptr);

    const SerialConfiguration& configuration() const { return configuration_; }
    const std::vector<std::string>& ports() const { return ports_; }
    bool showAdvanced() const { return showAdvanced_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    void setShowAdvanced(bool show);
    // "重新掃描", and once when the sheet is first shown.
    void reloadPorts();
    // "連線".
    void connectToDevice();

signals:
    void errorMessageChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildPortMenu();
    void updateFooter();
    void updateColours();
    void showError(const QString& message);

    ConnectAction onConnect_;
    PortSource portSource_;
    SerialConfiguration configuration_;
    std::vector<std::string> ports_;
    bool showAdvanced_ = false;
    bool shownOnce_ = false;
    std::optional<QString> errorMessage_;

    QLabel* headerSymbol_ = nullptr;
    QLabel* captionLabel_ = nullptr;
    QLabel* footerLabel_ = nullptr;
    QToolButton* rescanButton_ = nullptr;
    QComboBox* portMenu_ = nullptr;
    QComboBox* baudMenu_ = nullptr;
    QToolButton* advancedToggle_ = nullptr;
    QWidget* advancedSection_ = nullptr;
    QComboBox* dataBitsMenu_ = nullptr;
    QComboBox* stopBitsMenu_ = nullptr;
    QComboBox* parityMenu_ = nullptr;
    QComboBox* flowControlMenu_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QMessageBox* alert_ = nullptr;
    QVariantAnimation* resize_ = nullptr;
};

} // namespace Kelvary
