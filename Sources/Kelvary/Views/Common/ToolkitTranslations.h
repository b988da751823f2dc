#pragma once

// Qt's own texts in the application's language: the standard dialogs (files, colours, fonts), the context
// menus of text fields and the buttons of standard message boxes speak Traditional Chinese beside the
// application's own texts, whatever the locale of the session. The catalogs are the toolkit's own, as the
// distribution installs them (Debian: qt6-translations-l10n).

class QCoreApplication;

namespace Kelvary::ToolkitTranslations {

// Installs the catalogs into `application` (once; later calls change nothing). False, with a line on standard error, when the catalogs are not installed:
// the toolkit then speaks English.
bool install(QCoreApplication& application);

} // namespace Kelvary::ToolkitTranslations
