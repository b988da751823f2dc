#pragma once

// The application palettes of the two colour schemes, built from the theme's colours so that every theme
// colour resolves to its light or dark value by the palette it is drawn with; the accent is the tint, as
// highlight and link. `followAppearance` puts the store's scheme on the application now and at each change.

#include <QMetaObject>
#include <QPalette>

#include "Kelvary/Platform/Desktop/SystemAppearance.h"

namespace Kelvary {

class AppAppearanceStore;

QPalette appearancePalette(ColorScheme scheme);

// Sets the application palette of the store's scheme, and again whenever the store announces one; the
// returned connection ends that (it also ends with the store).
QMetaObject::Connection followAppearance(const AppAppearanceStore& store);

} // namespace Kelvary
