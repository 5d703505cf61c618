// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translations.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace tokavane;

namespace
{

// TOKAVANE_TEST_TRANSLATIONS holds tokavane_de.qm, compiled from tests/app/data/tokavane_de.ts.
TEST(Translations, TheUsersLanguageIsLoadedFromTheFirstFolderThatHasIt)
{
    // Comes first in the list and holds no translation, so a hit shows that the search goes on to
    // the next folder.
    QTemporaryDir empty;
    const QStringList folders{ empty.path(), QStringLiteral(TOKAVANE_TEST_TRANSLATIONS) };
    struct Case {
        const char *locale;
        bool found;
    };
    // The three German locales all end at tokavane_de.qm, as a country without a file of its own
    // falls back to the language. French and C have no file and give null.
    for (const Case &c : { Case{ "de_DE", true }, Case{ "de_AT", true }, Case{ "de", true }, Case{ "fr_FR", false },
             Case{ "C", false } }) {
        SCOPED_TRACE(c.locale);
        const std::unique_ptr<QTranslator> translator = Translations::load(QLocale(QLatin1String(c.locale)), folders);
        ASSERT_EQ(translator != nullptr, c.found);
        if (translator) {
            EXPECT_EQ(translator->translate("TranslationsTest", "Quit Tokavane"), QStringLiteral("Tokavane beenden"));
            // The language comes from the loaded file, so it is "de" for de_AT as well.
            EXPECT_EQ(translator->language(), QStringLiteral("de"));
        }
    }
    EXPECT_EQ(Translations::load(QLocale(QStringLiteral("de_DE")), { empty.path() }), nullptr);
}

// The order matters because load() takes the first folder that has the language: a translation in
// the user's data folder wins over the installed one.
TEST(Translations, TheUsersOwnFolderComesFirst)
{
    const QStringList folders = Translations::folders();
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_TRUE(folders.front().startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << folders.front().toStdString();
    EXPECT_TRUE(folders.front().endsWith(QStringLiteral("/tokavane/translations")));
    EXPECT_TRUE(folders.contains(QStringLiteral(TOKAVANE_TRANSLATIONS_DIR)));
}

} // namespace
