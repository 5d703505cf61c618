// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SwayIpc.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

#include <cstring>
#include <memory>

namespace tokavane
{

namespace
{

    // i3-ipc framing: the magic string, then payload length and message type in the host's byte order.
    constexpr char magic[] = "i3-ipc";
    constexpr int magicSize = 6;
    constexpr int headerSize = magicSize + 8;
    constexpr quint32 runCommand = 0;
    constexpr quint32 getWorkspaces = 1;
    constexpr quint32 getOutputs = 3;
    // A compositor's answer is at most a few kilobytes; anything far larger is not one.
    constexpr quint32 largestAnswer = 16 * 1024 * 1024;

    std::optional<QRect> rectOf(const QJsonValue &value)
    {
        const QJsonObject rect = value.toObject();
        const QJsonValue x = rect.value(QLatin1String("x"));
        const QJsonValue y = rect.value(QLatin1String("y"));
        const QJsonValue width = rect.value(QLatin1String("width"));
        const QJsonValue height = rect.value(QLatin1String("height"));
        if (!x.isDouble() || !y.isDouble() || !width.isDouble() || !height.isDouble())
            return std::nullopt;
        const QRect result(x.toInt(), y.toInt(), width.toInt(), height.toInt());
        if (result.isEmpty())
            return std::nullopt;
        return result;
    }

    // A title in a criterion is a regular expression between double quotes. Anything but letters and digits stands
    // as "any character", so no title can end the quotes or the criteria early.
    QString exactTitle(const QString &title)
    {
        QString pattern;
        for (const QChar c : title)
            pattern += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('.');
        return QLatin1Char('^') + pattern + QLatin1Char('$');
    }

} // namespace

SwayIpc::SwayIpc(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_timeout(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    m_timeout->setInterval(answerTimeoutMs);
    connect(m_timeout, &QTimer::timeout, this, &SwayIpc::failAll);
}

SwayIpc::~SwayIpc() = default;

QString SwayIpc::sessionSocket()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    return qEnvironmentVariable("SWAYSOCK");
}

void SwayIpc::send(
    quint32 type, const QByteArray &payload, QObject *context, std::function<void(std::optional<QByteArray>)> answer)
{
    QByteArray message(magic, magicSize);
    const quint32 header[2] = { quint32(payload.size()), type };
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message.append(payload);
    m_pending.push_back(Request{ context, std::move(answer) });
    if (!m_timeout->isActive())
        m_timeout->start();
    if (!m_socket) {
        m_socket = new QLocalSocket(this);
        connect(m_socket, &QLocalSocket::readyRead, this, &SwayIpc::readReplies);
        connect(m_socket, &QLocalSocket::errorOccurred, this, &SwayIpc::failAll);
        connect(m_socket, &QLocalSocket::disconnected, this, &SwayIpc::failAll);
        // Connecting to a local socket does not block; what is written before it is connected goes out after. A
        // socket that is not there fails at once, and failAll() has answered by then.
        m_socket->connectToServer(m_socketPath);
    }
    if (m_socket)
        m_socket->write(message);
}

void SwayIpc::readReplies()
{
    if (!m_socket)
        return;
    m_buffer.append(m_socket->readAll());
    while (m_buffer.size() >= headerSize) {
        if (std::memcmp(m_buffer.constData(), magic, magicSize) != 0) {
            failAll();
            return;
        }
        quint32 header[2];
        std::memcpy(header, m_buffer.constData() + magicSize, sizeof header);
        if (header[0] > largestAnswer) {
            failAll();
            return;
        }
        if (m_buffer.size() < headerSize + qsizetype(header[0]))
            return;
        const QByteArray payload = m_buffer.mid(headerSize, header[0]);
        m_buffer.remove(0, headerSize + header[0]);
        // Events (type with the high bit set) are only sent to subscribers, which we never are.
        if ((header[1] & 0x80000000u) != 0 || m_pending.empty())
            continue;
        Request request = std::move(m_pending.front());
        m_pending.pop_front();
        if (m_pending.empty())
            m_timeout->stop();
        else
            m_timeout->start();
        if (request.context)
            request.answer(payload);
    }
}

void SwayIpc::failAll()
{
    if (!m_pending.empty())
        qCDebug(lcPlatform) << "sway: no answer on" << m_socketPath << (m_socket ? m_socket->errorString() : QString());
    m_timeout->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_buffer.clear();
    // Answered from the event loop: this may run inside a call of ours, whose caller expects the answer later.
    for (Request &request : m_pending) {
        if (!request.context)
            continue;
        QMetaObject::invokeMethod(
            request.context, [answer = std::move(request.answer)] { answer(std::nullopt); }, Qt::QueuedConnection);
    }
    m_pending.clear();
}

void SwayIpc::outputs(QObject *context, std::function<void(QList<OutputArea>)> answer)
{
    auto outputsJson = std::make_shared<std::optional<QByteArray>>();
    send(getOutputs, {}, context, [outputsJson](std::optional<QByteArray> reply) { *outputsJson = std::move(reply); });
    send(getWorkspaces, {}, context, [outputsJson, answer](std::optional<QByteArray> reply) {
        if (!*outputsJson || !reply) {
            answer({});
            return;
        }
        answer(parseOutputs(**outputsJson, *reply));
    });
}

void SwayIpc::moveWindow(const QString &title, QPoint topLeft, QObject *context, std::function<void(bool)> done)
{
    send(runCommand, moveCommand(QCoreApplication::applicationPid(), title, topLeft), context,
        [done](std::optional<QByteArray> reply) {
            // One result per command of the list; all must have succeeded.
            const QJsonArray results = reply ? QJsonDocument::fromJson(*reply).array() : QJsonArray();
            bool moved = !results.isEmpty();
            for (const QJsonValue &result : results)
                moved = moved && result.toObject().value(QLatin1String("success")).toBool();
            done(moved);
        });
}

QByteArray SwayIpc::moveCommand(qint64 pid, const QString &title, QPoint topLeft)
{
    const QString criteria = QStringLiteral("[pid=%1 title=\"%2\"]").arg(pid).arg(exactTitle(title));
    return QStringLiteral("%1 floating enable, border none, move absolute position %2 px %3 px")
        .arg(criteria)
        .arg(topLeft.x())
        .arg(topLeft.y())
        .toUtf8();
}

QList<OutputArea> SwayIpc::parseOutputs(const QByteArray &outputsJson, const QByteArray &workspacesJson)
{
    QHash<QString, QRect> workAreas;
    const QJsonArray workspaces = QJsonDocument::fromJson(workspacesJson).array();
    for (const QJsonValue &value : workspaces) {
        const QJsonObject workspace = value.toObject();
        const std::optional<QRect> rect = rectOf(workspace.value(QLatin1String("rect")));
        const QString output = workspace.value(QLatin1String("output")).toString();
        if (rect && !output.isEmpty() && workspace.value(QLatin1String("visible")).toBool())
            workAreas.insert(output, *rect);
    }
    QList<OutputArea> areas;
    const QJsonArray outputs = QJsonDocument::fromJson(outputsJson).array();
    for (const QJsonValue &value : outputs) {
        const QJsonObject output = value.toObject();
        const QString name = output.value(QLatin1String("name")).toString();
        const std::optional<QRect> geometry = rectOf(output.value(QLatin1String("rect")));
        if (name.isEmpty() || !geometry || !output.value(QLatin1String("active")).toBool(true))
            continue;
        // A work area that is not inside its output is not one.
        QRect workArea = workAreas.value(name, *geometry);
        if (!geometry->contains(workArea))
            workArea = *geometry;
        areas << OutputArea{ name, *geometry, workArea, output.value(QLatin1String("focused")).toBool() };
    }
    return areas;
}

} // namespace tokavane
