/*
 * Shows a fixed-width form for one host group and hands the result to the host store. The chosen
 * parent lives in parentID_ rather than in the combo box: a choice in the box writes to it, and
 * rebuildParentMenu() reads it back to restore the selection whenever the store's groups change.
 * save() passes the typed name and parentID_ to the store, then either closes the sheet or shows
 * the store's error and fits the height again.
 */
#include "Kelvary/Views/Hosts/GroupEditorView.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int sheetWidth = 420;
constexpr int sheetPadding = 24;
constexpr int itemSpacing = 18;

std::optional<UUID> initialParent(const std::optional<HostGroup>& group, const std::optional<UUID>& defaultParentID)
{
    if (group && group->parentID) return group->parentID;
    return defaultParentID;
}

} // namespace

GroupEditorView::GroupEditorView(HostStore& store, const std::optional<HostGroup>& group,
                                 const std::optional<UUID>& defaultParentID, QWidget* parent)
    : QDialog(parent), store_(store), group_(group), parentID_(initialParent(group, defaultParentID))
{
    setWindowModality(Qt::WindowModal);
    const QString title = group_ ? text("編輯群組") : text("新增群組");
    setWindowTitle(title);
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    layout->setSpacing(itemSpacing);

    auto* titleLabel = SheetStyle::plainLabel(title, this);
    titleLabel->setFont(SheetStyle::scaledFont(font(), SheetStyle::title2Scale, QFont::DemiBold));
    layout->addWidget(titleLabel);

    nameField_ = new QLineEdit(group_ ? QString::fromStdString(group_->name) : QString(), this);
    nameField_->setObjectName(QStringLiteral("name"));
    nameField_->setPlaceholderText(text("群組名稱"));
    layout->addWidget(nameField_);

    auto* parentRow = new QFormLayout();
    parentRow->setContentsMargins(0, 0, 0, 0);
    parentRow->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    parentMenu_ = new QComboBox(this);
    parentMenu_->setObjectName(QStringLiteral("parent"));
    parentRow->addRow(text("上層群組"), parentMenu_);
    layout->addLayout(parentRow);

    errorLabel_ = SheetStyle::plainLabel({}, this);
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorLabel_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    const auto buttons = SheetStyle::addButtonRow(*this, *layout, text("儲存"));
    cancelButton_ = buttons.cancel;
    saveButton_ = buttons.action;

    connect(saveButton_, &QPushButton::clicked, this, &GroupEditorView::save);
    connect(parentMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 stands for no entry shown and must leave parentID_ alone. The top-level
        // entry carries an invalid QVariant, which becomes "no parent"; the others carry the
        // group's identifier as text.
        if (index < 0) return;
        const QVariant value = parentMenu_->itemData(index);
        parentID_ = value.isValid() ? UUID::parse(value.toString().toStdString()) : std::nullopt;
    });
    connect(&store_, &HostStore::groupsChanged, this, &GroupEditorView::rebuildParentMenu);

    // Needs the widgets built above, and the height comes after the menu and the label are set up
    // because it is measured from the layout.
    rebuildParentMenu();
    updateColours();
    fitHeight();
    nameField_->setFocus();
}

QString GroupEditorView::name() const
{
    return nameField_->text();
}

// The store leaves out the edited group and its subtree, so a group can never be offered as its own
// ancestor.
void GroupEditorView::rebuildParentMenu()
{
    // Refilling changes the current index: adding the first entry to an empty box selects it.
    // Unblocked, the handler would then set parentID_ to none, and the line that restores the
    // selection would have nothing left to restore.
    const QSignalBlocker blocker(parentMenu_);
    parentMenu_->clear();
    parentMenu_->addItem(text("最上層"), QVariant());
    const auto excluded = group_ ? std::optional<UUID>(group_->id) : std::nullopt;
    for (const auto& choice : store_.groupChoices(excluded))
        parentMenu_->addItem(QString::fromStdString(choice.path), QString::fromStdString(choice.id().uuidString()));
    // A parent that is not offered (deleted meanwhile) shows no entry and stays selected: saving reports it.
    parentMenu_->setCurrentIndex(parentID_ ? parentMenu_->findData(QString::fromStdString(parentID_->uuidString())) : 0);
}

void GroupEditorView::save()
{
    const std::string typed = nameField_->text().toStdString();
    std::optional<HostStoreError> failure;
    if (!group_) {
        if (auto created = store_.createGroup(typed, parentID_); !created) failure = created.error();
    } else {
        // *group_ is still the group as it was when the sheet opened; the new name and parent
        // travel as separate arguments.
        if (auto updated = store_.updateGroup(*group_, typed, parentID_); !updated) failure = updated.error();
    }
    if (!failure) {
        accept();
        return;
    }
    // On failure the sheet stays open with the typed name and chosen parent, so the user can
    // correct them and save again.
    errorMessage_ = QString::fromStdString(failure->localizedDescription());
    errorLabel_->setText(*errorMessage_);
    errorLabel_->show();
    fitHeight();
}

void GroupEditorView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void GroupEditorView::updateColours()
{
    SheetStyle::setTextColor(*errorLabel_, SheetStyle::errorColor(palette()));
}

void GroupEditorView::fitHeight()
{
    // With the width fixed, a text that wraps can grow just downwards, so the height is asked for
    // that width. A hidden error label takes no room in the layout, which is why save() shows it
    // before calling this.
    auto* box = layout();
    const int height = box->hasHeightForWidth() ? box->heightForWidth(sheetWidth) : box->sizeHint().height();
    setFixedHeight(height);
}

} // namespace Kelvary
