// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tokavane {

class CaffeineController;
class UsageStore;

/// The root view of the popover: header, tab picker and the four tabs. Built once and kept,
/// so the selected tab survives closing and reopening.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    PopoverView(UsageStore *store, CaffeineController *caffeine, QWidget *parent = nullptr);
    ~PopoverView() override;

Q_SIGNALS:
    /// The header's settings button was pressed; the application shows the settings window.
    void settingsRequested();

private:
    UsageStore *m_store;
    CaffeineController *m_caffeine;
};

} // namespace tokavane
