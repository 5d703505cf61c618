// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/Preferences.h"

#include <QMutexLocker>

#include <cmath>

namespace tokavane
{

Preferences::Preferences(const QString &path, QObject *parent)
    : QObject(parent)
    , m_settings(path.isEmpty() ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("Tokavane"), QStringLiteral("Tokavane"))
                                : std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

Preferences::~Preferences() = default;

QString Preferences::filePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->fileName();
}

bool Preferences::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

int Preferences::refreshMinutes() const
{
    QMutexLocker lock(&m_mutex);
    bool ok = false;
    const int minutes = m_settings->value(QLatin1String(refreshMinutesKey)).toString().trimmed().toInt(&ok);
    return ok && minutes != 0 ? minutes : defaultRefreshMinutes;
}

void Preferences::setRefreshMinutes(int minutes)
{
    write(refreshMinutesKey, minutes);
}

bool Preferences::readBool(const char *key, bool fallback) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant v = m_settings->value(QLatin1String(key));
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1"))
        return true;
    if (s == QLatin1String("false") || s == QLatin1String("0"))
        return false;
    return fallback;
}

double Preferences::readThreshold(const char *key) const
{
    QMutexLocker lock(&m_mutex);
    bool ok = false;
    const double v = m_settings->value(QLatin1String(key)).toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < minimumThreshold || v > maximumThreshold)
        return defaultThreshold;
    return v;
}

void Preferences::write(const char *key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->setValue(QLatin1String(key), value);
        m_settings->sync();
    }
    Q_EMIT changed(QLatin1String(key));
}

bool Preferences::launchAtLogin() const
{
    return readBool(launchAtLoginKey, false);
}
void Preferences::setLaunchAtLogin(bool on)
{
    write(launchAtLoginKey, on);
}
bool Preferences::showDockIcon() const
{
    return readBool(showDockIconKey, false);
}
void Preferences::setShowDockIcon(bool on)
{
    write(showDockIconKey, on);
}
bool Preferences::showAccountEmails() const
{
    return readBool(showAccountEmailsKey, false);
}
void Preferences::setShowAccountEmails(bool on)
{
    write(showAccountEmailsKey, on);
}
bool Preferences::rankingPrivate() const
{
    return readBool(rankingPrivateKey, true);
}
void Preferences::setRankingPrivate(bool on)
{
    write(rankingPrivateKey, on);
}
bool Preferences::notificationsEnabled() const
{
    return readBool(notificationsEnabledKey, false);
}
void Preferences::setNotificationsEnabled(bool on)
{
    write(notificationsEnabledKey, on);
}
bool Preferences::newsNotifications() const
{
    return readBool(newsNotificationsKey, false);
}
void Preferences::setNewsNotifications(bool on)
{
    write(newsNotificationsKey, on);
}
double Preferences::claudeThreshold() const
{
    return readThreshold(claudeThresholdKey);
}
void Preferences::setClaudeThreshold(double percent)
{
    write(claudeThresholdKey, percent);
}
double Preferences::codexThreshold() const
{
    return readThreshold(codexThresholdKey);
}
void Preferences::setCodexThreshold(double percent)
{
    write(codexThresholdKey, percent);
}

WindowReferenceKind Preferences::claudeWindowReference() const
{
    QMutexLocker lock(&m_mutex);
    const QString v = m_settings->value(QLatin1String(claudeWindowReferenceKey)).toString().trimmed();
    return v == QLatin1String("budget") ? WindowReferenceKind::budget : WindowReferenceKind::largestWindow;
}

void Preferences::setClaudeWindowReference(WindowReferenceKind kind)
{
    write(claudeWindowReferenceKey,
        kind == WindowReferenceKind::budget ? QStringLiteral("budget") : QStringLiteral("largestWindow"));
}

std::optional<std::int64_t> Preferences::claudeWindowBudget() const
{
    QMutexLocker lock(&m_mutex);
    bool ok = false;
    const qlonglong v = m_settings->value(QLatin1String(claudeWindowBudgetKey)).toString().trimmed().toLongLong(&ok);
    if (!ok || v < 1)
        return std::nullopt;
    return std::int64_t(v);
}

void Preferences::setClaudeWindowBudget(std::int64_t tokens)
{
    write(claudeWindowBudgetKey, qlonglong(tokens));
}

TrayShows Preferences::trayShows() const
{
    QMutexLocker lock(&m_mutex);
    const QString v = m_settings->value(QLatin1String(trayShowsKey)).toString().trimmed();
    return v == QLatin1String("nearestLimit") ? TrayShows::nearestLimit : TrayShows::fiveHourWindows;
}

void Preferences::setTrayShows(TrayShows shows)
{
    write(trayShowsKey,
        shows == TrayShows::nearestLimit ? QStringLiteral("nearestLimit") : QStringLiteral("fiveHourWindows"));
}

QByteArray Preferences::homeFolderBookmark() const
{
    QMutexLocker lock(&m_mutex);
    const QVariant v = m_settings->value(QLatin1String(homeFolderBookmarkKey));
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
}

void Preferences::setHomeFolderBookmark(const QByteArray &bytes)
{
    write(homeFolderBookmarkKey, bytes);
}

} // namespace tokavane
