// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GlobalShortcut.h"

namespace tokavane
{

GlobalShortcut::GlobalShortcut(QObject *parent)
    : QObject(parent)
{
    // Every mechanism reports through registrationFinished, so the status is kept here once for all of them.
    connect(this, &GlobalShortcut::registrationFinished, this, [this](bool registered) {
        m_status = registered ? Status::registered : Status::unavailable;
        Q_EMIT statusChanged();
    });
}

} // namespace tokavane
