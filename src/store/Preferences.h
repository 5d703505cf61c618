// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Provider.h"
#include "core/UsageWindowEstimate.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tokavane
{

/// Which figure the tray icon paints.
enum class TrayShows : std::uint8_t {
    fiveHourWindows, ///< the highest used percentage of the services' primary (five-hour) windows
    nearestLimit, ///< the window nearest its limit, weekly windows and estimates included
};

/// How the windows look.
enum class Appearance : std::uint8_t {
    warm, ///< the warm paper palette, whatever the desktop says
    warmDark, ///< its dark variant, whatever the desktop says
    followDesktop, ///< dark when the desktop prefers dark windows, warm paper otherwise
};

/// The user's preferences, kept in an INI file and written (atomically) as soon as a value changes.
/// A value that is absent, unreadable or out of range reads as its default. Safe to use from any thread;
/// `changed` is emitted on the thread that made the change.
///
/// Every setter reports whether the value reached the file. A write that failed (a full or read-only disk) is
/// undone in memory too, so the value reads as what is stored, and `changed` is not emitted. Only a regular file
/// (or none yet) is used: anything else at the path (a FIFO, a folder, a device) is never opened; the preferences
/// then read as their defaults, writes fail, and one line on standard error says why.
///
/// Keys of earlier versions are read once, on opening, and written under their present names with the values kept:
/// "showDockIcon" becomes "showInTaskbar", "launchAtLogin" "startAtLogin", and "homeFolderBookmark" (the folder as
/// UTF-8 bytes) "homeFolder" (the folder's path as text). Until the file can be written, the old keys are read.
class Preferences : public QObject
{
    Q_OBJECT
public:
    static constexpr auto refreshMinutesKey = "refreshMinutes";
    static constexpr auto homeFolderKey = "homeFolder";
    static constexpr auto startAtLoginKey = "startAtLogin";
    static constexpr auto showInTaskbarKey = "showInTaskbar";
    static constexpr auto showAccountEmailsKey = "showAccountEmails";
    static constexpr auto rankingPrivateKey = "rankingPrivate";
    static constexpr auto notificationsEnabledKey = "notificationsEnabled";
    static constexpr auto claudeThresholdKey = "claudeThreshold";
    static constexpr auto codexThresholdKey = "codexThreshold";
    static constexpr auto newsNotificationsKey = "newsNotifications";
    static constexpr auto claudeWindowReferenceKey = "claudeWindowReference";
    static constexpr auto claudeWindowBudgetKey = "claudeWindowBudget";
    static constexpr auto trayShowsKey = "trayShows";
    static constexpr auto appearanceKey = "appearance";
    static constexpr auto codexExecutableKey = "codexExecutable";
    static constexpr auto claudeLogFoldersKey = "claudeLogFolders";
    static constexpr auto codexLogFoldersKey = "codexLogFolders";
    static constexpr auto shareFolderKey = "shareFolder";
    static constexpr auto shareMachineNameKey = "shareMachineName";
    static constexpr auto sharePersonNameKey = "sharePersonName";
    static constexpr auto shareProjectNamesKey = "shareProjectNames";
    static constexpr auto shareMachineIdKey = "shareMachineId";

    static constexpr int defaultRefreshMinutes = 5;
    static constexpr double defaultThreshold = 20.0;
    static constexpr double minimumThreshold = 5.0;
    static constexpr double maximumThreshold = 95.0;

    /// Preferences stored in the file at `path`; an empty path means the user's standard
    /// location (~/.config/Tokavane/Tokavane.conf, honouring XDG_CONFIG_HOME).
    explicit Preferences(const QString &path = {}, QObject *parent = nullptr);
    ~Preferences() override;

    QString filePath() const;
    /// False while something other than a regular file stands at filePath().
    bool isFileUsable() const;

    /// The stored interval in minutes; 5 when absent, 0 or unreadable. Negative values are kept
    /// (the store raises them to 1).
    int refreshMinutes() const;
    bool setRefreshMinutes(int minutes);

    bool startAtLogin() const;
    bool setStartAtLogin(bool on);
    bool showInTaskbar() const;
    bool setShowInTaskbar(bool on);
    bool showAccountEmails() const;
    bool setShowAccountEmails(bool on);
    bool rankingPrivate() const;
    bool setRankingPrivate(bool on);
    bool notificationsEnabled() const;
    bool setNotificationsEnabled(bool on);
    bool newsNotifications() const;
    bool setNewsNotifications(bool on);

    /// Alert thresholds in percent; 20 when absent, unreadable or outside 5...95.
    double claudeThreshold() const;
    bool setClaudeThreshold(double percent);
    double codexThreshold() const;
    bool setCodexThreshold(double percent);

    /// What Claude's estimated window is measured against: "largestWindow" (the default, also for anything else
    /// stored) or "budget".
    WindowReferenceKind claudeWindowReference() const;
    bool setClaudeWindowReference(WindowReferenceKind kind);
    /// The token budget typed for Claude's window; nothing when absent, unreadable or below 1.
    std::optional<std::int64_t> claudeWindowBudget() const;
    bool setClaudeWindowBudget(std::int64_t tokens);

    /// "fiveHourWindows" (the default, also for anything else stored) or "nearestLimit".
    TrayShows trayShows() const;
    bool setTrayShows(TrayShows shows);

    /// "warm" (the default, also for anything else stored), "warmDark" or "followDesktop".
    Appearance appearance() const;
    bool setAppearance(Appearance appearance);

    /// The codex executable the user named by hand; empty when absent (it is then looked for).
    QString codexExecutable() const;
    /// Stores `path`; an empty path removes the choice. False when it could not be stored.
    bool setCodexExecutable(const QString &path);

    /// The stored home-folder grant (the folder's absolute path, handed over as UTF-8); empty when absent.
    QByteArray homeFolder() const;
    bool setHomeFolder(const QByteArray &bytes);

    /// Log folders the user added for a service, read besides the tools' own; empty when none.
    QStringList logFolders(Provider provider) const;
    bool setLogFolders(Provider provider, const QStringList &folders);

    /// The folder this machine's usage is shared through (an absolute path); empty while sharing is off. A relative
    /// path reads as empty.
    QString shareFolder() const;
    /// Stores `folder`; an empty one removes the key and turns sharing off.
    bool setShareFolder(const QString &folder);
    /// This machine's name as others see it; the host name while none is stored.
    QString shareMachineName() const;
    /// An empty name removes the key (the default then applies).
    bool setShareMachineName(const QString &name);
    /// The person's name for a team's ranking; the full name of the passwd entry, else the login name, while none is
    /// stored.
    QString sharePersonName() const;
    bool setSharePersonName(const QString &name);
    /// Whether the project folders' names are shared with the usage; false by default.
    bool shareProjectNames() const;
    bool setShareProjectNames(bool on);
    /// The random id this machine's shared files are kept under; empty until shareMachineId(true) made one.
    /// With `create`, one is made and stored when none is; empty again when it could not be stored.
    QString shareMachineId(bool create = false);
    static QString defaultShareMachineName();
    static QString defaultSharePersonName();
    /// True for a stored machine id: 32 lower-case hexadecimal digits.
    static bool isShareMachineId(const QString &id);

    bool contains(const QString &key) const;

Q_SIGNALS:
    /// A value was written; `key` is one of the keys above.
    void changed(const QString &key);

private:
    bool readBool(const char *key, bool fallback) const;
    /// Writes the keys of earlier versions under their present names and removes them; see the class comment.
    void migrateOldKeys();
    double readThreshold(const char *key) const;
    QVariant read(const char *key) const;
    bool write(const char *key, const QVariant &value);
    bool openSettings();

    mutable QMutex m_mutex;
    QString m_path;
    /// Empty while the path holds no regular file.
    std::unique_ptr<QSettings> m_settings;
};

} // namespace tokavane
