// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QProgressBar>
#include <QString>

namespace tokavane
{

/// The quota bar of a provider card: a rounded track filled to the used share in the provider colour.
/// The exact share is the "fraction" property (0 to 1); assistive technologies read `valueText`, the card's
/// percent text ("130%" for 130.2, "—" for a value that cannot be shown), not the clamped bar position.
class UsageBar : public QProgressBar
{
    Q_OBJECT
public:
    UsageBar(double usedPercent, const QColor &tint, const QString &valueText, QWidget *parent = nullptr);

    QString valueText() const { return m_valueText; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    QString m_valueText;
};

} // namespace tokavane
