// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SystemStatusLineInstaller.h"

namespace tokavane
{

// Adapts ClaudeStatusLineSetup to the interface the settings page works with. The environment is
// moved into m_setup, and each call goes straight to it, translating its state or result into the
// interface's own types. Nothing is cached here, so status() asks m_setup again each time.
SystemStatusLineInstaller::SystemStatusLineInstaller(StatusLineEnvironment environment)
    : m_setup(std::move(environment))
{
}

StatusLineInstaller::Status SystemStatusLineInstaller::status() const
{
    switch (m_setup.state()) {
    case ClaudeStatusLineSetup::State::notInstalled:
        return { State::notInstalled, {} };
    case ClaudeStatusLineSetup::State::installedNoFigures:
        return { State::installedNoFigures, {} };
    // Leaves the switch for the return below it, so the function ends in a return whatever the
    // state.
    case ClaudeStatusLineSetup::State::installedWithFigures:
        break;
    }
    return { State::installed, {} };
}

StatusLineInstaller::Outcome SystemStatusLineInstaller::install()
{
    const ClaudeStatusLineSetup::Result result = m_setup.install();
    return { result.ok, result.message };
}

StatusLineInstaller::Outcome SystemStatusLineInstaller::uninstall()
{
    const ClaudeStatusLineSetup::Result result = m_setup.uninstall();
    return { result.ok, result.message };
}

} // namespace tokavane
