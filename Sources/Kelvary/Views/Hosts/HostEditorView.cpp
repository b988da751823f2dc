/*
 * Edits one host profile in a sheet with host, authentication and algorithm sections. Edits go
 * straight into the working copy profile_, and the update methods redraw rows and enabled states
 * from it; a typed password instead stays in its field until save() hands it to the store. Inputs
 * that are refreshed from code have their signals blocked, so a redraw is not taken for an edit.
 * Showing the sheet starts an asynchronous capability check, whose answer counts only while
 * checkGeneration_ is unchanged. Closing, hiding and destruction go through closeSheet(), which
 * drops a pending answer and clears the password field.
 */
#include "Kelvary/Views/Hosts/HostEditorView.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SecretText.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

namespace Kelvary {

using SheetStyle::text;
using SheetStyle::utf8;

namespace {

constexpr int sheetWidth = 580;
constexpr int sheetHeight = 700;
constexpr int sheetMargin = 16;
constexpr int sectionSpacing = 14;
constexpr int sectionPadding = 12;
constexpr int sectionRadius = 8;
constexpr int symbolSize = 14;
constexpr int minimumNoteLines = 2;
constexpr int maximumNoteLines = 5;

bool isBlank(const QString& value)
{
    // Judged after trimming, so a value of nothing but spaces counts as blank.
    return trimmed(utf8(value)).empty();
}

// The scrolling area behind the sections.
class FormBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
    }
};

// One section of the grouped form: a raised, rounded panel.
class SectionPanel final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppVisualTheme::separator.resolved(*this), 1));
        painter.setBrush(AppVisualTheme::raisedSurface.resolved(*this));
        // The one-pixel pen is centred on its path, so the path is moved in by half a pixel. In a
        // panel 100 wide it runs from 0.5 to 99.5, and the line covers 0 to 1 and 99 to 100
        // instead of being cut off at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), sectionRadius, sectionRadius);
    }
};

QFormLayout* makeForm()
{
    auto* form = new QFormLayout();
    form->setContentsMargins(sectionPadding, sectionPadding, sectionPadding, sectionPadding);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// A section title over its panel.
QWidget* makeSection(const QString& title, QFormLayout* form, QWidget* parent)
{
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* header = SheetStyle::plainLabel(title, section);
    header->setFont(SheetStyle::scaledFont(section->font(), 1.0, QFont::DemiBold));
    layout->addWidget(header);
    auto* panel = new SectionPanel(section);
    // Installing the form gives its rows their parent widget. The builders create many fields
    // without one and rely on this call for their ownership.
    panel->setLayout(form);
    layout->addWidget(panel);
    return section;
}

// A symbol beside a wrapping text, as one row.
QWidget* makeSymbolRow(QWidget* parent, QLabel*& icon, QLabel*& label, const QString& content, const QFont& font)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon = new QLabel(row);
    icon->setFixedSize(symbolSize, symbolSize);
    layout->addWidget(icon, 0, Qt::AlignTop);
    label = SheetStyle::plainLabel(content, row);
    label->setFont(font);
    layout->addWidget(label, 1);
    return row;
}

int methodIndex(AuthenticationMethod method)
{
    // The pickers are filled in the order of these lists, so the position found is also the
    // picker's row. A value that is not in the list gives the list's size, one past the last row.
    const auto found = std::find(allAuthenticationMethods.begin(), allAuthenticationMethods.end(), method);
    return static_cast<int>(found - allAuthenticationMethods.begin());
}

int modeIndex(AlgorithmMode mode)
{
    const auto found = std::find(allAlgorithmModes.begin(), allAlgorithmModes.end(), mode);
    return static_cast<int>(found - allAlgorithmModes.begin());
}

// A field shows the working copy again without reporting it as an edit, and without moving the caret
// when nothing changed.
void showText(QLineEdit& field, const std::string& value)
{
    const QString shown = QString::fromStdString(value);
    if (field.text() == shown) return;
    const QSignalBlocker blocker(field);
    field.setText(shown);
}

// Spelled out, so that a new host does not change with the value type's defaults; both dates are the
// moment the sheet opens, in the whole seconds the inventory keeps.
HostProfile newHost(const std::optional<UUID>& defaultGroupID)
{
    const Date opened = Date::now().truncatedToSeconds();
    HostProfile host;
    // Chosen once as the sheet opens, so a second attempt after a failed save goes to the store
    // under the same identifier.
    host.id = UUID::random();
    host.name.clear();
    host.hostname.clear();
    host.port = 22;
    host.username.clear();
    host.groupID = defaultGroupID;
    host.notes.clear();
    host.authenticationMethod = AuthenticationMethod::password;
    host.privateKeyPath.clear();
    host.algorithmMode = AlgorithmMode::systemDefault;
    host.customAlgorithms = CustomAlgorithms{};
    host.detectedPlatform.reset();
    host.createdAt = opened;
    host.updatedAt = opened;
    host.legacyGroupName.reset();
    return host;
}

} // namespace

HostEditorView::HostEditorView(Services services, const std::optional<HostProfile>& profile,
                               const std::optional<UUID>& defaultGroupID, QWidget* parent)
    : QDialog(parent), services_(services), profile_(profile ? *profile : newHost(defaultGroupID)),
      isNew_(!profile.has_value())
{
    setWindowModality(Qt::WindowModal);
    const QString title = isNew_ ? text("新增主機") : text("編輯主機");
    setWindowTitle(title);
    setFixedSize(sheetWidth, sheetHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    auto* titleLabel = SheetStyle::plainLabel(title, this);
    titleLabel->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    header->addWidget(titleLabel);
    header->addStretch();
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("form"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new FormBackground(scroll);
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    sections->setSpacing(sectionSpacing);
    // The braces are evaluated from left to right, so the sections are built in the order they
    // appear. Each is created under the dialog and moved into the scrolled form here.
    for (auto* section : {buildHostSection(), buildAuthenticationSection(), buildAlgorithmSection()}) {
        section->setParent(form);
        sections->addWidget(section);
    }
    sections->addStretch();
    scroll->setWidget(form);
    layout->addWidget(scroll, 1);

    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    errorLabel_->setContentsMargins(sheetMargin, 8, sheetMargin, 0);
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    // Return belongs to "儲存" wherever the focus is, except in the notes, which take line breaks.
    const auto footer = SheetStyle::addButtonRow(*this, *layout, text("儲存"));
    footer.row->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    cancelButton_ = footer.cancel;
    saveButton_ = footer.action;

    connect(saveButton_, &QPushButton::clicked, this, &HostEditorView::save);
    connect(&services_.store, &HostStore::groupsChanged, this, &HostEditorView::rebuildGroupPicker);

    // The first redraw has to wait until the sections and the error label exist, because these
    // methods use their widgets without checking for null. It also brings the working copy's
    // group, algorithm mode and custom lists into inputs that were created without them.
    rebuildGroupPicker();
    updateAuthenticationSection();
    updateAlgorithmSection();
    updateColours();
    hostnameField_->setFocus();
}

HostEditorView::~HostEditorView()
{
    // Runs while the child widgets still exist; the base class deletes them afterwards, and the
    // password field with them.
    closeSheet();
}

QWidget* HostEditorView::buildHostSection()
{
    hostForm_ = makeForm();
    nameField_ = new QLineEdit(QString::fromStdString(profile_.name));
    nameField_->setObjectName(QStringLiteral("name"));
    hostForm_->addRow(text("名稱（選填，空白時顯示主機位址）"), nameField_);
    hostnameField_ = new QLineEdit(QString::fromStdString(profile_.hostname));
    hostnameField_->setObjectName(QStringLiteral("hostname"));
    hostForm_->addRow(text("主機位址或 IP"), hostnameField_);
    // A plain text read as a number of the user's locale, so every number reaches the store's range check.
    portField_ = new QLineEdit(QLocale().toString(static_cast<qlonglong>(profile_.port)));
    portField_->setObjectName(QStringLiteral("port"));
    hostForm_->addRow(text("連接埠"), portField_);
    usernameField_ = new QLineEdit(QString::fromStdString(profile_.username));
    usernameField_->setObjectName(QStringLiteral("username"));
    hostForm_->addRow(text("預設使用者名稱（選填）"), usernameField_);
    groupPicker_ = new QComboBox();
    groupPicker_->setObjectName(QStringLiteral("group"));
    hostForm_->addRow(text("群組"), groupPicker_);
    notesField_ = new QPlainTextEdit(QString::fromStdString(profile_.notes));
    notesField_->setObjectName(QStringLiteral("notes"));
    notesField_->setTabChangesFocus(true);
    notesField_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    hostForm_->addRow(text("備註"), notesField_);

    connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& value) { profile_.name = utf8(value); });
    connect(hostnameField_, &QLineEdit::textChanged, this,
            [this](const QString& value) { profile_.hostname = utf8(value); });
    connect(portField_, &QLineEdit::textChanged, this, &HostEditorView::portChanged);
    connect(usernameField_, &QLineEdit::textChanged, this, &HostEditorView::usernameChanged);
    // Connected while the picker is still empty. The entries are added later by
    // rebuildGroupPicker() with signals blocked, so filling it does not touch the group.
    connect(groupPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const QVariant value = groupPicker_->itemData(index);
        profile_.groupID = value.isValid() ? UUID::parse(utf8(value.toString())) : std::nullopt;
    });
    connect(notesField_, &QPlainTextEdit::textChanged, this,
            [this] { profile_.notes = utf8(notesField_->toPlainText()); });
    // Follows the document's size rather than its text, because a line that wraps adds height
    // without a line break being typed.
    connect(notesField_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &HostEditorView::updateNotesHeight);
    updateNotesHeight();
    return makeSection(text("主機"), hostForm_, this);
}

QWidget* HostEditorView::buildAuthenticationSection()
{
    authenticationForm_ = makeForm();
    const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);

    methodPicker_ = new QComboBox();
    methodPicker_->setObjectName(QStringLiteral("authenticationMethod"));
    for (auto method : allAuthenticationMethods) methodPicker_->addItem(QString::fromStdString(label(method)));
    // Selected before the handler is connected below. Adding the first item had already made row 0
    // current, and a connected handler would have written that method into the profile.
    methodPicker_->setCurrentIndex(methodIndex(profile_.authenticationMethod));
    authenticationForm_->addRow(text("驗證方式"), methodPicker_);

    passwordTitle_ = SheetStyle::plainLabel(text("密碼"), this);
    passwordTitle_->setWordWrap(false);
    passwordField_ = new QLineEdit();
    passwordField_->setObjectName(QStringLiteral("password"));
    passwordField_->setEchoMode(QLineEdit::Password);
    // The title is a label of its own because its text changes with the saved state. A row added
    // with a ready label gets no buddy from the form, so it is set by hand.
    passwordTitle_->setBuddy(passwordField_);
    authenticationForm_->addRow(passwordTitle_, passwordField_);
    passwordNote_ = SheetStyle::plainLabel(text("密碼會由這台電腦的加密保管庫保存；保管庫根金鑰存放於系統金鑰圈。"), this);
    passwordNote_->setFont(caption);
    secondaryLabels_.push_back(passwordNote_);
    authenticationForm_->addRow(passwordNote_);

    QLabel* hintText = nullptr;
    usernameHint_ = makeSymbolRow(this, usernameHintIcon_, hintText,
                                  text("未設定預設使用者時，連線時輸入本次帳號與密碼；不會自動套用其他帳號的密碼。"), caption);
    secondaryLabels_.push_back(hintText);
    authenticationForm_->addRow(usernameHint_);

    keyFileRow_ = new QWidget();
    auto* keyLayout = new QHBoxLayout(keyFileRow_);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyPathField_ = new QLineEdit(QString::fromStdString(profile_.privateKeyPath), keyFileRow_);
    keyPathField_->setObjectName(QStringLiteral("privateKeyPath"));
    keyLayout->addWidget(keyPathField_, 1);
    keyChooseButton_ = new QPushButton(text("選擇…"), keyFileRow_);
    // Push buttons in a dialog are auto-default and would take Return while they have the focus,
    // in place of the save button.
    keyChooseButton_->setAutoDefault(false);
    keyLayout->addWidget(keyChooseButton_);
    authenticationForm_->addRow(text("私鑰檔案"), keyFileRow_);

    connect(methodPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(allAuthenticationMethods.size())) return;
        profile_.authenticationMethod = allAuthenticationMethods[static_cast<std::size_t>(index)];
        updateAuthenticationSection();
    });
    connect(keyPathField_, &QLineEdit::textChanged, this,
            [this](const QString& value) { profile_.privateKeyPath = utf8(value); });
    connect(keyChooseButton_, &QPushButton::clicked, this, &HostEditorView::chooseKeyFile);
    return makeSection(text("驗證"), authenticationForm_, this);
}

QWidget* HostEditorView::buildAlgorithmSection()
{
    algorithmForm_ = makeForm();
    const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);

    requirementSwitch_ = new QCheckBox(text("要求後量子金鑰交換"));
    requirementSwitch_->setObjectName(QStringLiteral("postQuantumRequired"));
    algorithmForm_->addRow(requirementSwitch_);
    requirementNote_ =
        SheetStyle::plainLabel(text("啟用後，請先將其他使用這台主機的電腦升級；不支援時會停止連線。變更於下次連線生效。"), this);
    requirementNote_->setFont(caption);
    secondaryLabels_.push_back(requirementNote_);
    algorithmForm_->addRow(requirementNote_);

    auto* statusRow = new QWidget();
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLabel_ = SheetStyle::plainLabel({}, statusRow);
    statusLabel_->setObjectName(QStringLiteral("capabilityStatus"));
    statusLabel_->setFont(caption);
    statusLayout->addWidget(statusLabel_, 1);
    recheckButton_ = new QPushButton(text("重新檢查"), statusRow);
    recheckButton_->setAutoDefault(false);
    statusLayout->addWidget(recheckButton_);
    algorithmForm_->addRow(statusRow);

    supportGroup_ = new QWidget();
    supportGroup_->setObjectName(QStringLiteral("supportInformation"));
    auto* supportLayout = new QVBoxLayout(supportGroup_);
    supportLayout->setContentsMargins(0, 0, 0, 0);
    supportLayout->setSpacing(4);
    supportToggle_ = new QToolButton(supportGroup_);
    supportToggle_->setText(text("支援資訊"));
    supportToggle_->setCheckable(true);
    supportToggle_->setChecked(false);
    supportToggle_->setAutoRaise(true);
    supportToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    supportToggle_->setArrowType(Qt::RightArrow);
    supportLayout->addWidget(supportToggle_);
    supportContent_ = new QWidget(supportGroup_);
    supportRows_ = new QVBoxLayout(supportContent_);
    supportRows_->setContentsMargins(20, 0, 0, 0);
    supportRows_->setSpacing(2);
    // Hidden by hand to match the unchecked toggle: the handler that shows and hides the content
    // runs on a change of the toggle, and none has happened yet.
    supportContent_->hide();
    supportLayout->addWidget(supportContent_);
    algorithmForm_->addRow(supportGroup_);

    modePicker_ = new QComboBox();
    modePicker_->setObjectName(QStringLiteral("algorithmMode"));
    for (auto mode : allAlgorithmModes) modePicker_->addItem(QString::fromStdString(label(mode)));
    algorithmForm_->addRow(text("模式"), modePicker_);

    rsaWarning_ = makeSymbolRow(this, rsaWarningIcon_, rsaWarningText_, text("只對這台主機額外允許 ssh-rsa。"), font());
    algorithmForm_->addRow(rsaWarning_);
    customWarning_ = makeSymbolRow(this, customWarningIcon_, customWarningText_,
                                   text("自訂或舊式演算法可能降低連線安全性，只應用於已知設備。"), font());
    algorithmForm_->addRow(customWarning_);

    // Pointers to the members let one loop create the four fields. The title doubles as the object
    // name, so changing a label also changes the name by which the field is found.
    const std::pair<QLineEdit**, const char*> lists[] = {
        {&hostKeyField_, "Host Key Algorithms"},
        {&publicKeyField_, "Public Key Algorithms"},
        {&keyExchangeField_, "Key Exchange Algorithms"},
        {&ciphersField_, "Ciphers"},
    };
    for (const auto& [field, title] : lists) {
        *field = new QLineEdit();
        (*field)->setObjectName(QString::fromLatin1(title));
        algorithmForm_->addRow(QString::fromLatin1(title), *field);
        // The handler reads all four fields, which is safe to connect inside the loop because the
        // fields are created empty and nothing changes their text before the loop ends.
        connect(*field, &QLineEdit::textChanged, this, &HostEditorView::customListChanged);
    }
    customNote_ = SheetStyle::plainLabel(text("可使用逗號分隔；前置 + 代表加入系統預設清單，例如 +ssh-rsa。"), this);
    customNote_->setFont(caption);
    secondaryLabels_.push_back(customNote_);
    algorithmForm_->addRow(customNote_);

    connect(requirementSwitch_, &QCheckBox::toggled, this, &HostEditorView::requirementSwitched);
    connect(recheckButton_, &QPushButton::clicked, this, &HostEditorView::refreshCapability);
    connect(supportToggle_, &QToolButton::toggled, this, [this](bool expanded) {
        supportToggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        supportContent_->setVisible(expanded);
    });
    // Connected after the modes were added; the automatic selection of row 0 would otherwise have
    // replaced the profile's mode with the first one. The right row is set later by
    // updateAlgorithmSection().
    connect(modePicker_, &QComboBox::currentIndexChanged, this, &HostEditorView::algorithmModeChosen);
    return makeSection(text("連線演算法"), algorithmForm_, this);
}

void HostEditorView::rebuildGroupPicker()
{
    // Clearing and refilling moves the current index, and the handler would turn the selection of
    // the first entry into "no group". With signals blocked, profile_.groupID survives and the
    // selection can be restored from it.
    const QSignalBlocker blocker(groupPicker_);
    groupPicker_->clear();
    groupPicker_->addItem(text("未分類"), QVariant());
    for (const auto& choice : services_.store.groupChoices(std::nullopt))
        groupPicker_->addItem(QString::fromStdString(choice.path), QString::fromStdString(choice.id().uuidString()));
    // A group that is gone shows no entry; saving then files the host under none.
    groupPicker_->setCurrentIndex(
        profile_.groupID ? groupPicker_->findData(QString::fromStdString(profile_.groupID->uuidString())) : 0);
}

void HostEditorView::usernameChanged(const QString& value)
{
    // Has to be read before the new value overwrites the old one, since the comparison below needs
    // both.
    const bool wasBlank = trimmed(profile_.username).empty();
    profile_.username = utf8(value);
    const bool blank = isBlank(value);
    // A password belongs to a login name: without one, a typed password goes.
    if (blank) SecretText::clear(*passwordField_);
    // The section depends on whether there is a name, not on which one. Going from "a" to "ab"
    // redraws nothing and does not ask the password store again; going from "a" to blank swaps the
    // password row for the hint.
    if (blank != wasBlank) updateAuthenticationSection();
}

void HostEditorView::portChanged(const QString& value)
{
    bool readable = false;
    const qlonglong port = QLocale().toLongLong(value, &readable);
    // Unreadable text leaves the last readable port in the profile and raises a flag that save()
    // checks. After 22, typing "22a" keeps 22 but blocks saving, while 99999 is readable and is
    // left for the store to judge.
    portTextUnreadable_ = !readable;
    if (readable) profile_.port = port;
}

void HostEditorView::updateAuthenticationSection()
{
    // With the password method, a login name shows the password field and its note, and a blank
    // name shows the hint instead. The private key method shows the key file row. For a further
    // method all of these rows are hidden.
    const auto method = profile_.authenticationMethod;
    const bool hasUsername = !trimmed(profile_.username).empty();
    const bool passwordRow = method == AuthenticationMethod::password && hasUsername;
    if (passwordRow) {
        passwordTitle_->setText(services_.passwords.containsPassword(profile_.id) ? text("輸入新密碼；留空保留原密碼")
                                                                                   : text("密碼"));
    }
    authenticationForm_->setRowVisible(passwordField_, passwordRow);
    authenticationForm_->setRowVisible(passwordNote_, passwordRow);
    authenticationForm_->setRowVisible(usernameHint_, method == AuthenticationMethod::password && !hasUsername);
    authenticationForm_->setRowVisible(keyFileRow_, method == AuthenticationMethod::privateKey);
}

bool HostEditorView::requiresPostQuantumKeyExchange() const
{
    // The requirement is not kept as a flag of the sheet; it is derived from the working copy each
    // time, so the switch cannot drift from the settings that will be saved.
    return SSHPostQuantumPolicy::requiredAlgorithms(profile_).has_value();
}

QString HostEditorView::capabilityDescription() const
{
    // A running check comes first, because capability_ may still hold the answer of the previous
    // one. No answer yet and a failed query share one text.
    if (checkingCapability_) return text("正在檢查本機能力…");
    if (!capability_ || !capability_->isAvailable()) return text("暫時無法檢查本機能力");
    if (!capability_->capabilities()->postQuantumAlgorithms().empty()) return text("本機支援後量子金鑰交換");
    return text("本機不支援後量子金鑰交換");
}

void HostEditorView::updateAlgorithmSection()
{
    const bool required = requiresPostQuantumKeyExchange();
    {
        // When a switch was refused, this call moves the box back. Unblocked, that would run
        // requirementSwitched() again with the opposite value, and a success there would erase the
        // error message just shown.
        const QSignalBlocker blocker(requirementSwitch_);
        requirementSwitch_->setChecked(required);
    }
    statusLabel_->setText(capabilityDescription());
    recheckButton_->setEnabled(!checkingCapability_);
    // Starting a new check does not reset capability_, so the details of an earlier answer stay on
    // view until the next one replaces them.
    algorithmForm_->setRowVisible(supportGroup_, capability_ && capability_->isAvailable());

    {
        const QSignalBlocker blocker(modePicker_);
        modePicker_->setCurrentIndex(modeIndex(profile_.algorithmMode));
    }
    // While the requirement holds, the mode and the key exchange list are locked and the switch is
    // the way to change them. The other three lists stay editable when the mode shows them.
    modePicker_->setEnabled(!required);
    const bool custom = profile_.algorithmMode == AlgorithmMode::custom;
    algorithmForm_->setRowVisible(rsaWarning_, profile_.algorithmMode == AlgorithmMode::rsaCompatibility);
    algorithmForm_->setRowVisible(customWarning_, custom);
    const auto& lists = profile_.customAlgorithms;
    // Relies on showText() blocking signals. On the first redraw the fields are empty, so an edit
    // reported for the first one would make customListChanged() copy the three empty ones over the
    // profile's lists.
    showText(*hostKeyField_, lists.hostKeyAlgorithms);
    showText(*publicKeyField_, lists.publicKeyAlgorithms);
    showText(*keyExchangeField_, lists.keyExchangeAlgorithms);
    showText(*ciphersField_, lists.ciphers);
    for (auto* field : {hostKeyField_, publicKeyField_, keyExchangeField_, ciphersField_})
        algorithmForm_->setRowVisible(field, custom);
    algorithmForm_->setRowVisible(customNote_, custom);
    keyExchangeField_->setEnabled(!required);
}

void HostEditorView::updateSupportInformation()
{
    // Deleting a label also takes it out of its layout. The list has to be emptied at once, or the
    // next update would delete the same pointers again.
    for (auto* label : supportLabels_) delete label;
    supportLabels_.clear();
    // The old rows are already gone at this point, so an unavailable answer leaves the details
    // empty rather than out of date.
    if (!capability_ || !capability_->isAvailable()) return;
    const SSHClientCapabilities& found = *capability_->capabilities();
    const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);
    const QFont monospaced = SheetStyle::monospacedCaptionFont(font());
    auto addRow = [&](const std::string& content, const QFont& rowFont) {
        auto* row = SheetStyle::plainLabel(QString::fromStdString(content), supportContent_);
        row->setFont(rowFont);
        row->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        supportRows_->addWidget(row);
        supportLabels_.push_back(row);
    };
    addRow(found.version, caption);
    for (const auto& algorithm : found.postQuantumAlgorithms()) addRow(algorithm, monospaced);
}

void HostEditorView::requirementSwitched(bool required)
{
    // The policy receives the whole working copy and returns a changed one, so edits not yet saved
    // go in with it. On an error profile_ stays as it was.
    auto switched = SSHPostQuantumPolicy::settingRequired(required, profile_);
    if (switched) {
        profile_ = std::move(switched.value());
        setErrorMessage(std::nullopt);
    } else {
        setErrorMessage(QString::fromStdString(localizedDescription(switched.error())));
    }
    // Needed after both outcomes: a success may have changed the mode and the lists, and a refusal
    // leaves the box in a state the profile does not have.
    updateAlgorithmSection();
}

void HostEditorView::algorithmModeChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(allAlgorithmModes.size())) return;
    // Changes the mode alone. The custom lists stay in the working copy while their rows are
    // hidden, and come back when the custom mode is chosen again.
    profile_.algorithmMode = allAlgorithmModes[static_cast<std::size_t>(index)];
    updateAlgorithmSection();
}

void HostEditorView::customListChanged()
{
    auto& lists = profile_.customAlgorithms;
    // Copies all four lists whichever field was edited. This is correct as long as the fields
    // mirror the profile, so code that changes the lists must call updateAlgorithmSection() before
    // the next edit.
    lists.hostKeyAlgorithms = utf8(hostKeyField_->text());
    lists.publicKeyAlgorithms = utf8(publicKeyField_->text());
    lists.keyExchangeAlgorithms = utf8(keyExchangeField_->text());
    lists.ciphers = utf8(ciphersField_->text());
    // The requirement is derived from the profile, so a typed list may change it and with it the
    // switch and the locked inputs. The field being typed in already shows the same text and keeps
    // its caret.
    updateAlgorithmSection();
}

void HostEditorView::chooseKeyFile()
{
    // open() returns at once, so the button's handler could run again while a picker is up; the
    // pointer marks that one exists.
    if (keyPicker_) return;
    keyPicker_ = new QFileDialog(this);
    keyPicker_->setFileMode(QFileDialog::ExistingFile);
    keyPicker_->setAcceptMode(QFileDialog::AcceptOpen);
    keyPicker_->setWindowModality(Qt::WindowModal);
    keyPicker_->setAttribute(Qt::WA_DeleteOnClose);
    // Only the path is kept: the key is read by ssh when it connects, not by the application.
    connect(keyPicker_, &QFileDialog::fileSelected, this, [this](const QString& file) {
        // Goes through the field instead of the profile: its textChanged handler then updates the
        // working copy, as it does for a typed path.
        if (!file.isEmpty()) keyPathField_->setText(file);
    });
    // Comes on cancelling as well as on choosing. The dialog deletes itself when closed, so the
    // pointer must be reset or the guard above would block the next picker.
    connect(keyPicker_, &QFileDialog::finished, this, [this] { keyPicker_ = nullptr; });
    keyPicker_->open();
}

void HostEditorView::save()
{
    // The profile still holds the last readable port here, so without this test the sheet would
    // save a number other than the text the user sees.
    if (portTextUnreadable_) {
        setErrorMessage(QString::fromStdString(HostValidationError::invalidPort().localizedDescription()));
        return;
    }
    // The typed password leaves its field only as a wiped buffer.
    std::optional<SecretBytes> password;
    // An empty field leaves the optional unset, and the store then receives a null pointer instead
    // of an empty password. The row's title promises that leaving it blank keeps the saved one.
    if (!passwordField_->text().isEmpty()) {
        QByteArray typed = passwordField_->text().toUtf8();
        password = SecretBytes::fromString(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
        secureZero(typed.data(), static_cast<std::size_t>(typed.size()));
    }
    // The store is lent a pointer to the local buffer, which lives until the end of this method.
    auto saved = services_.store.save(profile_, password ? &*password : nullptr);
    if (saved) {
        // Saved: the sheet has no more use for the typed password, whatever its presenter does next.
        SecretText::clear(*passwordField_);
        accept();
        return;
    }
    // The sheet stays open and the typed password stays in its field, so another attempt does not
    // need it typed again.
    setErrorMessage(QString::fromStdString(saved.error().localizedDescription()));
    // The store may have kept the password before a later step failed.
    updateAuthenticationSection();
}

void HostEditorView::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    errorLabel_->setText(errorMessage_.value_or(QString()));
    errorLabel_->setVisible(errorMessage_.has_value());
}

void HostEditorView::refreshCapability()
{
    // One check at a time: the flag goes up before the redraw, which then shows the running text
    // and disables the button.
    if (checkingCapability_) return;
    checkingCapability_ = true;
    updateAlgorithmSection();
    // Marks this check. If it gets 1 and the sheet is hidden, closeSheet() moves the counter to 2;
    // shown again, a new check gets 3. The answer for 1 is then dropped even though the sheet
    // still exists, and the answer for 3 is taken.
    const std::uint64_t generation = ++checkGeneration_;
    // The application, not the sheet, receives the answer on the GUI thread: the sheet may be gone by then,
    // and only there can the guard tell.
    QPointer<HostEditorView> self(this);
    services_.capabilities.query(true).then(QCoreApplication::instance(),
                                            [self, generation](SSHCapabilityQueryResult result) {
                                                if (!self || self->checkGeneration_ != generation) return;
                                                self->finishCapabilityCheck(std::move(result));
                                            });
}

void HostEditorView::finishCapabilityCheck(SSHCapabilityQueryResult result)
{
    capability_ = std::move(result);
    // Must be cleared before the redraw, which would otherwise go on showing the running text and
    // keep the button disabled.
    checkingCapability_ = false;
    updateSupportInformation();
    updateAlgorithmSection();
}

void HostEditorView::closeSheet()
{
    // Can run several times for one closing, from done(), the hide that follows and the
    // destructor, so each step has to be harmless when repeated. Lowering the flag by hand lets a
    // sheet that is shown again start a new check, since the answer that would have lowered it is
    // now ignored.
    ++checkGeneration_;
    checkingCapability_ = false;
    if (passwordField_) SecretText::clear(*passwordField_);
}

void HostEditorView::done(int result)
{
    // Accepting and rejecting a dialog both end in done(), so saving and cancelling clear the
    // field before the base class hides the sheet and reports the result.
    closeSheet();
    QDialog::done(result);
}

void HostEditorView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored, and does not start another check.
    if (!event->spontaneous()) refreshCapability();
}

// Hidden by its presenter rather than closed: the sheet is gone all the same. A hide the window system
// caused (the parent minimised) keeps everything.
void HostEditorView::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous()) closeSheet();
    QDialog::hideEvent(event);
}

void HostEditorView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void HostEditorView::updateNotesHeight()
{
    // Counts laid-out lines, so wrapped ones are included. An empty note has one line and gets
    // room for 2; a note of eight lines gets 5 and scrolls.
    const int lines = std::clamp(static_cast<int>(notesField_->document()->lineCount()), minimumNoteLines,
                                 maximumNoteLines);
    const QMargins margins = notesField_->contentsMargins();
    const int frame = notesField_->frameWidth() * 2;
    const int documentMargin = static_cast<int>(notesField_->document()->documentMargin() * 2);
    // With a line spacing of 17 pixels, three lines take 51, and the margins, the frame and the
    // document's own margin are added so that the last line is not cut off.
    notesField_->setFixedHeight(notesField_->fontMetrics().lineSpacing() * lines + margins.top() + margins.bottom()
                                + frame + documentMargin);
}

void HostEditorView::updateColours()
{
    // Label colours and symbol pixmaps are fixed values once set, so they have to be computed
    // again after a palette change; the form's background and panels look their colours up at each
    // paint.
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const QColor warning = SheetStyle::warningColor(palette());
    for (auto* label : secondaryLabels_) SheetStyle::setTextColor(*label, secondary);
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
    SheetStyle::setTextColor(*rsaWarningText_, warning);
    SheetStyle::setTextColor(*customWarningText_, warning);
    // The pixmaps are made for the screen's current pixel ratio, so that the symbols keep their
    // logical size and stay sharp on a scaled display.
    const qreal ratio = devicePixelRatioF();
    usernameHintIcon_->setPixmap(SystemSymbol::pixmap("key.horizontal", secondary, symbolSize, ratio));
    rsaWarningIcon_->setPixmap(SystemSymbol::pixmap("exclamationmark.triangle.fill", warning, symbolSize, ratio));
    customWarningIcon_->setPixmap(SystemSymbol::pixmap("exclamationmark.shield.fill", warning, symbolSize, ratio));
}

} // namespace Kelvary
