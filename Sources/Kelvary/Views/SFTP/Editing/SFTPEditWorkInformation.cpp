/*
 * Builds a column of labels once and refills them from each work it is given. The static helpers
 * turn a work into display text without needing a widget, so other code can reuse the same
 * wording. Colours are resolved separately from the text, at construction and again after a
 * palette change.
 */
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkInformation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"

namespace Kelvary {

namespace {

// Plain text keeps file names, host names and messages from being read as markup by QLabel's
// automatic format detection.
QLabel* line(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SFTPEditWorkInformation::SFTPEditWorkInformation(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    name_ = line(this);
    name_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale, QFont::DemiBold));
    state_ = line(this);
    state_->setFont(SheetStyle::scaledFont(font(), SheetStyle::calloutScale));
    top->addWidget(name_);
    top->addWidget(state_);
    top->addStretch(1);
    column->addLayout(top);
    const QFont caption = SheetStyle::scaledFont(font(), SheetStyle::captionScale);
    connection_ = line(this);
    connection_->setFont(caption);
    path_ = line(this);
    path_->setFont(caption);
    // Selectable by mouse and keyboard, so the path can be copied.
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_ = line(this);
    message_->setFont(caption);
    // A message can be long, so it wraps instead of forcing the row wider.
    message_->setWordWrap(true);
    column->addWidget(connection_);
    column->addWidget(path_);
    column->addWidget(message_);
    // Starts hidden so that an empty line takes no space in the layout before the first work
    // arrives.
    message_->hide();
    applyColours();
}

QString SFTPEditWorkInformation::stateText(SFTPEditWork::State state)
{
    using State = SFTPEditWork::State;
    // There is no default case, so compilers that check enum switches can warn when a new state
    // lacks a text.
    switch (state) {
    case State::paused: return QStringLiteral("已暫停");
    case State::watching: return QStringLiteral("監看中");
    case State::waiting: return QStringLiteral("等待回存");
    case State::uploading: return QStringLiteral("回存中");
    case State::failed: return QStringLiteral("回存失敗");
    case State::conflict: return QStringLiteral("需確認");
    case State::unknown: return QStringLiteral("結果待確認");
    case State::stopped: return QStringLiteral("已停止回存");
    case State::cleanup: return QStringLiteral("清理待完成");
    }
    // Reached only for a value outside the listed states; the label is then empty.
    return {};
}

QString SFTPEditWorkInformation::connectionText(const SFTPEditWork& work)
{
    return QString::fromStdString(work.hostName) + QStringLiteral(" · ") + QString::fromStdString(work.target.username)
         + u'@' + QString::fromStdString(work.target.hostname) + u':' + QString::number(work.target.port);
}

QString SFTPEditWorkInformation::fileName(const SFTPEditWork& work)
{
    const std::string& path = work.remotePath;
    const auto slash = path.find_last_of('/');
    // For "/srv/www/index.html" the last slash is at 8, so the text from 9 on, "index.html", is
    // returned. A path without a slash is returned whole, and one ending in a slash gives an empty
    // name.
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

void SFTPEditWorkInformation::setWork(const SFTPEditWork& work)
{
    // Every label is overwritten, including the message, so nothing of the previous work stays
    // behind.
    name_->setText(fileName(work));
    state_->setText(stateText(work.state));
    connection_->setText(connectionText(work));
    path_->setText(QString::fromStdString(work.remotePath));
    message_->setText(work.message ? QString::fromStdString(*work.message) : QString());
    message_->setVisible(work.message.has_value());
}

QString SFTPEditWorkInformation::nameText() const { return name_->text(); }
QString SFTPEditWorkInformation::stateLabelText() const { return state_->text(); }
QString SFTPEditWorkInformation::connectionLineText() const { return connection_->text(); }
QString SFTPEditWorkInformation::pathText() const { return path_->text(); }
QString SFTPEditWorkInformation::messageText() const { return message_->text(); }
// isHidden() reflects the label's own flag; isVisible() would also be false whenever a parent is
// not shown.
bool SFTPEditWorkInformation::showsMessage() const { return !message_->isHidden(); }

void SFTPEditWorkInformation::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The label colours are fixed values resolved from the theme, so they must be resolved again
    // when the palette changes.
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void SFTPEditWorkInformation::applyColours()
{
    const QColor secondary = AppVisualTheme::secondaryText.resolved(*this);
    const QColor primary = AppVisualTheme::primaryText.resolved(*this);
    SheetStyle::setTextColor(*name_, primary);
    SheetStyle::setTextColor(*path_, primary);
    SheetStyle::setTextColor(*state_, secondary);
    SheetStyle::setTextColor(*connection_, secondary);
    SheetStyle::setTextColor(*message_, secondary);
}

} // namespace Kelvary
