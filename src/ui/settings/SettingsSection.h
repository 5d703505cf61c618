// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace tokavane
{

/// One group of rows of a settings form: a surface card with hairlines between its visible rows.
class SettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsSection(QWidget *parent = nullptr);

    /// A label-and-content row: `label` on the leading side, `content` on the trailing side; inserted at `index`
    /// among the rows, appended when it is negative.
    QWidget *addRow(QWidget *label, QWidget *content, const QString &objectName = {}, int index = -1);
    /// A label-and-content row titled `label`.
    QWidget *addRow(const QString &label, QWidget *content, const QString &objectName = {});
    /// A row holding `content` alone, filling the row unless `alignment` says otherwise.
    QWidget *addWidgetRow(QWidget *content, const QString &objectName = {}, Qt::Alignment alignment = {});
    /// Removes and deletes `count` rows from `from` on.
    void removeRows(int from, int count);
    int rowCount() const;
    /// Rows made from now on are shorter (for a form that has to fit its window without scrolling).
    void setCompact(bool compact);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeRow(QWidget *label, QWidget *content, const QString &objectName, Qt::Alignment alignment);

    QVBoxLayout *m_rows;
    bool m_compact = false;
};

} // namespace tokavane
