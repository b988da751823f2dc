/*
 * Draws a compact protection indicator and runs the popover that explains it. New values enter
 * through setValue and setRequired, and refreshLabel passes them to the button's text and, while
 * it is open, to the popover. Opening and closing both go through setShowingDetails, whether a
 * click, a caller or the popover's own closed signal asks for it. Opening also starts a capability
 * query, whose answer is kept in the badge and reaches the popover through the application's event
 * loop if no opening or closing has happened meanwhile. The popover keeps no state besides its
 * labels, which present rewrites from what the badge hands over.
 */
#include "Kelvary/Views/SSH/SSHProtectionBadge.h"

#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The symbols live in a static library, whose resources register only when asked for by name.
static void registerProtectionSymbols()
{
    // The function-local static runs the registration once, on the first call. The function stays
    // outside the namespace because Q_INIT_RESOURCE declares its initialiser in the enclosing
    // scope and would not link from inside one.
    static const bool registered = [] {
        Q_INIT_RESOURCE(ProtectionSymbols);
        return true;
    }();
    (void)registered;
}

namespace Kelvary {

namespace {

// Sizes relative to the body text, in the proportions of the original design's text styles.
constexpr double captionScale = 10.0 / 13.0;
constexpr int popoverPadding = 16;
constexpr int popoverSpacing = 10;
constexpr int symbolSpacing = 4;
constexpr int horizontalPadding = 2;
constexpr int verticalPadding = 1;

// The system's green, darkened in light mode so that small text on a light surface stays readable.
constexpr AppThemeColor statusGreen{0x1E8E3E, 0x30D158};

QString localized(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Works on its own copy of the font, so a 13 pt body gives a 10 pt caption and the caller's font
// stays as it was. The font must be sized in points, since pointSizeF() is -1 for one sized in
// pixels.
QFont scaledFont(QFont font, double scale)
{
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

// Texts from the log and the local ssh are shown as they are, never read as rich text.
QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The colour is given as a palette role, not a fixed colour, so the label follows a later palette
// change without being set again.
QLabel* secondaryLabel(const QFont& font, QWidget* parent)
{
    auto* label = plainLabel(parent);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The symbol drawn from its black SVG and tinted: every pixel keeps its coverage and takes the colour.
QImage tintedSymbol(const QString& name, int size, qreal devicePixelRatio, const QColor& colour)
{
    registerProtectionSymbols();
    // The SVG is rendered at device resolution: size 13 at ratio 1.5 gives 19.5, rounded to 20
    // pixels. The lower bound of 1 avoids a null image, on which no painter could begin.
    const int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would otherwise show through wherever the
    // symbol is empty.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/symbols/%1.svg").arg(name));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // SourceIn multiplies the fill by the alpha already in the image, so the colour lands where
    // the symbol was drawn and its soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    // Set after painting, because the rendering above counts in device pixels; with the ratio set
    // earlier the painter would scale those coordinates once more.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace

// The switch has no default, so a compiler can warn when a new status lacks a case; the final
// return covers a value outside the enumerators.
QString SSHProtectionBadge::title(Status status)
{
    switch (status) {
    case Status::negotiating: return localized("協商中");
    case Status::postQuantum: return localized("後量子金鑰交換");
    case Status::traditional: return localized("傳統金鑰交換");
    case Status::unknown: return localized("無法確認金鑰交換");
    case Status::closed: return localized("連線已結束");
    }
    return localized("無法確認金鑰交換");
}

QString SSHProtectionBadge::symbolName(Status status)
{
    switch (status) {
    case Status::negotiating: return QStringLiteral("ellipsis.shield");
    case Status::postQuantum: return QStringLiteral("shield.lefthalf.filled");
    case Status::traditional: return QStringLiteral("lock");
    case Status::unknown:
    case Status::closed: return QStringLiteral("questionmark.shield");
    }
    return QStringLiteral("questionmark.shield");
}

bool SSHProtectionBadge::isHighlighted(Status status)
{
    return status == Status::postQuantum;
}

SSHProtectionBadge::SSHProtectionBadge(QWidget* parent)
    : QAbstractButton(parent), query_([] { return SSHCapabilityService::shared().query(false); })
{
    // Preferred lets a layout squeeze the badge down to minimumSizeHint, where the symbol stands
    // alone, while the height stays at the hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    popover_ = new SSHProtectionDetailsPopover(this);
    connect(popover_, &SSHProtectionDetailsPopover::closed, this, &SSHProtectionBadge::popoverClosed);
    connect(this, &QAbstractButton::clicked, this, [this] { setShowingDetails(!showingDetails_); });
    refreshLabel();
}

SSHProtectionBadge::~SSHProtectionBadge()
{
    // The popover is a child window: it goes with the badge, and no late answer may reach either.
    ++queryGeneration_;
}

// An equal value returns early, so a caller may pass the same state repeatedly without causing a
// new layout or repaint.
void SSHProtectionBadge::setValue(const SSHNegotiatedProtection& value)
{
    if (value == value_) return;
    value_ = value;
    refreshLabel();
}

void SSHProtectionBadge::setRequired(bool required)
{
    if (required == required_) return;
    required_ = required;
    refreshLabel();
}

void SSHProtectionBadge::setCapabilityQuery(CapabilityQuery query)
{
    query_ = std::move(query);
}

void SSHProtectionBadge::setShowingDetails(bool showing)
{
    if (showing == showingDetails_) return;
    // The flag changes before the popover does, because hide() comes back here through hideEvent,
    // closed and popoverClosed. That inner call then finds the state already false and returns, so
    // showingDetailsChanged is emitted once per change.
    showingDetails_ = showing;
    // Opening for the first time makes this 1 and closing makes it 2, so an answer asked for under
    // 1 no longer matches, even if the popover is open again under 3.
    ++queryGeneration_;
    if (showing) {
        // Shows the answer from an earlier opening, if there is one, until the new query finishes.
        // The size is adjusted after the texts are in, since their wrapped height decides it.
        popover_->present(value_, required_, capability_);
        popover_->adjustSize();
        // The popover is a window and takes screen coordinates; (0, height()) is the point just
        // below the badge's left edge.
        popover_->move(mapToGlobal(QPoint(0, height())));
        popover_->show();
        queryCapability();
    } else {
        popover_->hide();
    }
    emit showingDetailsChanged(showing);
}

void SSHProtectionBadge::popoverClosed()
{
    // Closed from outside (a click elsewhere, Escape): the state follows the window.
    setShowingDetails(false);
}

void SSHProtectionBadge::queryCapability()
{
    if (!query_) return;
    const std::uint64_t generation = queryGeneration_;
    QPointer<SSHProtectionBadge> guard(this);
    // A Sync continuation runs on whichever thread finishes the future, or right here if it is
    // already finished. The queued call to the application object moves the work to the main
    // thread, and the guard is tested there, where the badge cannot be destroyed between the test
    // and its use. A cancelled future runs no continuation, so the previous answer stays.
    query_().then(QtFuture::Launch::Sync, [guard, generation](SSHCapabilityQueryResult result) {
        // The answer may come on the service's thread: the badge is touched on its own thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, result] {
                if (!guard || guard->queryGeneration_ != generation) return;
                guard->capability_ = result;
                guard->popover_->present(guard->value_, guard->required_, guard->capability_);
                guard->popover_->adjustSize();
            },
            Qt::QueuedConnection);
    });
}

void SSHProtectionBadge::refreshLabel()
{
    const QString label = title(value_.status);
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    // An open popover is updated at once; a closed one gets the current values from
    // setShowingDetails when it next opens.
    if (showingDetails_) {
        popover_->present(value_, required_, capability_);
        popover_->adjustSize();
    }
    // The size hint depends on the title's length, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QFont SSHProtectionBadge::captionFont() const
{
    return scaledFont(font(), captionScale);
}

int SSHProtectionBadge::symbolSize() const
{
    return QFontMetrics(captionFont()).height();
}

// With a 12 pixel symbol and a title 60 pixels wide this is 2 * 2 + 12 + 4 + 60 = 80 wide and 12 +
// 2 * 1 = 14 high. showsTitle compares against this width, and paintEvent must use the same
// spacing.
QSize SSHProtectionBadge::sizeHint() const
{
    const QFontMetrics metrics(captionFont());
    const int width = horizontalPadding * 2 + symbolSize() + symbolSpacing + metrics.horizontalAdvance(text());
    return {width, symbolSize() + verticalPadding * 2};
}

QSize SSHProtectionBadge::minimumSizeHint() const
{
    return {horizontalPadding * 2 + symbolSize(), symbolSize() + verticalPadding * 2};
}

// The title is shown whole or not at all: in the 80 pixel example, a width of 79 already leaves
// the symbol alone.
bool SSHProtectionBadge::showsTitle() const
{
    return width() >= sizeHint().width();
}

QColor SSHProtectionBadge::foregroundColour() const
{
    if (isHighlighted(value_.status)) return statusGreen.resolved(*this);
    return palette().color(QPalette::PlaceholderText);
}

void SSHProtectionBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor colour = foregroundColour();
    const int size = symbolSize();
    const int top = (height() - size) / 2;
    QRect symbolRect(horizontalPadding, top, size, size);
    // Without the title the symbol is centred: 12 pixels in a width of 16 start at 2.
    if (!showsTitle()) symbolRect.moveLeft((width() - size) / 2);
    painter.drawImage(symbolRect.topLeft(), tintedSymbol(symbolName(value_.status), size, devicePixelRatioF(), colour));
    if (!showsTitle()) return;
    painter.setFont(captionFont());
    painter.setPen(colour);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1: a 12 pixel symbol at 2
    // ends at 13, and the text starts at 18. The rectangle may reach past the badge, but
    // showsTitle has already established that the text fits.
    const QRect textRect(symbolRect.right() + 1 + symbolSpacing, 0, width(), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void SSHProtectionBadge::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A font change alters the symbol and text sizes, so the layout must be told; a palette change
    // needs just the repaint below.
    if (event->type() == QEvent::FontChange) updateGeometry();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) update();
}

SSHProtectionDetailsPopover::SSHProtectionDetailsPopover(QWidget* parent) : QFrame(parent, Qt::Popup)
{
    // A window of its own, drawn with the badge's palette and font (dark beside a dark pane).
    setAttribute(Qt::WA_WindowPropagation);
    // A click outside closes the popover and goes no further: a click on the badge must not reopen it.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    // With the width fixed, wrapping texts change the height alone, which is what adjustSize
    // recomputes after present.
    setFixedWidth(contentWidth);
    const QFont body = font();
    QFont headline = body;
    headline.setWeight(QFont::DemiBold);
    const QFont caption = scaledFont(body, captionScale);
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospaced.setPointSizeF(caption.pointSizeF());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(popoverPadding, popoverPadding, popoverPadding, popoverPadding);
    layout->setSpacing(popoverSpacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    title_ = plainLabel(this);
    title_->setFont(headline);
    algorithm_ = plainLabel(this);
    algorithm_->setFont(monospaced);
    algorithm_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    requirement_ = plainLabel(this);
    auto* scope = secondaryLabel(caption, this);
    scope->setText(localized("此狀態只說明這個 SSH 通道的金鑰交換，不代表登入簽章或其他連線均具備後量子保護。"));
    capability_ = plainLabel(this);
    version_ = secondaryLabel(caption, this);

    for (QLabel* label : {title_, algorithm_, requirement_, scope, capability_, version_}) layout->addWidget(label);
    // Gives the labels a defined state before the first opening: default status, no algorithm line
    // and the text for a pending check.
    present({}, false, std::nullopt);
}

// The capability has three states: no answer yet, an answer that could not be obtained, and a
// found set of algorithms. The first two are set in the caption font and a real result in the body
// font, so the font is assigned in each branch, as the label is reused.
void SSHProtectionDetailsPopover::present(const SSHNegotiatedProtection& value, bool required,
                                          const std::optional<SSHCapabilityQueryResult>& capability)
{
    title_->setText(SSHProtectionBadge::title(value.status));
    algorithm_->setText(value.algorithm ? QString::fromStdString(*value.algorithm) : QString());
    // Hiding the label, rather than leaving it empty, also removes its row and spacing from the
    // layout.
    algorithm_->setVisible(value.algorithm.has_value());
    requirement_->setText(required ? localized("本次連線要求後量子金鑰交換") : localized("本次連線沿用主機演算法設定"));

    const QFont body = font();
    const QFont caption = scaledFont(body, captionScale);
    if (!capability) {
        capability_->setText(localized("正在檢查本機能力…"));
        capability_->setFont(caption);
    } else if (!capability->isAvailable()) {
        capability_->setText(localized("暫時無法檢查本機能力"));
        capability_->setFont(caption);
    } else {
        const SSHClientCapabilities& found = *capability->capabilities();
        capability_->setText(found.postQuantumAlgorithms().empty() ? localized("本機不支援後量子金鑰交換")
                                                                  : localized("本機支援後量子金鑰交換"));
        capability_->setFont(body);
    }
    // Both conditions guard the capabilities() dereference in the next line.
    const bool hasVersion = capability && capability->isAvailable();
    version_->setText(hasVersion ? QString::fromStdString(capability->capabilities()->version) : QString());
    version_->setVisible(hasVersion);
}

QString SSHProtectionDetailsPopover::titleText() const
{
    return title_->text();
}

QString SSHProtectionDetailsPopover::algorithmText() const
{
    return algorithm_->text();
}

bool SSHProtectionDetailsPopover::showsAlgorithm() const
{
    // isHidden() reports the label's own flag, whereas isVisible() would also be false whenever
    // the popover itself is closed.
    return !algorithm_->isHidden();
}

QString SSHProtectionDetailsPopover::requirementText() const
{
    return requirement_->text();
}

QString SSHProtectionDetailsPopover::capabilityText() const
{
    return capability_->text();
}

QString SSHProtectionDetailsPopover::versionText() const
{
    return version_->text();
}

void SSHProtectionDetailsPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Spontaneous hides come from the window system, such as minimising, and do not count as
    // closing. Hides through hide() or close() are reported, including the one setShowingDetails
    // makes itself.
    if (!event->spontaneous()) emit closed();
}

} // namespace Kelvary
