/*
 * Chooses between a platform badge and a named symbol for one session, afresh at each paint. No
 * result is cached: signals from the host store and the session only ask for a repaint, and
 * painting then reads their current state. The host store connection lasts as long as the widget,
 * while the session connection moves with setSession.
 */
#include "Kelvary/Views/TerminalSessionIcon.h"

#include "Kelvary/Services/HostStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/HostPlatformBadge.h"
#include "Kelvary/Views/SystemSymbol.h"

#include <QPainter>

#include <algorithm>

namespace Kelvary {

TerminalSessionIcon::TerminalSessionIcon(HostStore& hostStore, TerminalSession& session, int size, QWidget* parent)
    : QWidget(parent), hostStore_(hostStore), size_(size)
{
    setFixedSize(size, size);
    // Clicks and drags pass to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&hostStore_, &HostStore::hostsChanged, this, qOverload<>(&QWidget::update));
    setSession(session);
}

void TerminalSessionIcon::setSession(TerminalSession& session)
{
    if (session_ == &session) return;
    // Without this the previous session would go on triggering repaints. On the first call the
    // connection is still empty and disconnecting does nothing.
    disconnect(sessionConnection_);
    session_ = &session;
    sessionConnection_ = connect(&session, &TerminalSession::changed, this, qOverload<>(&QWidget::update));
    update();
}

std::optional<HostPlatform> TerminalSessionIcon::currentPlatform() const
{
    if (!session_ || session_->kind() != TerminalSessionKind::ssh || !session_->host()) return std::nullopt;
    // A stored host without a detected platform does not end the search; the session's own copy is
    // tried next.
    if (const auto stored = hostStore_.profile(session_->host()->id); stored && stored->detectedPlatform) {
        return stored->detectedPlatform;
    }
    return session_->host()->detectedPlatform;
}

std::string_view TerminalSessionIcon::symbolName() const
{
    if (!session_) return "terminal.fill";
    switch (session_->kind()) {
    case TerminalSessionKind::ssh:
        return currentPlatform() ? std::string_view() : std::string_view("network");
    case TerminalSessionKind::local:
        return "terminal.fill";
    case TerminalSessionKind::serial:
        return "cable.connector";
    }
    return "terminal.fill";
}

void TerminalSessionIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const auto platform = currentPlatform()) {
        HostPlatformBadgeStyle::paint(painter, QRectF(0, 0, size_, size_), platform, false, *this);
        return;
    }
    // Symbols keep the size of the text beside them, centred in the square.
    const int side = std::min(size_, std::max(12, fontMetrics().height() - 2));
    // With size_ 20 and a font height of 18, side is min(20, max(12, 16)) = 16, a margin of 2 on
    // each edge. A size_ below 12 wins over the minimum of 12.
    const QPixmap symbol =
        SystemSymbol::pixmap(symbolName(), palette().color(foregroundRole()), side, devicePixelRatioF());
    painter.drawPixmap(QPointF((size_ - side) / 2.0, (size_ - side) / 2.0), symbol);
}

} // namespace Kelvary
