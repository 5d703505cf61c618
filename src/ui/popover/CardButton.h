// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>

namespace tokavane
{

/// A borderless button whose label is a whole card: the card widget fills it and the button takes every
/// click on it. Reachable with Tab and pressed with Space; shows a focus ring while focused.
class CardButton : public QAbstractButton
{
    Q_OBJECT
public:
    /// Takes ownership of `label` and lays it out to fill the button.
    explicit CardButton(QWidget *label, QWidget *parent = nullptr);

    QWidget *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QWidget *m_label;
    QWidget *m_overlay; ///< paints the pressed shade and the focus ring above the card
};

} // namespace tokavane
