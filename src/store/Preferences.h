// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UsageWindowEstimate.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>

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

/// The user's preferences, kept in an INI file and written (atomically) as soon as a value changes.
/// A value that is absent, unreadable or out of range reads as its default. Safe to use from any thread;
/// `changed` is emitted on the thread that made the change.
class Preferences : public QObject
{
    Q_OBJECT
public:
    static constexpr auto refreshMinutesKey = "refreshMinutes";
    static constexpr auto homeFolderBookmarkKey = "homeFolderBookmark";
    static constexpr auto launchAtLoginKey = "launchAtLogin";
    static constexpr auto showDockIconKey = "showDockIcon";
    static constexpr auto showAccountEmailsKey = "showAccountEmails";
    static constexpr auto rankingPrivateKey = "rankingPrivate";
    static constexpr auto notificationsEnabledKey = "notificationsEnabled";
    static constexpr auto claudeThresholdKey = "claudeThreshold";
    static constexpr auto codexThresholdKey = "codexThreshold";
    static constexpr auto newsNotificationsKey = "newsNotifications";
    static constexpr auto claudeWindowReferenceKey = "claudeWindowReference";
    static constexpr auto claudeWindowBudgetKey = "claudeWindowBudget";
    static constexpr auto trayShowsKey = "trayShows";

    static constexpr int defaultRefreshMinutes = 5;
    static constexpr double defaultThreshold = 20.0;
    static constexpr double minimumThreshold = 5.0;
    static constexpr double maximumThreshold = 95.0;

    /// Preferences stored in the file at `path`; an empty path means the user's standard
    /// location (~/.config/Tokavane/Tokavane.conf, honouring XDG_CONFIG_HOME).
    explicit Preferences(const QString &path = {}, QObject *parent = nullptr);
    ~Preferences() override;

    QString filePath() const;

    /// The stored interval in minutes; 5 when absent, 0 or unreadable. Negative values are kept
    /// (the store raises them to 1).
    int refreshMinutes() const;
    void setRefreshMinutes(int minutes);

    bool launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    bool showDockIcon() const;
    void setShowDockIcon(bool on);
    bool showAccountEmails() const;
    void setShowAccountEmails(bool on);
    bool rankingPrivate() const;
    void setRankingPrivate(bool on);
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool on);
    bool newsNotifications() const;
    void setNewsNotifications(bool on);

    /// Alert thresholds in percent; 20 when absent, unreadable or outside 5...95.
    double claudeThreshold() const;
    void setClaudeThreshold(double percent);
    double codexThreshold() const;
    void setCodexThreshold(double percent);

    /// What Claude's estimated window is measured against: "largestWindow" (the default, also for anything else
    /// stored) or "budget".
    WindowReferenceKind claudeWindowReference() const;
    void setClaudeWindowReference(WindowReferenceKind kind);
    /// The token budget typed for Claude's window; nothing when absent, unreadable or below 1.
    std::optional<std::int64_t> claudeWindowBudget() const;
    void setClaudeWindowBudget(std::int64_t tokens);

    /// "fiveHourWindows" (the default, also for anything else stored) or "nearestLimit".
    TrayShows trayShows() const;
    void setTrayShows(TrayShows shows);

    /// The stored home-folder grant (the folder's absolute path as UTF-8); empty when absent.
    QByteArray homeFolderBookmark() const;
    void setHomeFolderBookmark(const QByteArray &bytes);

    bool contains(const QString &key) const;

Q_SIGNALS:
    /// A value was written; `key` is one of the keys above.
    void changed(const QString &key);

private:
    bool readBool(const char *key, bool fallback) const;
    double readThreshold(const char *key) const;
    void write(const char *key, const QVariant &value);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace tokavane
