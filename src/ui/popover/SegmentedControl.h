// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <QWidget>
#include <cstdint>

class QButtonGroup;
class QAbstractButton;

namespace tokavane
{

/// A row of mutually exclusive segments, one checkable button each, reachable by Tab and
/// switched with the arrow keys. Each segment's object name is `<objectName>_<title>`.
class SegmentedControl : public QWidget
{
    Q_OBJECT
public:
    /// What a screen reader is told the segments are.
    enum class Kind : std::uint8_t {
        choices, ///< one of several values: radio buttons in a group
        tabs, ///< the pages of a view: page tabs in a page tab list
    };

    SegmentedControl(const QString &objectName, const QStringList &titles, int currentIndex, QWidget *parent = nullptr,
        Kind kind = Kind::choices);

    Kind kind() const { return m_kind; }

    int currentIndex() const;
    void setCurrentIndex(int index);
    QAbstractButton *segment(int index) const;
    int count() const;

Q_SIGNALS:
    void currentIndexChanged(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QButtonGroup *m_group;
    Kind m_kind;
};

} // namespace tokavane
