// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SwayIpc.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace tokavane;

namespace
{

/// A compositor on a local socket that answers each i3-ipc message with what `reply` makes of its type and payload,
/// byte for byte (so a test can answer nonsense), or not at all when that is empty.
class FakeCompositor
{
public:
    // Server and client code share the test's thread, so nothing is accepted or answered until the
    // event loop runs, as in spinUntil().
    explicit FakeCompositor(std::function<QByteArray(quint32 type, const QByteArray &payload)> reply)
        : m_reply(std::move(reply))
    {
        m_path = m_dir.filePath(QStringLiteral("sway-ipc.sock"));
        m_server.listen(m_path);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            QLocalSocket *client = m_server.nextPendingConnection();
            QObject::connect(client, &QLocalSocket::readyRead, [this, client] { serve(client); });
        });
    }

    QString path() const { return m_path; }
    QList<QByteArray> commands() const { return m_commands; }

    // Builds one message: the 6 bytes of magic, then payload length and type as 32-bit numbers in
    // the machine's own byte order, then the payload. An empty payload gives 14 bytes.
    static QByteArray frame(quint32 type, const QByteArray &payload)
    {
        QByteArray message("i3-ipc");
        const quint32 header[2] = { quint32(payload.size()), type };
        message.append(reinterpret_cast<const char *>(header), sizeof header);
        return message + payload;
    }

private:
    void serve(QLocalSocket *client)
    {
        m_buffer += client->readAll();
        // One read may bring several messages or a part of one. The loop handles the complete ones
        // and leaves the rest in the buffer for the next readyRead.
        while (m_buffer.size() >= 14) {
            quint32 header[2];
            // Copied rather than cast, because offset 6 is not aligned for a quint32.
            std::memcpy(header, m_buffer.constData() + 6, sizeof header);
            if (m_buffer.size() < 14 + qsizetype(header[0]))
                return;
            const QByteArray payload = m_buffer.mid(14, header[0]);
            m_buffer.remove(0, 14 + header[0]);
            // Type 0 is a command to run; queries for outputs or workspaces are not recorded, so
            // commands() holds only what would change something.
            if (header[1] == 0)
                m_commands << payload;
            client->write(m_reply(header[1], payload));
        }
    }

    // Declared before the server and so destroyed after it: the directory stays until the socket
    // in it is closed.
    QTemporaryDir m_dir;
    QString m_path;
    QLocalServer m_server;
    QByteArray m_buffer;
    QList<QByteArray> m_commands;
    std::function<QByteArray(quint32, const QByteArray &)> m_reply;
};

const QByteArray outputsJson = R"([
    {"name":"DP-1","active":true,"focused":false,"rect":{"x":0,"y":0,"width":1920,"height":1080}},
    {"name":"HDMI-A-1","active":true,"focused":true,"rect":{"x":1920,"y":0,"width":2560,"height":1440}},
    {"name":"DP-2","active":false,"rect":{"x":0,"y":0,"width":0,"height":0}}
])";
// Workspace 1 starts 34 pixels down and is 34 shorter than its output, as under a top panel (34 +
// 1046 = 1080). Workspace 3 leaves 40 at the bottom of 1440.
const QByteArray workspacesJson = R"([
    {"name":"1","visible":true,"output":"DP-1","rect":{"x":0,"y":34,"width":1920,"height":1046}},
    {"name":"2","visible":false,"output":"HDMI-A-1","rect":{"x":1920,"y":0,"width":2560,"height":1440}},
    {"name":"3","visible":true,"output":"HDMI-A-1","rect":{"x":1920,"y":0,"width":2560,"height":1400}}
])";

template <typename Done>
bool spinUntil(Done done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop, so a condition met in the last round counts even if the
    // deadline has passed by then.
    return done();
}

} // namespace

TEST(SwayIpc, readsEachOutputWithTheWorkAreaItsPanelsLeave)
{
    const QList<OutputArea> areas = SwayIpc::parseOutputs(outputsJson, workspacesJson);
    // DP-2, inactive and with an empty rectangle, has no entry.
    const QList<OutputArea> expected{
        { QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 34, 1920, 1046), false },
        // The visible workspace's area, not that of a hidden one on the same output.
        { QStringLiteral("HDMI-A-1"), QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1400), true },
    };
    EXPECT_EQ(areas, expected);

    struct Case {
        const char *name;
        QByteArray outputs;
        QByteArray workspaces;
        QList<OutputArea> expected;
    };
    // The fallback result: the work area equals the output. Its JSON below has no "focused" key,
    // which reads as false.
    const OutputArea whole{ QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), false };
    const Case cases[] = {
        { "not JSON", "{nonsense", workspacesJson, {} },
        { "an output without a size is left out", R"([{"name":"DP-1","active":true,"rect":{"x":0,"y":0}}])", "[]", {} },
        { "no workspace: the whole output",
            R"([{"name":"DP-1","active":true,"rect":{"x":0,"y":0,"width":1920,)"
            R"("height":1080}}])",
            "[]", { whole } },
        { "a work area outside its output is ignored",
            R"([{"name":"DP-1","active":true,"rect":{"x":0,"y":0,"width":1920,"height":1080}}])",
            R"([{"visible":true,"output":"DP-1","rect":{"x":5000,"y":0,"width":10,"height":10}}])", { whole } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SwayIpc::parseOutputs(c.outputs, c.workspaces), c.expected);
    }
}

TEST(SwayIpc, movesOnlyOurWindowOfThatExactTitle)
{
    // The title is anchored at both ends, so a window whose title merely contains the word does
    // not match. The commas keep all three commands on the same criteria, where a semicolon would
    // drop them.
    EXPECT_EQ(SwayIpc::moveCommand(4242, QStringLiteral("Tokavane"), QPoint(1492, 42)),
        QByteArray(
            R"([pid=4242 title="^Tokavane$"] floating enable, border none, move absolute position 1492 px 42 px)"));
    // A title with quotes or pattern characters cannot widen the criteria or end them early.
    EXPECT_EQ(SwayIpc::moveCommand(7, QStringLiteral("a\"] kill; [b.*"), QPoint(-5, 0)),
        QByteArray(
            R"([pid=7 title="^a...kill...b..$"] floating enable, border none, move absolute position -5 px 0 px)"));
}

TEST(SwayIpc, asksTheCompositorOverItsSocketAndSurvivesOneThatAnswersNonsense)
{
    // The work areas need two queries, type 3 for outputs and type 1 for workspaces. A command
    // gets one result for each of its three comma separated parts.
    FakeCompositor sway([](quint32 type, const QByteArray &) {
        switch (type) {
        case 3:
            return FakeCompositor::frame(3, outputsJson);
        case 1:
            return FakeCompositor::frame(1, workspacesJson);
        default:
            return FakeCompositor::frame(0, R"([{"success":true},{"success":true},{"success":true}])");
        }
    });
    SwayIpc ipc(sway.path());
    QObject context;
    std::optional<QList<OutputArea>> areas;
    ipc.outputs(&context, [&](QList<OutputArea> answer) { areas = answer; });
    std::optional<bool> moved;
    ipc.moveWindow(QStringLiteral("Tokavane"), QPoint(10, 20), &context, [&](bool ok) { moved = ok; });
    // Tests whether both optionals are filled, not what they hold: a `moved` of false would end
    // the wait too and fail at the check below.
    ASSERT_TRUE(spinUntil([&] { return areas && moved; }));
    EXPECT_EQ(areas->size(), 2);
    EXPECT_TRUE(*moved);
    ASSERT_EQ(sway.commands().size(), 1);
    EXPECT_TRUE(sway.commands().constFirst().endsWith("move absolute position 10 px 20 px"));

    // A compositor that did not find the window says so; one that answers garbage, or nothing, gives no answer
    // rather than a wrong one.
    struct Case {
        const char *name;
        QByteArray reply;
    };
    // The wrong magic is followed by 8 zero bytes, making a full header of 14. The absurd length
    // overwrites bytes 6 to 9, the length field, with 4294967295, a payload that never arrives.
    const Case cases[] = {
        { "no matching window", FakeCompositor::frame(0, R"([{"success":false,"error":"No matching node."}])") },
        { "not the i3-ipc magic", QByteArray("xx-ipc") + QByteArray(8, '\0') },
        { "an absurd length", FakeCompositor::frame(0, {}).replace(6, 4, "\xff\xff\xff\xff") },
        { "silence", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every request gets the same bytes whatever its type, so outputs() also has to cope with
        // a reply meant for a command.
        FakeCompositor odd([&](quint32, const QByteArray &) { return c.reply; });
        SwayIpc oddIpc(odd.path());
        std::optional<QList<OutputArea>> none;
        std::optional<bool> notMoved;
        oddIpc.outputs(&context, [&](QList<OutputArea> answer) { none = answer; });
        oddIpc.moveWindow(QStringLiteral("Tokavane"), QPoint(), &context, [&](bool ok) { notMoved = ok; });
        // Silence ends only through the client's own time limit, so the wait must be longer than
        // that.
        ASSERT_TRUE(spinUntil([&] { return none && notMoved; }, SwayIpc::answerTimeoutMs + 5000));
        // Failure still calls back, with an empty list or false, so a caller is not left waiting.
        EXPECT_TRUE(none->isEmpty());
        EXPECT_FALSE(*notMoved);
    }
}

TEST(SwayIpc, aCompositorThatIsNotThereAnswersNothingAndAGoneContextIsNotCalled)
{
    QTemporaryDir dir;
    SwayIpc ipc(dir.filePath(QStringLiteral("no-such-socket")));
    std::optional<QList<OutputArea>> areas;
    QObject context;
    ipc.outputs(&context, [&](QList<OutputArea> answer) { areas = answer; });
    // Lives outside the block below, so that a late callback would still write to a valid variable
    // and be noticed.
    bool called = false;
    {
        // Destroyed at the end of the block, before the event loop has run, so the request
        // outlives its context.
        QObject gone;
        ipc.moveWindow(QStringLiteral("Tokavane"), QPoint(), &gone, [&](bool) { called = true; });
    }
    ASSERT_TRUE(spinUntil([&] { return areas.has_value(); }));
    EXPECT_TRUE(areas->isEmpty());
    // One more round gives a late reply to the move its chance to arrive, as the wait above ends
    // with the answer to outputs().
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
