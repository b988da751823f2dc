#include "Kelvary/Views/Common/ToolkitTranslations.h"

#include "Kelvary/Models/Common/AppLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace Kelvary::ToolkitTranslations {

bool install(QCoreApplication& application)
{
    static QTranslator* installed = nullptr;
    if (installed) return true;
    // Only the texts: numbers are still read and written as the user's locale has them (a port typed in
    // the host editor, for one).
    const QLocale language{QString::fromLatin1(appLanguageTag)};
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" is the catalog that names the module catalogs (qtbase and the others) and loads them with it.
    auto* translator = new QTranslator(&application);
    if (!translator->load(language, QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        std::fprintf(stderr, "Corvane: Qt's Traditional Chinese texts are not installed in %s (Debian package "
                             "qt6-translations-l10n); standard dialogs and menus will be in English\n",
                     folder.toLocal8Bit().constData());
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace Kelvary::ToolkitTranslations
