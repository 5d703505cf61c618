// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Autostart_xdg.h"

#include "platform/ApplicationId.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace tokavane
{

namespace
{

    // The general escapes of a string value: a backslash, and a leading space that readers would trim.
    QString escapeStringValue(const QString &value)
    {
        QString out;
        out.reserve(value.size() + 8);
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == u'\\')
                out += QLatin1String("\\\\");
            else if (c == u' ' && i == 0)
                out += QLatin1String("\\s");
            else
                out += c;
        }
        return out;
    }

    bool hasControlCharacters(const QString &s)
    {
        for (QChar c : s) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return true;
        }
        return false;
    }

} // namespace

XdgAutostart::XdgAutostart(QString autostartDirectory, QString executable)
    : m_directory(std::move(autostartDirectory))
    , m_executable(std::move(executable))
{
    if (m_directory.isEmpty())
        m_directory
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart");
    if (m_executable.isEmpty() && QCoreApplication::instance())
        m_executable = QCoreApplication::applicationFilePath();
}

QString XdgAutostart::entryPath() const
{
    return m_directory + u'/' + QLatin1String(applicationId) + QLatin1String(".desktop");
}

QString XdgAutostart::quotedExecArgument(const QString &program)
{
    // Inside double quotes the characters " ` $ \ must be backslash-escaped, and % starts a field code
    // unless doubled. The string-value escape of the backslash applies on top of that.
    QString quoted = QStringLiteral("\"");
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    QString out;
    out.reserve(quoted.size() + 4);
    for (QChar c : quoted) {
        if (c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

QString XdgAutostart::entryText(const QString &executable)
{
    if (!QDir::isAbsolutePath(executable) || hasControlCharacters(executable))
        return {};
    const QString id = QLatin1String(applicationId);
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Name=Tokavane\n");
    text += QLatin1String("Comment=AI coding-assistant usage in the system tray\n");
    text += QLatin1String("Exec=") + quotedExecArgument(executable) + u'\n';
    text += QLatin1String("TryExec=") + escapeStringValue(executable) + u'\n';
    text += QLatin1String("Icon=") + id + u'\n';
    text += QLatin1String("Terminal=false\n");
    text += QLatin1String("X-GNOME-Autostart-enabled=true\n");
    return text;
}

bool XdgAutostart::isEnabled() const
{
    QFile file(entryPath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    bool inMainGroup = false;
    // An entry without a command starts nothing, whatever else it says (a write cut short leaves such a file).
    bool hasExec = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
        if (key == "Exec" && !value.isEmpty())
            hasExec = true;
    }
    return hasExec;
}

bool XdgAutostart::registerItem()
{
    const QString text = entryText(m_executable);
    if (text.isEmpty() || !QDir().mkpath(m_directory))
        return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    // QSaveFile buffers the text and (in Qt 6.4) renames over the entry even when flushing that buffer failed,
    // leaving an empty entry on a full disk. Push it out and onto the disk here, and give up on any error.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool XdgAutostart::unregisterItem()
{
    const QString path = entryPath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace tokavane
