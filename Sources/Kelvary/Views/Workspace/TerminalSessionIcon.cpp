/*
 * Chooses between two ways to draw a session: symbolName gives a symbol's name or nothing, and for
 * an ssh session nothing means that paintEvent draws the platform badge. No platform is cached;
 * each paint looks it up again, so the change signals only have to schedule an update. The session
 * and the host store are held by QPointer, so an icon whose session has been destroyed paints
 * nothing.
 */
#include "Kelvary/Views/Workspace/TerminalSessionIcon.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Hosts/HostPlatformBadge.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QPainter>

namespace Kelvary {

TerminalSessionIcon::TerminalSessionIcon(HostStore* hostStore, TerminalSession& session, int size, QWidget* parent)
    : QWidget(parent), hostStore_(hostStore), session_(&session), size_(size)
{
    setFixedSize(size, size);
    // The connection is kept so that setSession can cut this one link and leave the host store's
    // in place.
    sessionConnection_ = connect(&session, &TerminalSession::changed, this, qOverload<>(&QWidget::update));
    if (hostStore) connect(hostStore, &HostStore::hostsChanged, this, qOverload<>(&QWidget::update));
}

void TerminalSessionIcon::setSession(TerminalSession& session)
{
    if (session_ == &session) return;
    disconnect(sessionConnection_);
    session_ = &session;
    sessionConnection_ = connect(&session, &TerminalSession::changed, this, qOverload<>(&QWidget::update));
    update();
}

std::optional<HostPlatform> TerminalSessionIcon::currentPlatform() const
{
    if (!session_ || !session_->host()) return std::nullopt;
    const HostProfile& own = *session_->host();
    if (hostStore_) {
        // A saved profile without a detected platform does not hide the session's own: the lookup
        // falls through to it.
        if (const auto stored = hostStore_->profile(own.id); stored && stored->detectedPlatform) {
            return stored->detectedPlatform;
        }
    }
    return own.detectedPlatform;
}

std::optional<std::string_view> TerminalSessionIcon::symbolName() const
{
    if (!session_) return std::nullopt;
    switch (session_->kind()) {
    case TerminalSessionKind::ssh:
        if (currentPlatform()) return std::nullopt;
        return "network";
    case TerminalSessionKind::local: return "terminal.fill";
    case TerminalSessionKind::serial: return "cable.connector";
    }
    return std::nullopt;
}

void TerminalSessionIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const auto symbol = symbolName()) {
        // Tinted like the text beside it.
        const QColor colour = palette().color(foregroundRole());
        const QPixmap pixmap = SystemSymbol::pixmap(*symbol, colour, symbolSize, devicePixelRatioF());
        const QRectF square(0, 0, size_, size_);
        // In a square of 20 the symbol of 16 runs from 2 to 18 on both axes.
        QRectF target(0, 0, symbolSize, symbolSize);
        target.moveCenter(square.center());
        painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        return;
    }
    // Checked again because symbolName is also empty when the session is gone.
    if (session_ && session_->kind() == TerminalSessionKind::ssh) {
        HostPlatformBadgeStyle::paint(painter, QRectF(0, 0, size_, size_), currentPlatform(), false, *this);
    }
}

} // namespace Kelvary
