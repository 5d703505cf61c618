// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tokavane {

class UsageStore;

/// The Services tab of the popover; reads the store and redraws when it publishes.
class ServicesView : public QWidget {
    Q_OBJECT
public:
    explicit ServicesView(UsageStore *store, QWidget *parent = nullptr);
    ~ServicesView() override;

private:
    UsageStore *m_store;
};

} // namespace tokavane
