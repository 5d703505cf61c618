// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QLocalSocket;
class QTimer;

namespace tokavane
{

/// One output as the compositor describes it.
struct OutputArea {
    QString name;
    QRect geometry; ///< the whole output, in the compositor's global coordinates
    QRect workArea; ///< what panels leave to windows (the same as `geometry` when no panel reserves a strip)
    bool focused = false; ///< the output the pointer and the keyboard focus are on
    friend bool operator==(const OutputArea &, const OutputArea &) = default;
};

/// A Wayland compositor's placement of a window cannot be asked for through the protocol itself; sway (and i3-ipc
/// speaking compositors) take commands on the socket named by $SWAYSOCK. This asks it where the outputs and their
/// panels are and moves one of our own windows. Everything is asynchronous; an answer that never comes or makes no
/// sense simply leaves the window where the compositor put it. Main thread only.
class SwayIpc : public QObject
{
    Q_OBJECT
public:
    /// Talks to the compositor at `socketPath`.
    explicit SwayIpc(QString socketPath, QObject *parent = nullptr);
    ~SwayIpc() override;

    /// The socket of the running compositor: $SWAYSOCK on a Wayland session, else empty.
    static QString sessionSocket();

    /// Asks for the outputs; `answer` runs from the event loop with what the compositor said (empty when it could
    /// not be asked or answered nonsense), unless `context` is gone by then.
    void outputs(QObject *context, std::function<void(QList<OutputArea>)> answer);
    /// Floats the window of this process titled exactly `title`, without the compositor's border, with its top-left
    /// corner at `topLeft` (global coordinates). `done` runs with whether the compositor found and moved it.
    void moveWindow(const QString &title, QPoint topLeft, QObject *context, std::function<void(bool)> done);

    /// What GET_OUTPUTS and GET_WORKSPACES answered, put together: each active output with the work area of its
    /// visible workspace. Malformed entries are left out.
    static QList<OutputArea> parseOutputs(const QByteArray &outputsJson, const QByteArray &workspacesJson);
    /// The command that moveWindow() sends.
    static QByteArray moveCommand(qint64 pid, const QString &title, QPoint topLeft);

    /// How long the compositor may take to answer before the socket is given up.
    static constexpr int answerTimeoutMs = 2000;

private:
    /// A message sent and waiting for its answer; the compositor answers in order.
    struct Request {
        QPointer<QObject> context;
        std::function<void(std::optional<QByteArray>)> answer;
    };
    void send(quint32 type, const QByteArray &payload, QObject *context,
        std::function<void(std::optional<QByteArray>)> answer);
    void readReplies();
    /// Drops the connection; every request waiting gets no answer.
    void failAll();

    QString m_socketPath;
    QLocalSocket *m_socket = nullptr;
    QTimer *m_timeout;
    QByteArray m_buffer;
    std::deque<Request> m_pending;
};

} // namespace tokavane
