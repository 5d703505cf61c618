// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tokavane {

class UsageStore;

/// The Dashboard tab of the popover; reads the store and redraws when it publishes.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardView(UsageStore *store, QWidget *parent = nullptr);
    ~DashboardView() override;

private:
    UsageStore *m_store;
};

} // namespace tokavane
