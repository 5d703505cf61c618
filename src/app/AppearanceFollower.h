// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ColorScheme.h"
#include "store/Preferences.h"
#include "ui/TokavaneTheme.h"

#include <QObject>

#include <memory>

namespace tokavane
{

/// The look the windows take for the user's choice; "follow the desktop" is dark only when the desktop prefers dark,
/// warm paper when it prefers light, has no preference or does not say.
TokavaneTheme::Look lookFor(Appearance appearance, ColorScheme desktop);

/// Keeps the palette's look in step with the "appearance" preference and the desktop's preference: sets the look
/// and the application palette, and says when it changed so the windows can be built again in it. Main thread.
class AppearanceFollower : public QObject
{
    Q_OBJECT
public:
    /// Applies the look at once (without lookChanged), then follows both.
    AppearanceFollower(Preferences &preferences, std::unique_ptr<ColorSchemeSource> desktop, QObject *parent = nullptr);
    ~AppearanceFollower() override;

    ColorSchemeSource *desktop() const { return m_desktop.get(); }

Q_SIGNALS:
    /// The look changed; TokavaneTheme and the application palette are already in it.
    void lookChanged(TokavaneTheme::Look look);

private:
    void follow(bool announce);

    Preferences &m_preferences;
    std::unique_ptr<ColorSchemeSource> m_desktop;
};

} // namespace tokavane
