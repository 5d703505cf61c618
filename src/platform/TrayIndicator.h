// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>

#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tokavane
{

/// The indicator in the desktop's tray: an icon with the percentage painted in, a tooltip with the label and a
/// menu whose first, disabled line repeats it, then "Open Tokavane", "Settings…" and "Quit Tokavane".
class TrayIndicator : public QObject
{
    Q_OBJECT
public:
    /// `glyph` is shown while there is no percentage (a glyph of our own when null).
    explicit TrayIndicator(QColor badge, QColor text, QIcon glyph = {}, QObject *parent = nullptr);
    ~TrayIndicator() override;

    /// Whether a tray host is there now (Qt decides once per process).
    static bool isHostAvailable();

    void show();
    /// Updates tooltip and menu line; repaints the icon only when the value changed.
    void setPercent(std::optional<int> percent);

    QString toolTip() const;
    QString menuLine() const;
    /// Where the icon sits on screen; invalid when the host does not tell.
    QRect geometry() const;
    bool isVisible() const;
    /// How many times the icon was painted, for tests of the repaint rule.
    int paintCount() const { return m_paintCount; }
    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    /// A click on the icon or "Open Tokavane".
    void toggleRequested();
    void settingsRequested();
    void quitRequested();

private:
    void repaint();

    QColor m_badge;
    QColor m_text;
    QIcon m_glyph;
    QSystemTrayIcon *m_tray;
    QMenu *m_menu;
    QAction *m_line;
    std::optional<int> m_percent; ///< the value the icon shows; painted from the start
    int m_paintCount = 0;
};

} // namespace tokavane
