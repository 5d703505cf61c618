// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CaffeineController.h"

#include "platform/SystemKeepAwake.h"

namespace tokavane
{

CaffeineController::CaffeineController(std::unique_ptr<KeepAwake> keepAwake, QObject *parent)
    : QObject(parent)
    , m_keepAwake(keepAwake ? std::move(keepAwake) : createSystemKeepAwake())
{
}

CaffeineController::~CaffeineController() = default;

bool CaffeineController::isEnabled() const
{
    return m_enabled;
}

void CaffeineController::toggle()
{
    if (m_enabled) {
        m_keepAwake->end();
        m_enabled = false;
        Q_EMIT isEnabledChanged(false);
        return;
    }
    // When no mechanism grants the inhibitor the switch stays off rather than claiming a hold it does not have.
    if (!m_keepAwake->begin(QString::fromUtf8(reason)))
        return;
    m_enabled = true;
    Q_EMIT isEnabledChanged(true);
}

} // namespace tokavane
