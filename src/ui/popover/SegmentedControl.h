// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QWidget>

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
    SegmentedControl(const QString &objectName, const QStringList &titles, int currentIndex, QWidget *parent = nullptr);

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
};

} // namespace tokavane
