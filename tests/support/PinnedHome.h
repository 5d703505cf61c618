// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tokavane::test
{

/// Points HOME and the XDG user folders at a fresh temporary folder for the life of the object, so that nothing a
/// test starts (the app, the settings views, the login item) reads or writes the real ones. Make it in main()
/// before the application object.
class PinnedHome
{
public:
    PinnedHome()
    {
        const QString root = m_dir.path();
        const QString home = root + QLatin1String("/home");
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" }) {
            const QString folder = root + u'/' + QLatin1String(name).toString().toLower();
            QDir().mkpath(folder);
            qputenv(name, QFile::encodeName(folder));
        }
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace tokavane::test
