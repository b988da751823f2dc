/*
 * Collects a serial device and its line settings in a sheet and hands the validated result to the
 * caller's connect action. The menus write each choice straight into configuration_, so connecting
 * needs no separate gathering step. The device list comes from portSource_, is read when the sheet
 * is first shown and again on each rescan, and a chosen device that has vanished is dropped. A
 * failed validation or connection opens an alert and leaves the sheet with its choices intact;
 * success accepts the dialog. Opening the advanced section animates the sheet between two fixed
 * heights.
 */
#include "Kelvary/Views/Serial/SerialConnectionView.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

#include "Kelvary/Services/Serial/SerialPortCatalog.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int sheetPadding = 24;
constexpr int itemSpacing = 18;
constexpr int headerSymbolSquare = 46;
constexpr int headerSymbolRadius = 11;
constexpr int rescanSymbolSize = 14;

QComboBox* menu(const char* name, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// Selects the row whose value is `value`; a value the menu does not offer leaves the selection alone.
void select(QComboBox& box, const QVariant& value)
{
    // findData returns -1 for a missing value, and passing that on would clear the selection.
    const int index = box.findData(value);
    if (index >= 0) box.setCurrentIndex(index);
}

} // namespace

// The order matters: the widgets are built and the baud rate selected before the change handlers
// are connected, so filling the menus writes nothing into configuration_. The port menu, footer
// and colours come last because they need the finished widgets.
SerialConnectionView::SerialConnectionView(ConnectAction onConnect, PortSource ports, QWidget* parent)
    : QDialog(parent), onConnect_(std::move(onConnect)), portSource_(std::move(ports))
{
    // An empty source falls back to the system's catalogue; a caller can pass its own to supply a
    // different list.
    if (!portSource_) portSource_ = [] { return SerialPortCatalog::availablePorts(); };
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("Serial Port"));
    // The size is fixed in both directions, so the user cannot resize the sheet; the animation
    // below moves the height by fixing it anew at each step.
    setFixedSize(sheetWidth, collapsedHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->setSpacing(itemSpacing);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* symbolSurface = new ThemeSurface(AppVisualTheme::selectedSurface, headerSymbolRadius, this);
    symbolSurface->setFixedSize(headerSymbolSquare, headerSymbolSquare);
    auto* symbolBox = new QVBoxLayout(symbolSurface);
    symbolBox->setContentsMargins(0, 0, 0, 0);
    headerSymbol_ = new QLabel(symbolSurface);
    headerSymbol_->setObjectName(QStringLiteral("headerSymbol"));
    headerSymbol_->setAlignment(Qt::AlignCenter);
    symbolBox->addWidget(headerSymbol_);
    header->addWidget(symbolSurface);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = SheetStyle::plainLabel(text("Serial Port"), this);
    title->setWordWrap(false);
    title->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    titles->addWidget(title);
    captionLabel_ = SheetStyle::plainLabel(text("使用系統內建 screen 連接本機序列裝置"), this);
    captionLabel_->setWordWrap(false);
    captionLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    titles->addWidget(captionLabel_);
    header->addLayout(titles);
    header->addStretch();
    rescanButton_ = new QToolButton(this);
    rescanButton_->setObjectName(QStringLiteral("rescan"));
    rescanButton_->setText(text("重新掃描"));
    rescanButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->addWidget(rescanButton_);
    layout->addLayout(header);

    // Form.
    auto* form = new QFormLayout();
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    portMenu_ = menu("port", this);
    form->addRow(text("Serial Port"), portMenu_);
    baudMenu_ = menu("baudRate", this);
    // Each row carries the number as its data, and the change handler reads that data rather than
    // parsing the visible text.
    for (const int rate : SerialConfiguration::supportedBaudRates) baudMenu_->addItem(QString::number(rate), rate);
    form->addRow(text("Baud rate"), baudMenu_);
    layout->addLayout(form);

    advancedToggle_ = new QToolButton(this);
    advancedToggle_->setObjectName(QStringLiteral("advanced"));
    advancedToggle_->setText(text("進階設定"));
    advancedToggle_->setCheckable(true);
    advancedToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle_->setArrowType(Qt::RightArrow);
    advancedToggle_->setAutoRaise(true);
    layout->addWidget(advancedToggle_);

    advancedSection_ = new QWidget(this);
    advancedSection_->setObjectName(QStringLiteral("advancedSection"));
    auto* advancedForm = new QFormLayout(advancedSection_);
    advancedForm->setContentsMargins(16, 0, 0, 0);
    advancedForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    dataBitsMenu_ = menu("dataBits", advancedSection_);
    // The first item added to an empty combo box becomes current, so 8 is shown without a select()
    // call. The same goes for stop bits, parity and flow control. These first rows must agree with
    // the initial values in configuration_, which stay in force until the user picks another row.
    for (const int bits : {8, 7, 6, 5}) dataBitsMenu_->addItem(QString::number(bits), bits);
    advancedForm->addRow(text("Data bits"), dataBitsMenu_);
    stopBitsMenu_ = menu("stopBits", advancedSection_);
    for (const int bits : {1, 2}) stopBitsMenu_->addItem(QString::number(bits), bits);
    advancedForm->addRow(text("Stop bits"), stopBitsMenu_);
    parityMenu_ = menu("parity", advancedSection_);
    // The enum is stored as an int in the row's data, and the change handler casts it back.
    parityMenu_->addItem(text("無"), static_cast<int>(SerialParity::none));
    parityMenu_->addItem(text("奇數"), static_cast<int>(SerialParity::odd));
    parityMenu_->addItem(text("偶數"), static_cast<int>(SerialParity::even));
    advancedForm->addRow(text("Parity"), parityMenu_);
    flowControlMenu_ = menu("flowControl", advancedSection_);
    flowControlMenu_->addItem(text("無"), static_cast<int>(SerialFlowControl::none));
    flowControlMenu_->addItem(text("RTS/CTS"), static_cast<int>(SerialFlowControl::rtsCts));
    flowControlMenu_->addItem(text("XON/XOFF"), static_cast<int>(SerialFlowControl::xonXoff));
    advancedForm->addRow(text("Flow control"), flowControlMenu_);
    // Starts hidden, in step with the right-pointing arrow and the collapsed height set above.
    advancedSection_->hide();
    layout->addWidget(advancedSection_);
    // Takes up the spare height, so the footer stays at the bottom while the sheet grows and
    // shrinks.
    layout->addStretch();

    // Footer.
    auto* footer = new QHBoxLayout();
    footerLabel_ = SheetStyle::plainLabel({}, this);
    footerLabel_->setObjectName(QStringLiteral("footer"));
    footerLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    footer->addWidget(footerLabel_, 1);
    cancelButton_ = new QPushButton(text("取消"), this);
    // Push buttons in a dialog are auto-default and would take over Return when focused; switching
    // that off keeps the connect button as the default even while this one has focus.
    cancelButton_->setAutoDefault(false);
    connectButton_ = new QPushButton(text("連線"), this);
    connectButton_->setDefault(true);
    footer->addWidget(cancelButton_);
    footer->addWidget(connectButton_);
    layout->addLayout(footer);

    select(*baudMenu_, configuration_.baudRate);

    resize_ = new QVariantAnimation(this);
    resize_->setDuration(resizeMilliseconds);
    resize_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(resize_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedHeight(value.toInt()); });

    connect(rescanButton_, &QToolButton::clicked, this, &SerialConnectionView::reloadPorts);
    connect(advancedToggle_, &QToolButton::toggled, this, &SerialConnectionView::setShowAdvanced);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(connectButton_, &QPushButton::clicked, this, &SerialConnectionView::connectToDevice);
    // Keeps the button in step with the choice: the placeholder row carries an empty path, so
    // going back to it clears the device and disables connecting. An index of -1 means no current
    // row and changes nothing.
    connect(portMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        configuration_.devicePath = portMenu_->itemData(index).toString().toStdString();
        connectButton_->setEnabled(!configuration_.devicePath.empty());
    });
    connect(baudMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) configuration_.baudRate = baudMenu_->itemData(index).toInt();
    });
    connect(dataBitsMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) configuration_.dataBits = dataBitsMenu_->itemData(index).toInt();
    });
    connect(stopBitsMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) configuration_.stopBits = stopBitsMenu_->itemData(index).toInt();
    });
    connect(parityMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) configuration_.parity = static_cast<SerialParity>(parityMenu_->itemData(index).toInt());
    });
    connect(flowControlMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            configuration_.flowControl = static_cast<SerialFlowControl>(flowControlMenu_->itemData(index).toInt());
    });

    // The port source is not asked here, so constructing the sheet does no device scan; the menu
    // holds what ports_ has so far and is refilled on first showing.
    rebuildPortMenu();
    updateFooter();
    updateColours();
}

void SerialConnectionView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events can come again, for instance after the window was minimised; those later ones
    // keep the list, and from then on the rescan button refreshes it.
    if (shownOnce_) return;
    shownOnce_ = true;
    reloadPorts();
}

// Called both by the toggle and directly from code, so it brings the button, the arrow, the
// section and the sheet height into one state. Repeating the current state does nothing and
// restarts no animation.
void SerialConnectionView::setShowAdvanced(bool show)
{
    if (show == showAdvanced_) return;
    showAdvanced_ = show;
    {
        // Without the blocker a direct call would make the button emit toggled and enter this
        // method a second time.
        const QSignalBlocker blocker(advancedToggle_);
        advancedToggle_->setChecked(show);
    }
    advancedToggle_->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
    // Growing, the section shows at once and the sheet opens around it; shrinking, it goes first.
    advancedSection_->setVisible(show);
    resize_->stop();
    // Starting from the present height lets a toggle in mid-animation turn round from where the
    // sheet is, instead of jumping to an end height first.
    resize_->setStartValue(height());
    resize_->setEndValue(show ? expandedHeight : collapsedHeight);
    resize_->start();
}

void SerialConnectionView::reloadPorts()
{
    ports_ = portSource_();
    // If /dev/ttyUSB0 was chosen and the new list holds just /dev/ttyUSB1, the path is cleared,
    // the menu returns to its placeholder and connecting is disabled. The remaining device is not
    // chosen in its place.
    if (!configuration_.devicePath.empty()
        && std::find(ports_.begin(), ports_.end(), configuration_.devicePath) == ports_.end())
        configuration_.devicePath.clear();
    rebuildPortMenu();
    updateFooter();
}

void SerialConnectionView::rebuildPortMenu()
{
    {
        // Clearing and refilling moves the current row, and the change handler would then store
        // the placeholder's empty path over the chosen device before it could be looked up again
        // below.
        const QSignalBlocker blocker(portMenu_);
        portMenu_->clear();
        portMenu_->addItem(text("請選擇"), QString());
        for (const auto& path : ports_) portMenu_->addItem(QString::fromStdString(path), QString::fromStdString(path));
        const int index = portMenu_->findData(QString::fromStdString(configuration_.devicePath));
        // A path that is not in the list gives -1, which becomes row 0, the placeholder.
        portMenu_->setCurrentIndex(std::max(index, 0));
    }
    // The change handler was blocked during the refill, so the button's state has to be set here.
    connectButton_->setEnabled(!configuration_.devicePath.empty());
}

// The text depends on whether ports_ is empty, so this must run after each change to that list.
void SerialConnectionView::updateFooter()
{
    footerLabel_->setText(ports_.empty() ? text("目前沒有偵測到 /dev/ttyUSB*、/dev/ttyACM* 或 /dev/ttyS* 裝置。")
                                         : text("預設為常見的 9600 / 8-N-1 / 無 flow control。"));
}

void SerialConnectionView::connectToDevice()
{
    // The button is disabled without a device, but this method can also be reached by a direct
    // call.
    if (configuration_.devicePath.empty()) return;
    auto validated = configuration_.validated(true);
    // Invalid settings stop here with the validator's own description, before the connect action
    // is called.
    if (!validated.ok()) {
        showError(QString::fromStdString(validated.error().localizedDescription()));
        return;
    }
    // The action gets the validated configuration, not configuration_ itself. It reports failure
    // by returning a message and success by returning nothing; a missing action counts as success.
    std::optional<std::string> failure = onConnect_ ? onConnect_(validated.value()) : std::nullopt;
    if (!failure) {
        accept();
        return;
    }
    // An empty message is still a failure, and showError then supplies a general text. The sheet
    // stays open for another attempt.
    showError(QString::fromStdString(*failure));
}

// The alert is built on the first error and reused, so the finished handler is connected once.
// Further errors replace just the informative text.
void SerialConnectionView::showError(const QString& message)
{
    errorMessage_ = message;
    if (!alert_) {
        alert_ = new QMessageBox(this);
        alert_->setObjectName(QStringLiteral("alert"));
        alert_->setIcon(QMessageBox::Warning);
        alert_->setWindowTitle(text("無法連線 Serial Port"));
        alert_->setText(text("無法連線 Serial Port"));
        alert_->setTextFormat(Qt::PlainText);
        alert_->addButton(text("好"), QMessageBox::AcceptRole);
        alert_->setWindowModality(Qt::WindowModal);
        // However the alert goes away, the message goes with it.
        connect(alert_, &QMessageBox::finished, this, [this] {
            errorMessage_.reset();
            emit errorMessageChanged();
        });
    }
    alert_->setInformativeText(message.isEmpty() ? text("未知錯誤") : message);
    emit errorMessageChanged();
    // open() returns at once rather than waiting for an answer, so errorMessage_ stays set after
    // this method ends, until the alert finishes.
    alert_->open();
}

void SerialConnectionView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void SerialConnectionView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The colour is resolved at each paint, so a theme change needs no stored background to be
    // replaced.
    painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
    QDialog::paintEvent(event);
}

// The symbols are pixmaps with their colour drawn in, so they must be made again when the palette
// changes; changeEvent calls this for that reason.
void SerialConnectionView::updateColours()
{
    const QColor accent = AppVisualTheme::accent.resolved(*this);
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    // The header symbol takes the line height of a font at the title's scale, so it grows with the
    // dialog's font, while the rescan symbol keeps a fixed size.
    const int symbolSize = QFontMetrics(SheetStyle::scaledFont(font(), SheetStyle::title2Scale)).height();
    const qreal ratio = devicePixelRatioF();
    headerSymbol_->setPixmap(SystemSymbol::pixmap("cable.connector", accent, symbolSize, ratio));
    rescanButton_->setIcon(QIcon(SystemSymbol::pixmap("arrow.clockwise", palette().color(QPalette::ButtonText),
                                                      rescanSymbolSize, ratio)));
    SheetStyle::setTextColor(*captionLabel_, secondary);
    SheetStyle::setTextColor(*footerLabel_, secondary);
}

} // namespace Kelvary
