#pragma once

// The desktop's colour-scheme preference from xdg-desktop-portal: the "color-scheme" key of the
// "org.freedesktop.appearance" namespace (1 = prefers dark; 0, 2 and anything else = light), read when
// built and followed through the portal's SettingChanged signal, accepted only from the portal's owner.
// Where no portal answers, the scheme is the lightness of the palette the application had when this was
// built, so build it before the application palette is replaced.

#include <QVariant>

#include <memory>
#include <optional>

#include "Kelvary/Platform/Desktop/SystemAppearance.h"

class QDBusConnection;

namespace Kelvary {

class DesktopAppearancePortal : public SystemAppearance {
    Q_OBJECT

public:
    // `bus` is the session bus in the application and a private bus in tests. A first read that has not
    // been answered within `firstReadTimeoutMs` leaves the palette's scheme in place until it is.
    explicit DesktopAppearancePortal(const QDBusConnection& bus, int firstReadTimeoutMs = 500,
                                     QObject* parent = nullptr);
    ~DesktopAppearancePortal() override;
    static std::unique_ptr<DesktopAppearancePortal> onSessionBus();

    ColorScheme colorScheme() const override;
    // Whether the scheme now comes from the portal rather than from the palette.
    bool portalAnswered() const { return portalScheme_.has_value(); }
    ColorScheme paletteScheme() const { return paletteScheme_; }

    // The scheme a portal value stands for, variants unwrapped: dark for the number 1 only.
    static ColorScheme schemeOfPortalValue(const QVariant& value);

private:
    struct Connection;

    void readAsynchronously();
    void portalValue(const QVariant& value);

    ColorScheme paletteScheme_ = ColorScheme::light;
    std::optional<ColorScheme> portalScheme_;
    std::unique_ptr<Connection> connection_;
};

} // namespace Kelvary
