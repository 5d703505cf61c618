// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CaffeineController.h"

#include "platform/SystemKeepAwake.h"

#include <QPointer>

namespace tokavane
{

// Switches one KeepAwake inhibitor on and off. Turning on goes through begin(), whose callback
// settles the state; turning off through end() takes effect at once. The fields are updated before
// the signals go out, so a slot that queries the controller sees the new state.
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
    if (m_pending)
        return;
    if (m_enabled) {
        m_keepAwake->end();
        m_enabled = false;
        Q_EMIT isEnabledChanged(false);
        return;
    }
    // Set before begin(), since an answer can come from inside that call, as DesktopKeepAwake's
    // does when no bus is connected.
    m_pending = true;
    m_refused = false;
    Q_EMIT isPendingChanged(true);
    QPointer<CaffeineController> self(this);
    m_keepAwake->begin(tr(reason), [self](bool granted) {
        if (!self)
            return;
        self->m_pending = false;
        // When no mechanism grants the inhibitor the switch stays off rather than claiming a hold it does not have.
        if (granted)
            self->m_enabled = true;
        self->m_refused = !granted;
        Q_EMIT self->isPendingChanged(false);
        if (granted)
            Q_EMIT self->isEnabledChanged(true);
    });
}

} // namespace tokavane
