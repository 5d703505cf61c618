// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace tokavane::testing
{

/// A folder of small shell scripts that play the part of `codex app-server` in tests.
class FakeCodex
{
public:
    /// A successful rate-limit answer with both windows.
    static constexpr auto answer
        = R"({"id":2,"result":{"rateLimits":{"limitId":"codex","primary":{"usedPercent":42,"windowDurationMins":300,"resetsAt":1797614807},"secondary":{"usedPercent":5,"windowDurationMins":10080,"resetsAt":1798007607},"planType":"plus"}}})";
    /// What the real tool prints before the answer.
    static constexpr auto preamble
        = "printf '%s\\n' '{\"id\":0,\"result\":{\"userAgent\":\"fake\",\"platformFamily\":\"unix\"}}'\n"
          "printf '%s\\n' '{\"method\":\"configWarning\",\"params\":{},\"emittedAtMs\":1}'\n";
    /// Reads the three request lines, as the real tool does before it answers.
    static constexpr auto readRequest = "IFS= read -r l1; IFS= read -r l2; IFS= read -r l3\n";

    FakeCodex() { QDir().mkpath(m_dir.path()); }

    QString dir() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

    /// Writes an executable `/bin/sh` script; "$DIR" in `body` is the scripts' folder.
    std::string script(const QString &name, const std::string &body, bool executable = true) const
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("#!/bin/sh\nDIR='");
        f.write(m_dir.path().toUtf8());
        f.write("'\n");
        f.write(body.data(), qint64(body.size()));
        f.close();
        f.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path.toStdString();
    }

    /// A script that answers `line` after the preamble and then stays alive with its output open.
    std::string answering(const QString &name, const std::string &line) const
    {
        return script(name, std::string(readRequest) + preamble + "printf '%s\\n' '" + line + "'\nexec sleep 30\n");
    }

private:
    QTemporaryDir m_dir;
};

} // namespace tokavane::testing
