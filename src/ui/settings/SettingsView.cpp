// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tokavane {

SettingsView::SettingsView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("settingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Tokavane Settings"), this));
}

SettingsView::~SettingsView() = default;

} // namespace tokavane
