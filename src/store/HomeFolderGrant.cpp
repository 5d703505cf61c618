// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/HomeFolderGrant.h"

#include <QDir>
#include <QFileInfo>

namespace tokavane::HomeFolderGrant
{

namespace
{

    bool isUsableFolder(const QString &path)
    {
        const QFileInfo info(path);
        return info.isDir() && info.isReadable() && info.isExecutable();
    }

} // namespace

std::optional<QByteArray> create(const QString &folder)
{
    if (folder.isEmpty() || folder.contains(QChar(u'\0')))
        return std::nullopt;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!isUsableFolder(absolute))
        return std::nullopt;
    return absolute.toUtf8();
}

std::optional<QString> resolve(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.contains('\0'))
        return std::nullopt;
    const QString path = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 do not survive the round trip: a damaged grant is no grant.
    if (path.toUtf8() != bytes || !QDir::isAbsolutePath(path))
        return std::nullopt;
    if (!isUsableFolder(path))
        return std::nullopt;
    return path;
}

} // namespace tokavane::HomeFolderGrant
