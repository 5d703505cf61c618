// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tokavane
{

class SurfaceCard;
class UsageStore;

/// The Services tab: one row per tracked service with its health, the connected count, a sync button, the home-folder
/// button while access is missing, while usage is shared through a folder what of it was skipped and why, the
/// announced services and the privacy note. It calls only refresh() and requestHomeAccess() and never waits for them.
class ServicesView : public QWidget
{
    Q_OBJECT
public:
    explicit ServicesView(UsageStore *store, QWidget *parent = nullptr);
    ~ServicesView() override;

private:
    void redrawStates();
    void redrawRefreshing();
    void redrawHomeAccess();
    void redrawShared();

    UsageStore *m_store;
    QLabel *m_countLine = nullptr;
    QPushButton *m_syncButton = nullptr;
    QVBoxLayout *m_providerRows = nullptr;
    QPushButton *m_homeAccessButton = nullptr;
    SurfaceCard *m_shareCard = nullptr;
    QVBoxLayout *m_shareLines = nullptr;
};

} // namespace tokavane
