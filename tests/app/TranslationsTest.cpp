// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translations.h"

#include "app/PopoverWindow.h"
#include "app/TrayApplication.h"
#include "platform/NullGlobalShortcut.h"
#include "platform/NullKeepAwake.h"
#include "platform/TrayIndicator.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/FakeSettingsServices.h"
#include "ui/popover/PopoverView.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <chrono>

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

/// Every text it is asked for comes back in capitals, its placeholders (%1, %L1, %n) as they were: a lower-case
/// letter left in a shown text is one that never asked.
class ShoutingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        static const QRegularExpression placeholder(QStringLiteral("%L?(\\d+|n)"));
        const QString text = QString::fromUtf8(source);
        QString shouted;
        qsizetype from = 0;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            shouted += text.mid(from, match.capturedStart() - from).toUpper() + match.captured();
            from = match.capturedEnd();
        }
        return shouted + text.mid(from).toUpper();
    }
};

/// The texts a person sees or hears of `root` and everything in it.
QStringList shownTexts(const QWidget *root)
{
    QList<const QWidget *> widgets{ root };
    for (const QWidget *child : root->findChildren<QWidget *>())
        widgets << child;
    QStringList texts{ root->windowTitle() };
    for (const QWidget *w : widgets) {
        texts << w->toolTip() << w->accessibleName() << w->accessibleDescription();
        if (const auto *label = qobject_cast<const QLabel *>(w))
            texts << label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            texts << button->text();
        if (const auto *edit = qobject_cast<const QLineEdit *>(w))
            texts << edit->placeholderText();
        if (const auto *box = qobject_cast<const QComboBox *>(w)) {
            texts << box->placeholderText();
            for (int i = 0; i < box->count(); ++i)
                texts << box->itemText(i);
        }
        if (const auto *tabs = qobject_cast<const QTabBar *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
        }
    }
    return texts;
}

// A text shown without going through the translations keeps its lower-case letters under the shouting translator.
// Only names (the services', the program's, paths and the shortcut) may keep theirs. The tray, the popover's four
// tabs and the settings window are read as they stand after a refresh that found history, no codex and files it
// could not read.
TEST(Translations, EveryShownTextGoesThroughTheTranslation)
{
    ShoutingTranslator shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    struct Removed {
        QTranslator *translator;
        ~Removed() { QCoreApplication::removeTranslator(translator); }
    } removed{ &shouting };

    QTemporaryDir dir;
    const auto now = std::chrono::sys_days(std::chrono::year(2026) / 6 / 15) + std::chrono::hours(10);
    TrayApplicationOptions options;
    options.autostart = std::make_unique<test::FakeAutostart>();
    options.notifications = std::make_unique<test::FakeNotifications>();
    options.keepAwake = std::make_unique<NullKeepAwake>();
    options.shortcut = std::make_unique<NullGlobalShortcut>();
    options.trayHostWaitMs = 600000;
    auto preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("Tokavane.conf")));
    ASSERT_TRUE(preferences->setHomeFolder(dir.path().toUtf8()));
    options.storeDependencies.preferences = preferences;
    options.storeDependencies.clock = [now] { return Instant(now); };
    // No codex where it is looked for: the Services tab says so.
    const QString noCodex = dir.filePath(QStringLiteral("no-codex"));
    options.storeDependencies.codexCandidates = QStringList{ noCodex };
    // Claude's history: a window running, and two files that could not be read.
    options.storeDependencies.historyReader = [now](Provider provider, const std::filesystem::path &) {
        LocalUsageScanResult result;
        if (provider == Provider::claude) {
            UsageSample sample;
            sample.timestamp = now - std::chrono::minutes(30);
            sample.totalTokens = sample.inputTokens = 1200;
            result.samples = { sample };
            result.unreadableFiles = 2;
            result.isPartial = true;
        }
        return std::optional(result);
    };
    TrayApplication delegate(std::move(options));
    delegate.launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.store()->isIdle(); }, 10000));

    // The store's own words, as a sample.
    const ProviderState &claude = delegate.store()->states().front();
    EXPECT_EQ(claude.detail.toStdString(), "PARTIAL LOCAL HISTORY (2 FILES COULD NOT BE READ)");

    struct Place {
        std::string name;
        QStringList texts;
    };
    std::vector<Place> places;
    places.push_back({ "tray tooltip", { delegate.tray()->toolTip() } });
    QStringList menu;
    for (const QAction *action : delegate.tray()->menu()->actions())
        menu << action->text();
    places.push_back({ "tray menu", menu });
    auto *popover = delegate.popover()->findChild<PopoverView *>();
    ASSERT_TRUE(popover);
    for (const PopoverTab tab : allPopoverTabs) {
        popover->setSelectedTab(tab);
        places.push_back({ "popover, " + keyOf(tab).toStdString(), shownTexts(delegate.popover()) });
    }
    delegate.showSettings();
    ASSERT_TRUE(delegate.settingsWindow());
    places.push_back({ "settings window", shownTexts(delegate.settingsWindow()) });

    // Paths below the test's folder, whole.
    const QRegularExpression paths(QRegularExpression::escape(dir.path()) + QStringLiteral("[^\\s)]*"));
    const QStringList names{ QStringLiteral("Tokavane"), QStringLiteral("Claude Code"), QStringLiteral("ChatGPT"),
        QStringLiteral("Claude"), QStringLiteral("Codex"), QStringLiteral("Gemini"), QStringLiteral("Windsurf"),
        QStringLiteral("Ctrl+Alt+B"), Preferences::defaultShareMachineName(), Preferences::defaultSharePersonName() };
    // A command to type (the program's path, perhaps shortened, and its option), not words.
    const QRegularExpression command(QStringLiteral("\\S+ --toggle"));
    for (const Place &place : places) {
        for (const QString &text : place.texts) {
            QString rest = text;
            rest.remove(paths);
            rest.remove(command);
            for (const QString &name : names)
                rest.remove(name);
            EXPECT_FALSE(rest.contains(QRegularExpression(QStringLiteral("\\p{Ll}"))))
                << place.name << ": " << text.toStdString();
        }
    }
}

} // namespace
