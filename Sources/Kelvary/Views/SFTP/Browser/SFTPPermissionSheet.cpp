/*
 * A window-modal dialog that edits an item's permission bits and hands the result to a submit
 * callback. It keeps the edit in two forms: the parsed mode and the octal text exactly as typed. A
 * ticked box changes the mode and rewrites the text; typing changes the text, and the mode follows
 * once the text parses. After either, the boxes, the badge and the apply button are brought up to
 * date from that state in a single place. If the current permissions are unknown, a notice takes
 * the place of the editing controls and applying stays disabled.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/SFTP/Browser/SFTPSymbolTile.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"

namespace Kelvary {

namespace {

using AccessClass = SFTPPermissionMode::AccessClass;
using AccessRight = SFTPPermissionMode::AccessRight;
using SpecialRight = SFTPPermissionMode::SpecialRight;

constexpr int sheetWidth = 620;
constexpr int padding = 24;
constexpr int spacing = 20;
// Same order as the read, write and execute headings in makeMatrix(), which places the boxes by
// position; reordering one without the other puts boxes under the wrong heading.
constexpr AccessRight allRights[] = {AccessRight::read, AccessRight::write, AccessRight::execute};

using SheetStyle::text;

QString className(AccessClass accessClass)
{
    switch (accessClass) {
    case AccessClass::owner: return text("擁有者");
    case AccessClass::group: return text("群組");
    case AccessClass::others: return text("其他人");
    }
    // Reached for a value outside the enumerators above; the label is then empty.
    return {};
}

QString rightName(AccessRight right)
{
    switch (right) {
    case AccessRight::read: return text("讀取");
    case AccessRight::write: return text("寫入");
    case AccessRight::execute: return text("執行");
    }
    return {};
}

QString specialName(SpecialRight right)
{
    switch (right) {
    case SpecialRight::setUserID: return QStringLiteral("setuid");
    case SpecialRight::setGroupID: return QStringLiteral("setgid");
    case SpecialRight::sticky: return QStringLiteral("sticky");
    }
    return {};
}

// Kinds other than a directory or symbolic link share the plain document symbol. The results are
// string literals, so the pointer stays valid for the whole run.
const char* kindSymbol(SFTPFileKind kind)
{
    switch (kind) {
    case SFTPFileKind::directory: return "folder.fill";
    case SFTPFileKind::symbolicLink: return "arrowshape.turn.up.right.fill";
    default: return "doc";
    }
}

QFont headline(const QFont& body)
{
    return SheetStyle::scaledFont(body, 1.0, QFont::DemiBold);
}

} // namespace

SFTPDisclosureButton::SFTPDisclosureButton(QString title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFont(headline(font()));
    turn_.setDuration(160);
    turn_.setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step stores the angle and schedules a repaint; paintEvent() reads nothing
    // else about the turn.
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

// Turns the chevron between 0 degrees (closed) and 90 (open). The turn starts from the angle now
// on screen, so a reversal midway does not jump: closing at 40 degrees runs from 40 to 0, again
// over 160 ms.
void SFTPDisclosureButton::setExpanded(bool expanded)
{
    if (expanded == expanded_) return;
    expanded_ = expanded;
    turn_.stop();
    turn_.setStartValue(angle_);
    turn_.setEndValue(expanded ? 90.0 : 0.0);
    turn_.start();
}

// Of the 24 extra pixels, 18 are the text's left offset in paintEvent() (chevron 10 plus gap 8)
// and 6 are spare on the right. Text 14 pixels high gives max(14, 16) + 4 = 20.
QSize SFTPDisclosureButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 24, std::max(metrics.height(), 16) + 4};
}

void SFTPDisclosureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = AppVisualTheme::primaryText.resolved(*this);
    const int chevron = 10;
    const QPixmap image = SystemSymbol::pixmap("chevron.right", colour, chevron, devicePixelRatioF());
    const QPointF centre(chevron / 2.0 + 1, height() / 2.0);
    // The origin moves to the chevron's centre before rotating, and the image is drawn from (-5,
    // -5), so it spins in place. Without the restore the title would be rotated as well.
    painter.save();
    painter.translate(centre);
    painter.rotate(angle_);
    if (!image.isNull()) painter.drawPixmap(QPointF(-chevron / 2.0, -chevron / 2.0), image);
    painter.restore();
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(QRect(chevron + 8, 0, width() - chevron - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        painter.setPen(QPen(AppVisualTheme::accent.resolved(*this), 1, Qt::DotLine));
        // A one-pixel outline falls one pixel beyond the rectangle's right and bottom edges, so
        // the rectangle is shrunk to keep those sides inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// Three is a minimum width: 0644 gives "644" and 04 gives "004", while 04755 needs four digits and
// gives "4755". The mask drops file type bits that may come with the mode.
QString SFTPPermissionSheet::octalText(std::uint32_t mode)
{
    return QStringLiteral("%1").arg(mode & SFTPPermissionMode::permissionMask, 3, 8, QLatin1Char('0'));
}

SFTPPermissionSheet::SFTPPermissionSheet(QString name, QString path, SFTPFileKind kind,
                                         std::optional<std::uint32_t> permissions, Submit onSubmit, QWidget* parent)
    : QDialog(parent), kind_(kind), onSubmit_(std::move(onSubmit))
{
    // Set before any part is built, because the header and the choice between editor and notice
    // both depend on mode_. It stays empty when the permissions are unknown, and canApply() is
    // then false.
    if (permissions) {
        mode_ = SFTPPermissionMode(*permissions);
        octalValue_ = octalText(mode_->rawValue());
    }
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("編輯權限"));
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    auto* title = SheetStyle::plainLabel(text("編輯權限"), this);
    title->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(makeTargetHeader(name, path));
    if (mode_) {
        layout->addWidget(makeMatrix());
        layout->addWidget(makeOctalEditor());
        layout->addWidget(makeAdvanced());
    } else {
        layout->addWidget(makeNotice());
    }

    // Hidden until setError() has a message, so it takes no room in the layout.
    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    const auto buttons = SheetStyle::addButtonRow(*this, *layout, text("套用權限"));
    cancelButton_ = buttons.cancel;
    applyButton_ = buttons.action;
    connect(applyButton_, &QPushButton::clicked, this, &SFTPPermissionSheet::submit);

    // Needs the error label and the apply button to exist already, as both calls use them
    // unchecked. This first refresh also fills the boxes and the badge, which are built blank.
    refresh();
    updateColours();
    // The field exists only when the permissions are known.
    if (octalField_) octalField_->setFocus();
}

// Symbol, name and path, plus a badge with the current mode when it is known. The badge labels
// start empty and are filled by refresh().
QWidget* SFTPPermissionSheet::makeTargetHeader(const QString& name, const QString& path)
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    const int iconSize = QFontMetrics(SheetStyle::scaledFont(font(), SheetStyle::title2Scale)).height();
    row->addWidget(new SFTPSymbolTile(QString::fromUtf8(kindSymbol(kind_)), iconSize, 42, SFTPSymbolTile::accent(),
                                      &AppVisualTheme::selectedSurface, 9, header));
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    auto* nameLabel = SheetStyle::plainLabel(name, header);
    nameLabel->setWordWrap(false);
    nameLabel->setFont(headline(font()));
    names->addWidget(nameLabel);
    auto* pathLabel = SheetStyle::plainLabel(path, header);
    pathLabel->setFont(SheetStyle::monospacedCaptionFont(font()));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for two lines of path and two spare pixels: with a line spacing of 15 the limit is 32.
    // Longer paths are cut off on screen.
    pathLabel->setMaximumHeight(QFontMetrics(pathLabel->font()).lineSpacing() * 2 + 2);
    secondaryLabels_.push_back(pathLabel);
    names->addWidget(pathLabel);
    row->addLayout(names, 1);
    row->addSpacing(12);
    if (mode_) {
        auto* badge = new ThemeSurface(AppVisualTheme::subtleSurface, 8, header);
        auto* lines = new QVBoxLayout(badge);
        lines->setContentsMargins(12, 8, 12, 8);
        lines->setSpacing(3);
        const QFont badgeFont = [&] {
            // The local variable already hides the member function of the same name inside its own
            // initialiser, hence the explicit this.
            QFont font = SheetStyle::monospacedFont(this->font(), SheetStyle::calloutScale);
            font.setWeight(QFont::DemiBold);
            return font;
        }();
        badgeSymbolic_ = SheetStyle::plainLabel({}, badge);
        badgeOctal_ = SheetStyle::plainLabel({}, badge);
        for (auto* label : {badgeSymbolic_, badgeOctal_}) {
            label->setWordWrap(false);
            label->setFont(badgeFont);
            label->setAlignment(Qt::AlignRight);
            lines->addWidget(label, 0, Qt::AlignRight);
        }
        badge_ = badge;
        row->addWidget(badge);
    }
    return header;
}

// Takes the place of the matrix, octal field and advanced section, so their pointers and maps stay
// unset; code that uses them checks for that or for mode_ first.
QWidget* SFTPPermissionSheet::makeNotice()
{
    auto* notice = new ThemeSurface(AppVisualTheme::subtleSurface, 10, this);
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto* triangle = new SFTPSymbolTile(QStringLiteral("exclamationmark.triangle.fill"), 20, 24,
                                        [](const QWidget& w) { return SheetStyle::warningColor(w.palette()); });
    // The tile was made without a parent argument; from here the notice owns and deletes it.
    triangle->setParent(notice);
    row->addWidget(triangle, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    auto* heading = SheetStyle::plainLabel(text("無法取得目前權限"), notice);
    heading->setFont(headline(font()));
    lines->addWidget(heading);
    auto* detail = SheetStyle::plainLabel(
        text("請重新整理目錄或重新連線後再試，Corvane 不會用預設值覆蓋未知權限。"), notice);
    detail->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    secondaryLabels_.push_back(detail);
    lines->addWidget(detail);
    row->addLayout(lines, 1);
    notice_ = notice;
    return notice;
}

// Grid row 0 holds the headings, row 1 the separator, and the access classes start at row 2.
// Column 0 names the class and columns 1 to 3 hold its boxes.
QWidget* SFTPPermissionSheet::makeMatrix()
{
    auto* card = new ThemeSurface(AppVisualTheme::raisedSurface, 10, this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* heading = SheetStyle::plainLabel(text("存取權限"), card);
    heading->setFont(headline(font()));
    column->addWidget(heading);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(26);
    grid->setVerticalSpacing(12);
    const QFont titleFont = SheetStyle::scaledFont(font(), SheetStyle::calloutScale, QFont::DemiBold);
    const QString titles[] = {text("身分"), text("讀取"), text("寫入"), text("執行")};
    for (int i = 0; i < 4; ++i) {
        auto* label = SheetStyle::plainLabel(titles[i], card);
        label->setWordWrap(false);
        label->setFont(titleFont);
        if (i == 0) label->setMinimumWidth(150);
        secondaryLabels_.push_back(label);
        grid->addWidget(label, 0, i, Qt::AlignLeft);
    }
    auto* line = new ThemeSurface(AppVisualTheme::separator, 0, card);
    line->setFixedHeight(1);
    grid->addWidget(line, 1, 0, 1, 4);
    int row = 2;
    for (const AccessClass accessClass : SFTPPermissionMode::allAccessClasses) {
        auto* label = SheetStyle::plainLabel(className(accessClass), card);
        label->setWordWrap(false);
        label->setMinimumWidth(150);
        grid->addWidget(label, row, 0, Qt::AlignLeft);
        int columnIndex = 1;
        for (const AccessRight right : allRights) {
            auto* box = new QCheckBox(card);
            box->setToolTip(className(accessClass) + QChar(0xFF0D) + rightName(right));
            box->setAccessibleName(className(accessClass) + rightName(right) + text("權限"));
            // clicked is sent for user clicks and not for setChecked(), so refresh() can set the
            // boxes without coming back into accessChanged().
            connect(box, &QCheckBox::clicked, this,
                    [this, accessClass, right](bool on) { accessChanged(accessClass, right, on); });
            // Keyed by class first, then right; accessToggle() and refresh() rely on this order.
            access_[{static_cast<int>(accessClass), static_cast<int>(right)}] = box;
            grid->addWidget(box, row, columnIndex++, Qt::AlignLeft);
        }
        ++row;
    }
    // Column 4 is empty and takes the spare width, which keeps the boxes close together on the
    // left.
    grid->setColumnStretch(4, 1);
    column->addLayout(grid);

    // Execute on a directory means entering or passing through it, not running it, so the
    // explanation is added for directories alone.
    if (kind_ == SFTPFileKind::directory) {
        auto* note = new QWidget(card);
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(6);
        const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);
        noteRow->addWidget(new SFTPSymbolTile(QStringLiteral("info.circle"), QFontMetrics(caption).height(),
                                              QFontMetrics(caption).height() + 2, SFTPSymbolTile::secondary(),
                                              nullptr, 0, note));
        auto* label = SheetStyle::plainLabel(text("資料夾的「執行」代表可以進入或穿越該目錄。"), note);
        label->setFont(caption);
        secondaryLabels_.push_back(label);
        noteRow->addWidget(label, 1);
        directoryNote_ = note;
        column->addWidget(note);
    }
    return card;
}

QWidget* SFTPPermissionSheet::makeOctalEditor()
{
    auto* editor = new QWidget(this);
    auto* row = new QHBoxLayout(editor);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* heading = SheetStyle::plainLabel(text("八進位權限"), editor);
    heading->setFont(headline(font()));
    texts->addWidget(heading);
    auto* hint = SheetStyle::plainLabel(text("可輸入三或四位數字，例如 644、755 或 4755。"), editor);
    hint->setFont(SheetStyle::scaledFont(font(), SheetStyle::captionScale));
    secondaryLabels_.push_back(hint);
    texts->addWidget(hint);
    row->addLayout(texts, 1);
    octalField_ = new QLineEdit(octalValue_, editor);
    octalField_->setPlaceholderText(text("例如 644"));
    octalField_->setAccessibleName(text("八進位權限"));
    octalField_->setFont(SheetStyle::monospacedFont(font(), 1.0));
    octalField_->setFixedWidth(120);
    // textEdited is sent for typing and not for setText(), so the text written by modeEdited()
    // does not return through octalEdited().
    connect(octalField_, &QLineEdit::textEdited, this, &SFTPPermissionSheet::octalEdited);
    row->addWidget(octalField_, 0, Qt::AlignTop);
    return editor;
}

// The section starts closed even if a special bit is set; its boxes exist from the start and
// refresh() keeps them current while hidden.
QWidget* SFTPPermissionSheet::makeAdvanced()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    advancedButton_ = new SFTPDisclosureButton(text("進階權限"), section);
    advancedButton_->setAccessibleName(text("進階權限"));
    connect(advancedButton_, &QAbstractButton::clicked, this, [this] { setShowingAdvanced(!showingAdvanced_); });
    column->addWidget(advancedButton_);
    specialRow_ = new QWidget(section);
    auto* row = new QHBoxLayout(specialRow_);
    // The gap above the boxes belongs to the hidden row, so it disappears with it when the section
    // is closed.
    row->setContentsMargins(0, 10, 0, 0);
    row->setSpacing(24);
    for (const SpecialRight right : SFTPPermissionMode::allSpecialRights) {
        auto* box = new QCheckBox(specialName(right), specialRow_);
        connect(box, &QCheckBox::clicked, this, [this, right](bool on) { specialChanged(right, on); });
        special_[static_cast<std::uint32_t>(right)] = box;
        row->addWidget(box);
    }
    row->addStretch();
    specialRow_->hide();
    column->addWidget(specialRow_);
    return section;
}

// Null when no matrix was built, that is, when the permissions are unknown.
QCheckBox* SFTPPermissionSheet::accessToggle(AccessClass accessClass, AccessRight right) const
{
    const auto found = access_.find({static_cast<int>(accessClass), static_cast<int>(right)});
    return found == access_.end() ? nullptr : found->second;
}

QCheckBox* SFTPPermissionSheet::specialToggle(SpecialRight right) const
{
    const auto found = special_.find(static_cast<std::uint32_t>(right));
    return found == special_.end() ? nullptr : found->second;
}

// The text has to be parsed here because mode_ keeps its last valid value while the field holds
// something unusable. The mode is required too, so that unknown permissions are never overwritten.
bool SFTPPermissionSheet::canApply() const
{
    return mode_.has_value() && SFTPPermissionMode::fromOctalString(octalValue_.toStdString()).has_value();
}

// Does nothing without the advanced section or when the state is unchanged. The flag is set before
// refresh(), which words the button's accessible description from it, and the height is fitted
// once the row's visibility has changed.
void SFTPPermissionSheet::setShowingAdvanced(bool showing)
{
    if (!advancedButton_ || showing == showingAdvanced_) return;
    showingAdvanced_ = showing;
    advancedButton_->setExpanded(showing);
    specialRow_->setVisible(showing);
    refresh();
    fitHeight();
}

void SFTPPermissionSheet::accessChanged(AccessClass accessClass, AccessRight right, bool on)
{
    if (!mode_) return;
    mode_->set(right, accessClass, on);
    modeEdited();
}

void SFTPPermissionSheet::specialChanged(SpecialRight right, bool on)
{
    if (!mode_) return;
    mode_->set(right, on);
    modeEdited();
}

// Callers must have checked mode_. Unfinished typing is replaced: with mode 644 and "64x" in the
// field, ticking execute for the owner writes "744" and clears the error.
void SFTPPermissionSheet::modeEdited()
{
    octalValue_ = octalText(mode_->rawValue());
    octalField_->setText(octalValue_);
    setError(std::nullopt);
    refresh();
}

// The typed text is kept as it is and never rewritten here, so the cursor stays put. A valid value
// replaces the whole mode, special bits included; an invalid one leaves mode_ alone, so boxes and
// badge go on showing the last valid mode.
void SFTPPermissionSheet::octalEdited(const QString& typed)
{
    octalValue_ = typed;
    if (const auto parsed = SFTPPermissionMode::fromOctalString(typed.toStdString())) {
        mode_ = *parsed;
        setError(std::nullopt);
    } else {
        setError(text(rangeMessage));
    }
    refresh();
}

// Parses the text again and passes on that value. The dialog closes only when the operation
// succeeds; on failure its message is shown and the edit is kept for another try.
void SFTPPermissionSheet::submit()
{
    const auto parsed = SFTPPermissionMode::fromOctalString(octalValue_.toStdString());
    if (!parsed || !mode_) {
        if (mode_) setError(text(rangeMessage));
        refresh();
        return;
    }
    // The local copy keeps the callable alive until it returns, even if the member changes during
    // the call.
    const Submit operation = onSubmit_;
    auto result = operation ? operation(parsed->rawValue()) : Result<void, std::string>();
    if (!result) {
        setError(QString::fromStdString(result.error()));
        refresh();
        return;
    }
    accept();
}

// No message clears and hides the label. The height is fitted each time, since showing or hiding
// the label changes the space needed.
void SFTPPermissionSheet::setError(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    errorLabel_->setText(errorMessage_.value_or(QString()));
    errorLabel_->setVisible(errorMessage_.has_value());
    fitHeight();
}

// Wrapped labels make the needed height depend on the width, which is fixed. heightForWidth() is
// -1 when no item in the layout depends on width, and the size hint is used then.
void SFTPPermissionSheet::fitHeight()
{
    if (auto* column = layout()) resize(width(), column->heightForWidth(width()) > 0 ? column->heightForWidth(width())
                                                                                    : column->sizeHint().height());
}

QString SFTPPermissionSheet::badgeSymbolicText() const
{
    return mode_ ? QString::fromStdString(mode_->symbolicString(kind_)) : QString();
}

// Always at least four digits, unlike the field: 0644 reads "0644" here and "644" there.
QString SFTPPermissionSheet::badgeOctalText() const
{
    return mode_ ? QStringLiteral("%1").arg(mode_->rawValue(), 4, 8, QLatin1Char('0')) : QString();
}

QString SFTPPermissionSheet::badgeAccessibleName() const
{
    if (!mode_) return {};
    return text("目前權限 ") + badgeSymbolicText() + text("，八進位 ") + badgeOctalText();
}

void SFTPPermissionSheet::refresh()
{
    // Comes before the early return so that the button is also disabled when the permissions are
    // unknown.
    applyButton_->setEnabled(canApply());
    if (!mode_) return;
    for (const auto& [key, box] : access_) {
        // The key is (class, right), so the second part is the right and the first the class.
        box->setChecked(mode_->contains(static_cast<AccessRight>(key.second), static_cast<AccessClass>(key.first)));
    }
    for (const auto& [bit, box] : special_) box->setChecked(mode_->contains(static_cast<SpecialRight>(bit)));
    badgeSymbolic_->setText(badgeSymbolicText());
    badgeOctal_->setText(badgeOctalText());
    badge_->setAccessibleName(badgeAccessibleName());
    if (advancedButton_) {
        advancedButton_->setAccessibleDescription(showingAdvanced_ ? text("已展開，按下以收合")
                                                                   : text("已收合，按下以展開"));
    }
}

void SFTPPermissionSheet::paintEvent(QPaintEvent*)
{
    // The temporary painter ends with this statement, leaving the widget free for the next one.
    QPainter(this).fillRect(rect(), AppVisualTheme::contentBackground.resolved(*this));
}

void SFTPPermissionSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Label colours are set explicitly and would otherwise keep the old theme's values after a
    // switch.
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void SFTPPermissionSheet::updateColours()
{
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
    // Holds the labels the builder methods registered; a new secondary label must be added to the
    // list to follow the theme.
    for (auto* label : secondaryLabels_) SheetStyle::setTextColor(*label, AppVisualTheme::secondaryText.resolved(*this));
}

} // namespace Kelvary
