#pragma once

// The appearance choice (automatic, light or dark), kept in the user's preferences under "appearanceTheme",
// and the colour scheme the windows are drawn in: the choice's own, or the desktop's for automatic, which it
// follows live. One instance for the application; main thread only.

#include <QObject>

#include "Kelvary/Platform/Desktop/SystemAppearance.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Appearance/AppTheme.h"

namespace Kelvary {

class AppAppearanceStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* themeKey = "appearanceTheme";

    // Reads the choice once from `defaults` and follows `system`, which must outlive the store.
    AppAppearanceStore(UserDefaults& defaults, SystemAppearance& system, QObject* parent = nullptr);

    AppTheme selectedTheme() const { return selectedTheme_; }
    ColorScheme effectiveColorScheme() const { return effectiveColorScheme_; }

    // The settings page's one way to change the choice. An unknown raw value changes and writes nothing;
    // a known one is stored and sets the scheme anew, announced even when it stays the same.
    void selectTheme(const QString& rawValue);

signals:
    void selectedThemeChanged();
    void effectiveColorSchemeChanged();

private:
    ColorScheme schemeOf(AppTheme theme) const;
    void refreshForSystemAppearanceChange();

    AppTheme selectedTheme_ = AppTheme::automatic;
    ColorScheme effectiveColorScheme_ = ColorScheme::light;
    UserDefaults& defaults_;
    SystemAppearance& system_;
};

} // namespace Kelvary
