// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/SettingsForm.h"

namespace tokavane
{

/// The About tab: the application's name and version and how usage data is handled.
class AboutSettingsView : public SettingsForm
{
    Q_OBJECT
public:
    /// Shows `version`; "0.1.0" when it is empty.
    explicit AboutSettingsView(const QString &version = compiledVersion(), QWidget *parent = nullptr);
    ~AboutSettingsView() override;

    /// The version the build compiled in.
    static QString compiledVersion();
};

} // namespace tokavane
