// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

namespace tokavane::Translations
{

// Finds the translations for the user's locale and hands them to the application. install() passes
// the list from folders() to load(), which stops at the first folder with a match and returns null
// when there is none; the program then keeps its source texts. Qt's own texts are sought
// separately, so either translation can be installed without the other.
QStringList folders()
{
    QStringList result;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        result << data + QStringLiteral("/tokavane/translations");
    const QString installed = QStringLiteral(TOKAVANE_TRANSLATIONS_DIR);
    if (!result.contains(installed))
        result << installed;
    return result;
}

std::unique_ptr<QTranslator> load(const QLocale &locale, const QStringList &folders)
{
    auto translator = std::make_unique<QTranslator>();
    for (const QString &folder : folders) {
        if (translator->load(locale, QStringLiteral("tokavane"), QStringLiteral("_"), folder))
            return translator;
    }
    return nullptr;
}

void install(QCoreApplication &app)
{
    const QLocale locale;
    if (auto own = load(locale, folders())) {
        // The application becomes the owner before the unique_ptr lets go; installTranslator()
        // itself takes no ownership.
        own->setParent(&app);
        app.installTranslator(own.release());
    }
    auto qt = std::make_unique<QTranslator>(&app);
    if (qt->load(
            locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt.release());
}

} // namespace tokavane::Translations
