// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace tokavane::ShareTexts
{

/// What this machine writes into the shared folder, one item a line, in the order Settings lists them.
/// `projectNames`: whether the user ticked "Share project names".
QStringList sharedItems(bool projectNames);
/// The items above as one text, each line led by a bullet.
QString sharedList(bool projectNames);
/// Where it is written: below `folder`, or a folder still to be chosen when `folder` is empty.
QString where(const QString &folder);
/// How to stop sharing.
QString howToStop();

} // namespace tokavane::ShareTexts
