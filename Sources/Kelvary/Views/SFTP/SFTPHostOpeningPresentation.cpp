/*
 * Shows and takes down the dialogs of opening an SFTP host, each driven by a value published
 * elsewhere. An update method compares that value with its QPointer: a value without a dialog
 * opens one, and a dialog without a value is taken down. User actions go the other way, into the
 * controller or the ending, whose next change brings the dialogs in step. A pointer is cleared
 * before its dialog is taken down or its value is reset, so late signals and nested updates find
 * nothing to do; the username prompt alone is rejected with its pointer still set.
 */
#include "Kelvary/Views/SFTP/SFTPHostOpeningPresentation.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

namespace {

constexpr int panelInset = 24;
constexpr int panelSpacing = 16;
constexpr int issueSpacing = 10;
// Above this height the list of issues scrolls instead of making the panel taller.
constexpr int issuesMaximumHeight = 220;

using SheetStyle::text;

// A name of nothing but blanks counts as missing, and the hostname is shown in its place.
QString displayName(const HostProfile& host)
{
    const std::string name = trimmed(host.name);
    return QString::fromStdString(name.empty() ? host.hostname : name);
}

// The secondary colour of the theme, kept in step with the palette.
void setSecondary(QLabel& label)
{
    SheetStyle::setTextColor(label, AppVisualTheme::secondaryText.resolved(label));
}

// An alert whose message is never read as rich text: names and notices come from hosts and the user.
QMessageBox* makeAlert(QWidget& window, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(&window);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // setTextFormat on the box covers its main text; the informative text sits in a label of its
    // own, which is found by Qt's internal object name. Without such a label this step is skipped.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    return box;
}

void setAlertMessage(QMessageBox& box, const QString& message)
{
    // The label may have been created by this very call, so its plain format is set again after
    // each change of text.
    box.setInformativeText(message);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

} // namespace

SFTPEndingPanel::SFTPEndingPanel(SFTPConnectionEnding& ending, QWidget* parent) : QDialog(parent), ending_(ending)
{
    setObjectName(QStringLiteral("sftpEndingPanel"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("結束 SFTP 編輯"));
    setFixedWidth(panelWidth);

    const QFont body = font();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(panelInset, panelInset, panelInset, panelInset);
    layout->setSpacing(panelSpacing);

    auto* title = SheetStyle::plainLabel(text("結束 SFTP 編輯"), this);
    title->setFont(SheetStyle::scaledFont(body, 1.0, QFont::DemiBold));
    layout->addWidget(title);

    checkingRow_ = new QWidget(this);
    auto* checking = new QVBoxLayout(checkingRow_);
    checking->setContentsMargins(0, 0, 0, 0);
    checking->setSpacing(panelSpacing);
    auto* progressRow = new QHBoxLayout();
    auto* progress = new QProgressBar(checkingRow_);
    // An empty range makes the bar a busy indicator, since the check reports no measure of its
    // progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(40, 8);
    progressRow->addWidget(progress, 0, Qt::AlignVCenter);
    checkingLabel_ = SheetStyle::plainLabel(text("正在核對與清理已完成的快取…"), checkingRow_);
    progressRow->addWidget(checkingLabel_, 1, Qt::AlignVCenter);
    checking->addLayout(progressRow);
    fileNameLabel_ = SheetStyle::plainLabel({}, checkingRow_);
    // At most two lines of the name.
    fileNameLabel_->setMaximumHeight(fileNameLabel_->fontMetrics().lineSpacing() * 2);
    checking->addWidget(fileNameLabel_);
    layout->addWidget(checkingRow_);

    explanationLabel_ = SheetStyle::plainLabel(
        text("以下工作尚未完成，副本將保留。可返回等待回存，或保留副本後關閉連線。"), this);
    layout->addWidget(explanationLabel_);

    issuesArea_ = new QScrollArea(this);
    issuesArea_->setFrameShape(QFrame::NoFrame);
    issuesArea_->setWidgetResizable(true);
    // A scroll bar that is always there keeps the viewport equally wide whatever the list's
    // height, so a height measured for that width stays right.
    issuesArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    issuesArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    issuesList_ = new QWidget(issuesArea_);
    issuesLayout_ = new QVBoxLayout(issuesList_);
    issuesLayout_->setContentsMargins(0, 0, 0, 0);
    issuesLayout_->setSpacing(issueSpacing);
    // This stretch stays the last item for the panel's whole life. Entries are inserted before it,
    // and both the clearing loop in update() and the loop in issueTexts() count on it.
    issuesLayout_->addStretch();
    issuesArea_->setWidget(issuesList_);
    layout->addWidget(issuesArea_);

    buttonRow_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    cancelButton_ = new QPushButton(buttonRow_);
    cancelButton_->setObjectName(QStringLiteral("cancelEnding"));
    preserveButton_ = new QPushButton(text("保留副本並關閉"), buttonRow_);
    preserveButton_->setObjectName(QStringLiteral("preserveAndEnd"));
    // No key may end or abandon the ending by accident.
    cancelButton_->setAutoDefault(false);
    preserveButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    buttons->addWidget(preserveButton_);
    layout->addWidget(buttonRow_);

    // The buttons only tell the ending what was chosen. The panel changes or goes away when the
    // status does, through the presentation.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { ending_.cancelEnding(); });
    connect(preserveButton_, &QPushButton::clicked, this, [this] { ending_.preserveAndEnd(); });
    updateColours();
    update(std::nullopt);
}

// There are three states. Without a status everything below the title is hidden; while checking,
// the progress row and a cancel button show; once the check is done, the explanation, the issues
// and both buttons show. The method can be called again with any status, since the issue entries
// are rebuilt from nothing each time.
void SFTPEndingPanel::update(const std::optional<SFTPConnectionEndingStatus>& status)
{
    const bool checking = status && status->checking;
    const bool waiting = status && !status->checking;
    checkingRow_->setVisible(checking);
    fileNameLabel_->setText(status ? QString::fromStdString(status->fileName) : QString());
    // checking is false without a status, so the status is read here only when there is one.
    fileNameLabel_->setVisible(checking && !status->fileName.empty());
    explanationLabel_->setVisible(waiting);
    issuesArea_->setVisible(waiting);
    buttonRow_->setVisible(status.has_value());
    cancelButton_->setText(checking ? text("取消結束") : text("返回／等待回存"));
    preserveButton_->setVisible(waiting);

    // Takes entries off the front until the stretch alone is left. The layout item does not own
    // its widget, so both are deleted, the widget first.
    while (issuesLayout_->count() > 1) {
        QLayoutItem* item = issuesLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    if (waiting) {
        const QFont body = font();
        int position = 0;
        for (const SFTPEditEndIssue& issue : status->issues) {
            auto* entry = new QWidget(issuesList_);
            auto* column = new QVBoxLayout(entry);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            auto* name = SheetStyle::plainLabel(QString::fromStdString(issue.name), entry);
            name->setObjectName(QStringLiteral("issueName"));
            name->setFont(SheetStyle::scaledFont(body, 1.0, QFont::Medium));
            auto* reason = SheetStyle::plainLabel(QString::fromStdString(issue.reason), entry);
            reason->setObjectName(QStringLiteral("issueReason"));
            reason->setFont(SheetStyle::scaledFont(body, SheetStyle::captionScale));
            setSecondary(*reason);
            column->addWidget(name);
            column->addWidget(reason);
            issuesLayout_->insertWidget(position++, entry);
            // Measured below, so shown now rather than on the layout's later turn.
            entry->show();
        }
        // The new entries must be laid out before they are measured. Text that wraps needs its
        // height worked out for the viewport's width; otherwise the plain size hint is enough.
        issuesLayout_->activate();
        const int content = issuesLayout_->hasHeightForWidth()
                                ? issuesLayout_->totalHeightForWidth(issuesArea_->viewport()->width())
                                : issuesList_->sizeHint().height();
        // Content 90 pixels high gets an area of 90, while content of 400 gets 220 and scrolls.
        issuesArea_->setFixedHeight(std::min(content, issuesMaximumHeight));
    }
    // Exactly the panel's width; as high as what it shows.
    if (auto* box = layout()) {
        // Hidden rows take no space in a layout, so it is activated after the visibility changes
        // above and before its height is read. The larger of the two heights wins, so that the
        // layout's minimum always fits.
        box->activate();
        const int height = box->hasHeightForWidth() ? box->heightForWidth(panelWidth) : box->sizeHint().height();
        setFixedHeight(std::max(height, box->minimumSize().height()));
    }
}

QString SFTPEndingPanel::explanationText() const
{
    // isVisibleTo asks whether the label would show if the panel did, so the answer is right even
    // before the panel is on screen.
    return explanationLabel_->isVisibleTo(this) ? explanationLabel_->text() : QString();
}

QStringList SFTPEndingPanel::issueTexts() const
{
    QStringList result;
    // The bound leaves out the trailing stretch, which has no widget. Each result is the name and
    // the reason with a line break between them.
    for (int i = 0; i + 1 < issuesLayout_->count(); ++i) {
        QWidget* entry = issuesLayout_->itemAt(i)->widget();
        const auto* name = entry->findChild<QLabel*>(QStringLiteral("issueName"));
        const auto* reason = entry->findChild<QLabel*>(QStringLiteral("issueReason"));
        result.append(name->text() + QLatin1Char('\n') + reason->text());
    }
    return result;
}

// Escape lands here; the panel stays until the store clears its status.
void SFTPEndingPanel::reject() {}

void SFTPEndingPanel::keyPressEvent(QKeyEvent* event)
{
    // Escape is taken here, before QDialog can treat it as a rejection; other keys keep their
    // usual handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Only the window manager closes the panel this way: the ending is abandoned, and the store's cleared status
// takes the panel down.
void SFTPEndingPanel::closeEvent(QCloseEvent* event)
{
    event->ignore();
    // The presentation sets the flag before it takes the panel down, so a close that arrives after
    // that cancels nothing.
    if (!closingForStatus_) ending_.cancelEnding();
}

void SFTPEndingPanel::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

void SFTPEndingPanel::updateColours()
{
    setSecondary(*fileNameLabel_);
    // Reaches the reasons that exist now; those made later get their colour in update().
    for (QLabel* reason : issuesList_->findChildren<QLabel*>(QStringLiteral("issueReason"))) setSecondary(*reason);
}

SFTPHostOpeningPresentation::SFTPHostOpeningPresentation(QWidget& window, HostStore& hostStore,
                                                         SFTPHostOpeningController& controller,
                                                         SFTPHostOpeningConnection& connection,
                                                         SFTPConnectionEnding& ending, std::function<void()> onOpen,
                                                         QObject* parent)
    : QObject(parent), window_(window), hostStore_(hostStore), controller_(controller), connection_(connection),
      ending_(ending), onOpen_(std::move(onOpen))
{
    // Observers are connected before the first updates below, which pick up whatever was already
    // published when this object was made.
    endingObservation_ = ending_.observeEndingStatus(this, [this] { updateEnding(); });
    connect(&controller_, &SFTPHostOpeningController::usernameHostChanged, this,
            &SFTPHostOpeningPresentation::updateUsernamePrompt);
    connect(&controller_, &SFTPHostOpeningController::switchConfirmationChanged, this,
            &SFTPHostOpeningPresentation::updateSwitchAlert);
    connect(&controller_, &SFTPHostOpeningController::noticeChanged, this, &SFTPHostOpeningPresentation::updateNotice);
    updateEnding();
    updateUsernamePrompt();
    updateSwitchAlert();
    updateNotice();
}

SFTPHostOpeningPresentation::~SFTPHostOpeningPresentation()
{
    // Disconnected first, so that no status change can call updateEnding() during the teardown.
    QObject::disconnect(endingObservation_);
    // Taken down without acting on anything: the presentation's owner is going away.
    if (endingPanel_) {
        // The dialogs are children of the window, not of this object, so they have to be deleted
        // here. A QPointer is null if its dialog is already gone.
        endingPanel_->closingForStatus_ = true;
        delete endingPanel_.data();
    }
    if (usernamePrompt_) {
        ConnectionUsernameView* prompt = usernamePrompt_;
        // Cleared before the deletion, so a finished signal sent meanwhile would fail the check in
        // usernamePromptClosed() and start nothing.
        usernamePrompt_ = nullptr;
        delete prompt;
    }
    for (QPointer<QMessageBox>* alert : {&switchAlert_, &noticeAlert_}) {
        QMessageBox* box = *alert;
        *alert = nullptr;
        delete box;
    }
}

QString SFTPHostOpeningPresentation::switchMessage(const SFTPHostOpeningController::SwitchConfirmation& confirmation)
{
    const HostProfile& host = confirmation.request.host;
    // The login comes from the request and the address from the host. A host with a blank name,
    // hostname "nas", login "root" and port 22 reads "nas（root@nas:22）".
    return text("將關閉 ") + QString::fromStdString(confirmation.previousDescription) + text("，並開啟 ") +
           displayName(host) + text("（") + QString::fromStdString(confirmation.request.username) +
           QLatin1Char('@') + QString::fromStdString(host.hostname) + QLatin1Char(':') + QString::number(host.port) +
           text("）。");
}

// One panel serves all statuses of an ending and is updated in place. A new one is filled before
// it opens, so it appears at its right height.
void SFTPHostOpeningPresentation::updateEnding()
{
    const auto& status = ending_.endingStatus();
    if (status) {
        if (!endingPanel_) {
            endingPanel_ = new SFTPEndingPanel(ending_, &window_);
            endingPanel_->update(status);
            endingPanel_->open();
        } else {
            endingPanel_->update(status);
        }
        return;
    }
    if (endingPanel_) {
        SFTPEndingPanel* panel = endingPanel_;
        endingPanel_ = nullptr;
        panel->update(std::nullopt);
        panel->closingForStatus_ = true;
        // hide() is used because closeEvent() ignores every close and reject() does nothing.
        // Deletion is deferred because the status may have been cleared from a click on one of the
        // panel's own buttons, which is still being handled.
        panel->hide();
        panel->deleteLater();
    }
}

// While a prompt is up, a changed host does not alter it: it keeps the host it was built with.
void SFTPHostOpeningPresentation::updateUsernamePrompt()
{
    const auto& host = controller_.usernameHost();
    if (host && !usernamePrompt_) {
        SFTPHostOpeningController* controller = &controller_;
        // The prompt has checked and trimmed the name; the controller keeps it until the prompt has closed.
        auto submit = [controller](QString username, CancellationToken) -> QCoro::Task<ConnectAttemptResult> {
            if (auto refused = controller->submitUsername(username.toStdString()))
                co_return ConnectAttemptResult::failed(QString::fromStdString(refused->localizedDescription()));
            // "Connected" means only that the name was accepted. The controller is handed the
            // connection later, in usernamePromptClosed().
            co_return ConnectAttemptResult::connected();
        };
        auto* prompt = new ConnectionUsernameView(*host, true, submit, QString(), &window_);
        usernamePrompt_ = prompt;
        connect(prompt, &QDialog::finished, this, [this, prompt] { usernamePromptClosed(prompt); });
        prompt->open();
    } else if (!host && usernamePrompt_) {
        // The pointer stays set here, so that the prompt's finished signal still passes the check
        // in usernamePromptClosed() and is handled like a dismissal by the user.
        usernamePrompt_->reject();
    }
}

void SFTPHostOpeningPresentation::usernamePromptClosed(ConnectionUsernameView* prompt)
{
    // The order matters. With the pointer cleared, the change signalled by setUsernameHost() finds
    // neither host nor prompt and does nothing. The host is cleared before usernameDismissed()
    // runs, so a host published by that call is not wiped afterwards.
    if (usernamePrompt_ != prompt) return;
    usernamePrompt_ = nullptr;
    prompt->deleteLater();
    controller_.setUsernameHost(std::nullopt);
    controller_.usernameDismissed(hostStore_.hosts(), connection_, onOpen_);
}

// A confirmation that changes while the alert is up replaces its message in place; the alert's
// buttons stay as they are.
void SFTPHostOpeningPresentation::updateSwitchAlert()
{
    const auto& confirmation = controller_.switchConfirmation();
    if (confirmation && !switchAlert_) {
        QMessageBox* box = makeAlert(window_, text("切換 SFTP 主機？"), switchMessage(*confirmation));
        box->setObjectName(QStringLiteral("switchConfirmation"));
        QPushButton* cancel = box->addButton(text("取消"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        QPushButton* confirm = box->addButton(text("切換"), QMessageBox::AcceptRole);
        confirm->setObjectName(QStringLiteral("switch"));
        box->setEscapeButton(cancel);
        box->setDefaultButton(confirm);
        switchAlert_ = box;
        connect(box, &QMessageBox::finished, this, [this, box, confirm] {
            // An alert taken down from code has already been let go, so its closing is not
            // mistaken for an answer.
            if (switchAlert_ != box) return;
            switchAlert_ = nullptr;
            box->deleteLater();
            // Only "切換" goes on; every other way out declines.
            if (box->clickedButton() == confirm) controller_.confirmSwitch(hostStore_.hosts(), connection_, onOpen_);
            // Cleared on both paths, and only after confirmSwitch() has returned, so the
            // confirmation is still published during that call.
            controller_.setSwitchConfirmation(std::nullopt);
        });
        box->open();
    } else if (confirmation && switchAlert_) {
        setAlertMessage(*switchAlert_, switchMessage(*confirmation));
    } else if (!confirmation && switchAlert_) {
        QMessageBox* box = switchAlert_;
        // Let go before close(), whose finished signal would otherwise run the handler above and
        // act on the controller.
        switchAlert_ = nullptr;
        box->close();
        box->deleteLater();
    }
}

// Whether a notice exists decides, not its text: an empty notice still opens the alert. The
// message is left unused when there is none.
void SFTPHostOpeningPresentation::updateNotice()
{
    const auto& notice = controller_.notice();
    const QString message = QString::fromStdString(notice.value_or(std::string()));
    if (notice && !noticeAlert_) {
        QMessageBox* box = makeAlert(window_, text("無法開啟 SFTP"), message);
        box->setObjectName(QStringLiteral("notice"));
        // The only button is also the escape and the default button, so Escape, Return and a click
        // all end in the same handler, which clears the notice.
        QPushButton* ok = box->addButton(text("好"), QMessageBox::RejectRole);
        ok->setObjectName(QStringLiteral("ok"));
        box->setEscapeButton(ok);
        box->setDefaultButton(ok);
        noticeAlert_ = box;
        connect(box, &QMessageBox::finished, this, [this, box] {
            if (noticeAlert_ != box) return;
            noticeAlert_ = nullptr;
            box->deleteLater();
            controller_.setNotice(std::nullopt);
        });
        box->open();
    } else if (notice && noticeAlert_) {
        setAlertMessage(*noticeAlert_, message);
    } else if (!notice && noticeAlert_) {
        QMessageBox* box = noticeAlert_;
        // As with the switch alert, the pointer goes first, so closing from code does not set the
        // notice again.
        noticeAlert_ = nullptr;
        box->close();
        box->deleteLater();
    }
}

} // namespace Kelvary
