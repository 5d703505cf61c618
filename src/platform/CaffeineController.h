// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

#include <QObject>

#include <memory>

namespace tokavane
{

/// The keep-awake switch: while on it holds one suspend inhibitor; the screen may still blank.
/// Turning it on asks the system and waits for its answer without blocking: meanwhile the switch is pending.
/// Main thread only.
class CaffeineController : public QObject
{
    Q_OBJECT
public:
    /// The reason text the system records for the inhibitor, in English; the system is given it translated.
    static constexpr auto reason = QT_TRANSLATE_NOOP("tokavane::CaffeineController", "Tokavane Keep Computer Awake");

    /// Uses `keepAwake` to hold the inhibitor; the default is the desktop's own chain.
    explicit CaffeineController(std::unique_ptr<KeepAwake> keepAwake = {}, QObject *parent = nullptr);
    ~CaffeineController() override;

    bool isEnabled() const;
    /// Asked for the inhibitor, no answer yet.
    bool isPending() const { return m_pending; }
    /// The last request was answered and nothing granted the inhibitor; cleared by the next toggle().
    bool wasRefused() const { return m_refused; }
    /// Off: asks for the inhibitor (pending until the answer). On: releases it. Pending: does nothing.
    void toggle();

Q_SIGNALS:
    void isEnabledChanged(bool enabled);
    void isPendingChanged(bool pending);

private:
    std::unique_ptr<KeepAwake> m_keepAwake;
    bool m_enabled = false;
    bool m_pending = false;
    bool m_refused = false;
};

} // namespace tokavane
