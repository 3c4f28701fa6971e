/*
 * Loads Qt's own translation file for a locale and installs it in the application.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication& application, const QLocale& locale)
{
    // Debian ships qtbase_<lang>.qm in qt6-translations-l10n; it covers QtWidgets' dialogs and menus.
    auto* translator = new QTranslator(&application);
    // For de_DE this tries qtbase_de_DE before qtbase_de.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // Installing does not take ownership; the application as parent keeps the translator alive.
    return QCoreApplication::installTranslator(translator);
}
