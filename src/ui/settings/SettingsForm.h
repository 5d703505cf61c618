// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace tokavane
{

class SettingsSection;

/// The page of one settings tab: titled sections of rows on the canvas, 72 px in from the sides, scrolling
/// when the window is too short.
class SettingsForm : public QScrollArea
{
    Q_OBJECT
public:
    explicit SettingsForm(QWidget *parent = nullptr);

    /// Appends a section under `title` (none when empty); its card is named `objectName`.
    SettingsSection *addSection(const QString &title, const QString &objectName);

private:
    QVBoxLayout *m_sections;
};

} // namespace tokavane
