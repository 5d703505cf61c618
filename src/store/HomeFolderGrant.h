// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// The stored home-folder grant: the chosen folder's absolute path as UTF-8 bytes.
namespace tokavane::HomeFolderGrant
{

/// The message the folder picker shows, in English.
inline constexpr auto pickerMessage = QT_TRANSLATE_NOOP(
    "tokavane::HomeFolderGrant", "Choose your home folder to read Claude and Codex usage metadata.");

/// The bytes to store for a folder the user chose; nothing when `folder` does not name an existing,
/// readable directory (the grant would never resolve).
std::optional<QByteArray> create(const QString &folder);

/// The folder the stored bytes name, when it is an existing directory that can be read and entered;
/// nothing for empty, damaged (not UTF-8, relative) or stale grants. Safe from any thread.
std::optional<QString> resolve(const QByteArray &bytes);

} // namespace tokavane::HomeFolderGrant
