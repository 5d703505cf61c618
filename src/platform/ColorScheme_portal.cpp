// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ColorScheme_portal.h"

#include "platform/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStyleHints>

namespace tokavane
{

namespace
{

    // Merges two readings of the light or dark preference: Qt's, taken at construction, and the
    // portal's, which takes over with its first reply or change signal. Later readings pass
    // through take(), which emits only when the scheme differs. The change signal is subscribed
    // before the asynchronous Read goes out, so a change made in between is not missed.
    const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
    const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
    const QString colorSchemeKey = QStringLiteral("color-scheme");

    /// Read() wraps the value in one variant more than its signature says; a portal may wrap it once or twice.
    QVariant unwrapped(QVariant value)
    {
        // At most four wrappings are removed. A value nested deeper stays wrapped, and
        // fromPortalValue() turns it into unknown.
        for (int depth = 0; depth < 4; ++depth) {
            if (value.userType() == qMetaTypeId<QDBusVariant>())
                value = qvariant_cast<QDBusVariant>(value).variant();
            else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
                const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
                // Only a variant can be extracted into a QDBusVariant; an argument holding a
                // structure or an array is returned as it came.
                if (argument.currentType() != QDBusArgument::VariantType)
                    break;
                QDBusVariant inner;
                argument >> inner;
                value = inner.variant();
            } else
                break;
        }
        return value;
    }

} // namespace

PortalColorSchemeSource::PortalColorSchemeSource(QDBusConnection bus, QObject *parent)
    : ColorSchemeSource(parent)
    , m_bus(std::move(bus))
{
    // Assigned directly rather than through take(): nobody can be connected to the signal during
    // construction.
    m_scheme = fromQt();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
        // Once the portal has answered, changes in Qt's reading are ignored, even if the portal's
        // answer was unknown.
        if (!m_portalAnswered)
            take(fromQt());
    });
#endif
    if (!m_bus.isConnected())
        return;
    m_bus.connect(DesktopPortal::service, DesktopPortal::desktopPath, settingsInterface,
        QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(
        DesktopPortal::service, DesktopPortal::desktopPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // The watcher is a child of this object, so destroying the source also drops a reply still
    // awaited. After 5000 ms without one the call ends in an error.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // No portal, or one without this setting: Qt's reading stays.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        m_portalAnswered = true;
        take(fromPortalValue(reply.arguments().constFirst()));
    });
}

ColorScheme PortalColorSchemeSource::fromPortalValue(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    // toUInt() also converts text, so the string "1" would pass as 1 without the type check.
    if (!ok || (plain.userType() != QMetaType::UInt && plain.userType() != QMetaType::Int))
        return ColorScheme::unknown;
    switch (number) {
    case 1:
        return ColorScheme::dark;
    case 2:
        return ColorScheme::light;
    default:
        return ColorScheme::unknown;
    }
}

void PortalColorSchemeSource::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // The signal is shared by all settings of the portal; other groups and keys are dropped here.
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    m_portalAnswered = true;
    take(fromPortalValue(value.variant()));
}

void PortalColorSchemeSource::take(ColorScheme scheme)
{
    // If SettingChanged and the Read reply both bring dark, the second one emits nothing.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged(scheme);
}

ColorScheme PortalColorSchemeSource::fromQt() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ColorScheme::dark;
    case Qt::ColorScheme::Light:
        return ColorScheme::light;
    case Qt::ColorScheme::Unknown:
        break;
    }
#endif
    // Qt 6.4 does not say which scheme the platform theme prefers.
    return ColorScheme::unknown;
}

std::unique_ptr<ColorSchemeSource> createSystemColorSchemeSource()
{
    return std::make_unique<PortalColorSchemeSource>(QDBusConnection::sessionBus());
}

} // namespace tokavane
