// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tokavane
{

/// Lets the user choose a folder without blocking: `open` returns at once and `done` is called
/// later on the main thread with the chosen folder, or nothing when the user cancelled.
class HomeFolderPicker
{
public:
    virtual ~HomeFolderPicker() = default;
    virtual void open(
        const QString &startFolder, const QString &message, std::function<void(std::optional<QString> folder)> done)
        = 0;
};

} // namespace tokavane
