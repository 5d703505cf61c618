// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/Preferences.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include <cmath>
#include <cstdio>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tokavane
{

namespace
{

    /// Keys of earlier versions, by the key that replaced them.
    struct OldKey {
        const char *now;
        const char *before;
    };
    constexpr OldKey oldKeys[] = {
        { Preferences::showInTaskbarKey, "showDockIcon" },
        { Preferences::startAtLoginKey, "launchAtLogin" },
        { Preferences::homeFolderKey, "homeFolderBookmark" },
    };

    /// The key of an earlier version that `key` replaced; null when none.
    const char *oldNameOf(const char *key)
    {
        for (const OldKey &old : oldKeys) {
            if (qstrcmp(old.now, key) == 0)
                return old.before;
        }
        return nullptr;
    }

    // Keeps settings in one INI file through a QSettings object, with a mutex that lets getters
    // and setters run on different threads. The typed getters fetch a raw QVariant through read(),
    // which holds the lock only for the lookup, then convert and check it, falling back to a
    // default when it does not fit. The setters hand their value to write(), which syncs at once,
    // rolls back on an access error and emits changed() after success. While the path holds
    // something other than a regular file there is no QSettings object: reads see an invalid
    // QVariant, and each write tries to open the file again.
    QString standardPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QLatin1String("/Tokavane/Tokavane.conf");
    }

    // Opening a FIFO for reading blocks until a writer comes, and a device may never answer: only a regular file
    // (through any symlinks) or nothing at all is safe to hand to QSettings, which opens the file as it starts.
    bool holdsRegularFileOrNothing(const QString &path)
    {
        struct stat st {
        };
        // stat() follows symlinks, so a link to a regular file passes and a dangling link counts
        // as absent.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return true; // absent, or unreachable: QSettings only fails to read it
        return S_ISREG(st.st_mode);
    }

} // namespace

Preferences::Preferences(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path.isEmpty() ? standardPath() : path)
{
    if (!openSettings())
        std::fprintf(stderr, "tokavane: %s is not a regular file; using the default preferences\n",
            QFile::encodeName(m_path).constData());
    else
        migrateOldKeys();
}

void Preferences::migrateOldKeys()
{
    QMutexLocker lock(&m_mutex);
    bool changed = false;
    for (const OldKey &old : oldKeys) {
        const QString before = QLatin1String(old.before);
        if (!m_settings->contains(before))
            continue;
        const QString now = QLatin1String(old.now);
        QVariant value = m_settings->value(before);
        if (qstrcmp(old.now, homeFolderKey) == 0) {
            // The folder was kept as bytes; it is kept as text now. Bytes that are not UTF-8 never named a folder
            // that could be granted, but they are the user's: left as they are.
            const QByteArray bytes
                = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
            const QString path = QString::fromUtf8(bytes);
            if (path.toUtf8() != bytes)
                continue;
            value = path;
        }
        // A value stored under the present name is the newer one.
        if (!m_settings->contains(now))
            m_settings->setValue(now, value);
        m_settings->remove(before);
        changed = true;
    }
    if (!changed)
        return;
    m_settings->sync();
    // Not written (a read-only file): the next write starts afresh from the file, and the old keys are read meanwhile.
    if (m_settings->status() != QSettings::NoError)
        std::fprintf(stderr, "tokavane: could not write %s; its settings keep their old names for now\n",
            QFile::encodeName(m_path).constData());
}

Preferences::~Preferences() = default;

// Except during construction, the caller must hold m_mutex, since this replaces the object that
// readers use.
bool Preferences::openSettings()
{
    // Dropped before the check, so that returning false leaves the pointer null, which the other
    // methods test for.
    m_settings.reset();
    if (!holdsRegularFileOrNothing(m_path))
        return false;
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    return true;
}

QString Preferences::filePath() const
{
    return m_path;
}

bool Preferences::isFileUsable() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings != nullptr;
}

// Tells whether the key is stored, not whether its value is usable: refreshMinutes=abc is
// contained, yet refreshMinutes() gives 5.
bool Preferences::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings && m_settings->contains(key);
}

QVariant Preferences::read(const char *key) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings)
        return {};
    const QString name = QLatin1String(key);
    // Where the keys could not be renamed yet, the old one still holds the value.
    if (const char *old = oldNameOf(key); old && !m_settings->contains(name)) {
        const QVariant value = m_settings->value(QLatin1String(old));
        if (value.isValid())
            return value;
    }
    return m_settings->value(name);
}

int Preferences::refreshMinutes() const
{
    bool ok = false;
    // Parsed as text because values loaded from an INI file come back as strings, while one set in
    // this run is still an int. " 15 " gives 15 and "-3" stays -3, but "0" and "2.5" give 5.
    const int minutes = read(refreshMinutesKey).toString().trimmed().toInt(&ok);
    return ok && minutes != 0 ? minutes : defaultRefreshMinutes;
}

bool Preferences::setRefreshMinutes(int minutes)
{
    return write(refreshMinutesKey, minutes);
}

bool Preferences::readBool(const char *key, bool fallback) const
{
    const QVariant v = read(key);
    // A value set in this run is still a bool; one loaded from the file is text and is matched
    // below, where "yes" ends at the fallback.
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
    bool ok = false;
    const double v = read(key).toString().trimmed().toDouble(&ok);
    // NaN compares false with both bounds and would slip through without isfinite(). Values
    // outside are replaced, not clamped: 5 and 95 are kept, 4.9 reads as 20.
    if (!ok || !std::isfinite(v) || v < minimumThreshold || v > maximumThreshold)
        return defaultThreshold;
    return v;
}

bool Preferences::write(const char *key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        // The status of a QSettings never returns to NoError once a write failed, and a FIFO may have come or gone
        // since: start afresh so that this write's own outcome is what is read below. A fresh QSettings also retries
        // the undo of an earlier failed write.
        if (!m_settings || m_settings->status() != QSettings::NoError || !holdsRegularFileOrNothing(m_path)) {
            if (!openSettings())
                return false;
        }
        const QString name = QLatin1String(key);
        const bool had = m_settings->contains(name);
        const QVariant before = m_settings->value(name);
        // An invalid value removes the key (QSettings would write it as "@Invalid()").
        if (value.isValid())
            m_settings->setValue(name, value);
        else
            m_settings->remove(name);
        m_settings->sync();
        if (m_settings->status() == QSettings::AccessError) {
            // Not stored: take the value back out of memory, so it reads as what the file holds and no later write
            // of another key smuggles it in.
            if (had)
                m_settings->setValue(name, before);
            else
                m_settings->remove(name);
            m_settings->sync();
            return false;
        }
    }
    Q_EMIT changed(QLatin1String(key));
    return true;
}

bool Preferences::startAtLogin() const
{
    return readBool(startAtLoginKey, false);
}
bool Preferences::setStartAtLogin(bool on)
{
    return write(startAtLoginKey, on);
}
bool Preferences::showInTaskbar() const
{
    return readBool(showInTaskbarKey, false);
}
bool Preferences::setShowInTaskbar(bool on)
{
    return write(showInTaskbarKey, on);
}
bool Preferences::showAccountEmails() const
{
    return readBool(showAccountEmailsKey, false);
}
bool Preferences::setShowAccountEmails(bool on)
{
    return write(showAccountEmailsKey, on);
}
bool Preferences::rankingPrivate() const
{
    return readBool(rankingPrivateKey, true);
}
bool Preferences::setRankingPrivate(bool on)
{
    return write(rankingPrivateKey, on);
}
bool Preferences::notificationsEnabled() const
{
    return readBool(notificationsEnabledKey, false);
}
bool Preferences::setNotificationsEnabled(bool on)
{
    return write(notificationsEnabledKey, on);
}
bool Preferences::newsNotifications() const
{
    return readBool(newsNotificationsKey, false);
}
bool Preferences::setNewsNotifications(bool on)
{
    return write(newsNotificationsKey, on);
}
double Preferences::claudeThreshold() const
{
    return readThreshold(claudeThresholdKey);
}
bool Preferences::setClaudeThreshold(double percent)
{
    return write(claudeThresholdKey, percent);
}
double Preferences::codexThreshold() const
{
    return readThreshold(codexThresholdKey);
}
bool Preferences::setCodexThreshold(double percent)
{
    return write(codexThresholdKey, percent);
}

WindowReferenceKind Preferences::claudeWindowReference() const
{
    const QString v = read(claudeWindowReferenceKey).toString().trimmed();
    // The match is case-sensitive: "Budget" reads as largestWindow.
    return v == QLatin1String("budget") ? WindowReferenceKind::budget : WindowReferenceKind::largestWindow;
}

bool Preferences::setClaudeWindowReference(WindowReferenceKind kind)
{
    return write(claudeWindowReferenceKey,
        kind == WindowReferenceKind::budget ? QStringLiteral("budget") : QStringLiteral("largestWindow"));
}

std::optional<std::int64_t> Preferences::claudeWindowBudget() const
{
    bool ok = false;
    const qlonglong v = read(claudeWindowBudgetKey).toString().trimmed().toLongLong(&ok);
    // Text with decimals or beyond 64 bits fails to parse and counts as no budget, just like 0.
    if (!ok || v < 1)
        return std::nullopt;
    return std::int64_t(v);
}

bool Preferences::setClaudeWindowBudget(std::int64_t tokens)
{
    // The cast picks a QVariant constructor: std::int64_t is long on 64-bit Linux, which would be
    // ambiguous.
    return write(claudeWindowBudgetKey, qlonglong(tokens));
}

Appearance Preferences::appearance() const
{
    const QString v = read(appearanceKey).toString().trimmed();
    if (v == QLatin1String("warmDark"))
        return Appearance::warmDark;
    if (v == QLatin1String("followDesktop"))
        return Appearance::followDesktop;
    return Appearance::warm;
}

bool Preferences::setAppearance(Appearance appearance)
{
    switch (appearance) {
    case Appearance::warmDark:
        return write(appearanceKey, QStringLiteral("warmDark"));
    case Appearance::followDesktop:
        return write(appearanceKey, QStringLiteral("followDesktop"));
    case Appearance::warm:
        break;
    }
    return write(appearanceKey, QStringLiteral("warm"));
}

TrayShows Preferences::trayShows() const
{
    const QString v = read(trayShowsKey).toString().trimmed();
    return v == QLatin1String("nearestLimit") ? TrayShows::nearestLimit : TrayShows::fiveHourWindows;
}

bool Preferences::setTrayShows(TrayShows shows)
{
    return write(trayShowsKey,
        shows == TrayShows::nearestLimit ? QStringLiteral("nearestLimit") : QStringLiteral("fiveHourWindows"));
}

QString Preferences::codexExecutable() const
{
    return read(codexExecutableKey).toString();
}

bool Preferences::setCodexExecutable(const QString &path)
{
    return write(codexExecutableKey, path);
}

QString Preferences::shareFolder() const
{
    const QString folder = read(shareFolderKey).toString();
    return QDir::isAbsolutePath(folder) ? folder : QString();
}

bool Preferences::setShareFolder(const QString &folder)
{
    return write(shareFolderKey, folder.isEmpty() ? QVariant() : QVariant(folder));
}

QString Preferences::shareMachineName() const
{
    const QString name = read(shareMachineNameKey).toString().trimmed();
    return name.isEmpty() ? defaultShareMachineName() : name;
}

bool Preferences::setShareMachineName(const QString &name)
{
    const QString trimmed = name.trimmed();
    return write(shareMachineNameKey, trimmed.isEmpty() ? QVariant() : QVariant(trimmed));
}

QString Preferences::sharePersonName() const
{
    const QString name = read(sharePersonNameKey).toString().trimmed();
    return name.isEmpty() ? defaultSharePersonName() : name;
}

bool Preferences::setSharePersonName(const QString &name)
{
    const QString trimmed = name.trimmed();
    return write(sharePersonNameKey, trimmed.isEmpty() ? QVariant() : QVariant(trimmed));
}

bool Preferences::shareProjectNames() const
{
    return readBool(shareProjectNamesKey, false);
}

bool Preferences::setShareProjectNames(bool on)
{
    return write(shareProjectNamesKey, on);
}

QString Preferences::shareMachineId(bool create)
{
    const QString stored = read(shareMachineIdKey).toString();
    if (isShareMachineId(stored) || !create)
        return isShareMachineId(stored) ? stored : QString();
    QString id;
    for (int i = 0; i < 4; ++i)
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return write(shareMachineIdKey, id) ? id : QString();
}

QString Preferences::defaultShareMachineName()
{
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

QString Preferences::defaultSharePersonName()
{
    passwd record{};
    passwd *entry = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &entry) == 0 && entry) {
        // The GECOS field: the full name, then optional comma-separated details.
        const QString gecos
            = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "").section(QLatin1Char(','), 0, 0);
        if (!gecos.trimmed().isEmpty())
            return gecos.trimmed();
        if (entry->pw_name && *entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
    }
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("user") : user;
}

bool Preferences::isShareMachineId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(id).hasMatch();
}

QByteArray Preferences::homeFolder() const
{
    const QVariant v = read(homeFolderKey);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
}

bool Preferences::setHomeFolder(const QByteArray &bytes)
{
    // As text, so that the file shows the folder's path.
    return write(homeFolderKey, QString::fromUtf8(bytes));
}

QStringList Preferences::logFolders(Provider provider) const
{
    const QVariant v = read(provider == Provider::claude ? claudeLogFoldersKey : codexLogFoldersKey);
    QStringList folders;
    // One folder is read back from the file as a plain string.
    for (const QString &folder : v.toStringList()) {
        // Keeps the first of equal entries in stored order: "/a", "", "/b", "/a" gives "/a", "/b".
        // The comparison is by exact text, so "/a" and "/a/" both stay.
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

bool Preferences::setLogFolders(Provider provider, const QStringList &folders)
{
    // No folders left: no key, rather than an empty list, which the file can only hold as "@Invalid()".
    return write(provider == Provider::claude ? claudeLogFoldersKey : codexLogFoldersKey,
        folders.isEmpty() ? QVariant() : QVariant(folders));
}

} // namespace tokavane
