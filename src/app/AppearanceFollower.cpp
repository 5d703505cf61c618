// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppearanceFollower.h"

#include <QApplication>

namespace tokavane
{

// Turns the stored appearance choice and the desktop's colour scheme into one look, then puts it
// into TokavaneTheme and the application palette. Both change signals lead to follow(), which
// reads the two inputs afresh, so it does not matter which of them changed or in what order.
TokavaneTheme::Look lookFor(Appearance appearance, ColorScheme desktop)
{
    switch (appearance) {
    case Appearance::warmDark:
        return TokavaneTheme::Look::warmDark;
    case Appearance::followDesktop:
        return desktop == ColorScheme::dark ? TokavaneTheme::Look::warmDark : TokavaneTheme::Look::warm;
    case Appearance::warm:
        break;
    }
    return TokavaneTheme::Look::warm;
}

AppearanceFollower::AppearanceFollower(
    Preferences &preferences, std::unique_ptr<ColorSchemeSource> desktop, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_desktop(desktop ? std::move(desktop) : std::make_unique<NullColorSchemeSource>())
{
    connect(&m_preferences, &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::appearanceKey))
            follow(true);
    });
    connect(m_desktop.get(), &ColorSchemeSource::colorSchemeChanged, this, [this] { follow(true); });
    follow(false);
}

AppearanceFollower::~AppearanceFollower() = default;

void AppearanceFollower::follow(bool announce)
{
    const TokavaneTheme::Look look = lookFor(m_preferences.appearance(), m_desktop->colorScheme());
    // Compared before setLook() replaces the look in force. A desktop change while the preference
    // is warmDark gives the same look again, so lookChanged stays silent.
    const bool changed = look != TokavaneTheme::look();
    TokavaneTheme::setLook(look);
    QApplication::setPalette(TokavaneTheme::palette());
    if (changed && announce)
        Q_EMIT lookChanged(look);
}

} // namespace tokavane
