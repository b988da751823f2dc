/*
 * Lays out a mostly fixed page: two sections of explanation, then the two buttons and a status
 * line. Clicks are passed to the callbacks given at construction, and the page does not learn
 * their outcome directly. The owner reports back through setStatusMessage(), which fills or hides
 * the one label that changes after construction.
 */
#include "Kelvary/Views/Settings/DataTransferSettingsPage.h"

#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

namespace {

// A format row: the symbol pushed down 2 points beside the title and its detail.
QWidget* formatRow(const QString& title, const QString& detail, const char* symbol, SettingsTone tone, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Built without text, because the title and the detail stand in a column of their own; the
    // label's own empty text is hidden below so that it leaves no gap.
    auto* mark = new SymbolLabel(symbol, {}, tone, row);
    mark->setSymbolOffset(2);
    mark->textLabel()->hide();
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(SheetStyle::plainLabel(title, row));
    texts->addWidget(SettingsForm::caption(detail, row));
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

// Takes over the callbacks, adds the sections from top to bottom and calls finish() once the last
// one is filled. The clicks are connected at the end, when both buttons exist.
DataTransferSettingsPage::DataTransferSettingsPage(Actions actions, QWidget* parent)
    : SettingsFormPage(parent), actions_(std::move(actions))
{
    QVBoxLayout* formats = addSection(text("支援格式"));
    formats->addWidget(formatRow(text("Corvane JSON"), text("可匯入、可匯出；保留多層群組、主機、平台與連線演算法設定。"),
                                 "checkmark.circle.fill", SettingsTone::success, widget()));
    formats->addWidget(formatRow(text("Termius 主機資料 JSON"),
                                 text("可匯入 Corvane 匯出工具產生的 corvane-termius-host-export-v1 檔案。"),
                                 "checkmark.circle.fill", SettingsTone::success, widget()));
    formats->addWidget(formatRow(text("CSV／Termius Vault 原始檔"),
                                 text("不支援直接匯入。CSV 僅供人工檢視，避免欄位與階層資訊遺失。"), "xmark.circle.fill",
                                 SettingsTone::secondary, widget()));

    QVBoxLayout* safety = addSection(text("安全範圍"));
    safety->addWidget(new SymbolLabel("lock.shield", text("不匯入或匯出密碼、Passphrase、Token 與私鑰內容"),
                                      SettingsTone::primary, widget()));
    safety->addWidget(new SymbolLabel("key.slash", text("不匯出本機私鑰路徑；私鑰型主機會改用 SSH Agent／SSH Config"),
                                      SettingsTone::primary, widget()));
    safety->addWidget(SettingsForm::caption(
        text("JSON 是未加密的主機中繼資料，仍可能包含 IP、使用者名稱與備註；請像一般設定備份一樣妥善保存。"), widget()));

    QVBoxLayout* migration = addSection(text("資料搬遷"));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    import_ = new SymbolButton(text("選擇匯入檔…"), "square.and.arrow.down", widget());
    import_->setObjectName(QStringLiteral("chooseImportFile"));
    import_->setDefault(true);
    export_ = new SymbolButton(text("匯出 Corvane JSON…"), "square.and.arrow.up", widget());
    export_->setObjectName(QStringLiteral("export"));
    buttons->addWidget(import_);
    buttons->addWidget(export_);
    buttons->addStretch(1);
    migration->addLayout(buttons);
    migration->addWidget(SettingsForm::caption(
        text("匯入前會先顯示預覽與重複資料數量；確認匯入時，Corvane 會先在本機建立目前資料的備份。"), widget()));
    status_ = new SymbolLabel("checkmark.circle.fill", {}, SettingsTone::success, widget());
    status_->setObjectName(QStringLiteral("statusMessage"));
    status_->textLabel()->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    // Lets the user copy the notice.
    status_->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden from the start: there is no notice until setStatusMessage() brings one.
    status_->hide();
    migration->addWidget(status_);
    finish();

    connect(import_, &QPushButton::clicked, this, [this] {
        // Either action may be left unset; calling an empty std::function would throw, so the
        // click then does nothing.
        if (actions_.chooseImportFile) actions_.chooseImportFile();
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (actions_.beginExport) actions_.beginExport();
    });
}

// No value empties the line and hides it. A value shows it, even an empty string, which leaves the
// check mark standing alone; to remove the notice pass std::nullopt.
void DataTransferSettingsPage::setStatusMessage(const std::optional<QString>& message)
{
    status_->setText(message.value_or(QString()));
    status_->setVisible(message.has_value());
}

// Asks whether the label was hidden itself, not whether it is on screen. A notice set while the
// page is not showing is not isVisible(), yet it is not isHidden() either, so it is still
// returned.
SymbolLabel* DataTransferSettingsPage::statusLabel() const
{
    return status_->isVisible() || !status_->isHidden() ? status_ : nullptr;
}

} // namespace Kelvary
