// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QVariant>

namespace tokavane
{

/// The portal's org.freedesktop.appearance "color-scheme" (0 no preference, 1 dark, 2 light), read without blocking
/// and followed on SettingChanged. Where the portal does not answer, Qt's reading (when it has one) stands.
class PortalColorSchemeSource : public ColorSchemeSource
{
    Q_OBJECT
public:
    explicit PortalColorSchemeSource(QDBusConnection bus, QObject *parent = nullptr);

    ColorScheme colorScheme() const override { return m_scheme; }

    /// The scheme a "color-scheme" value stands for; a value of another type, or out of range, is unknown.
    static ColorScheme fromPortalValue(const QVariant &value);

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void take(ColorScheme scheme);
    /// Qt's own reading, where this Qt has one.
    ColorScheme fromQt() const;

    QDBusConnection m_bus;
    ColorScheme m_scheme = ColorScheme::unknown;
    /// Whether the portal answered: from then on it is followed, not Qt.
    bool m_portalAnswered = false;
};

} // namespace tokavane
