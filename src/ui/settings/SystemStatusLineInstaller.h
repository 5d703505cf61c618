// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sources/ClaudeStatusLineSetup.h"
#include "ui/settings/StatusLineInstaller.h"

namespace tokavane
{

/// The status-line installer of Settings → Accounts over Claude Code's own settings.json (ClaudeStatusLineSetup).
class SystemStatusLineInstaller final : public StatusLineInstaller
{
public:
    explicit SystemStatusLineInstaller(StatusLineEnvironment environment = StatusLineEnvironment::fromProcess());

    Status status() const override;
    Outcome install() override;
    Outcome uninstall() override;

private:
    ClaudeStatusLineSetup m_setup;
};

} // namespace tokavane
