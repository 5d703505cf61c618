// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

#include <QObject>

#include <memory>

namespace tokavane
{

/// The keep-awake switch: while on it holds one suspend inhibitor; the screen may still blank.
/// Main thread only.
class CaffeineController : public QObject
{
    Q_OBJECT
public:
    /// The reason text the system records for the inhibitor.
    static constexpr auto reason = "Tokavane Keep Computer Awake";

    /// Uses `keepAwake` to hold the inhibitor; the default is the desktop's own chain.
    explicit CaffeineController(std::unique_ptr<KeepAwake> keepAwake = {}, QObject *parent = nullptr);
    ~CaffeineController() override;

    bool isEnabled() const;
    void toggle();

Q_SIGNALS:
    void isEnabledChanged(bool enabled);

private:
    std::unique_ptr<KeepAwake> m_keepAwake;
    bool m_enabled = false;
};

} // namespace tokavane
