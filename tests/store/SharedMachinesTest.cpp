// SPDX-License-Identifier: GPL-3.0-or-later
// Several homes on this machine, each with its own store, sharing usage through folders that the test keeps in step
// by copying files at chosen moments, as a sync engine would (half-copied files and conflict copies included).
#include "store/UsageStore.h"

#include "core/SharedUsage.h"
#include "store/Preferences.h"
#include "support/FakeQuotaSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace tokavane;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace
{

const Instant now = Instant(sys_days(2027y / January / 5) + 12h);

void appendFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(content);
}

/// One Claude message as Claude Code logs it.
struct Message {
    const char *id;
    const char *at; ///< ISO time
    int input;
    int output;
    std::int64_t tokens() const { return input + output; }
};

QByteArray claudeLine(const Message &m)
{
    return QStringLiteral(R"({"type":"assistant","timestamp":"%1","sessionId":"s","cwd":"/home/u/secret-project",)"
                          R"("requestId":"req-%2","message":{"id":"%2","model":"claude-x","usage":{"input_tokens":%3,)"
                          R"("output_tokens":%4}}})")
               .arg(QLatin1String(m.at), QLatin1String(m.id))
               .arg(m.input)
               .arg(m.output)
               .toUtf8()
        + '\n';
}

/// A Codex rollout with one model response of `input` tokens in, 10 out.
QByteArray codexRollout(const char *rollout, const char *response, int input)
{
    const QString usage = QStringLiteral(R"({"input_tokens":%1,"cached_input_tokens":0,"output_tokens":10,)"
                                         R"("total_tokens":%2})")
                              .arg(input)
                              .arg(input + 10);
    return QStringLiteral(R"({"timestamp":"2027-01-05T09:00:00.000Z","type":"session_meta","payload":{"id":"%1",)"
                          R"("cwd":"/home/u/w"}})"
                          "\n"
                          R"({"timestamp":"2027-01-05T09:00:01.000Z","type":"token_usage_record","payload":{)"
                          R"("response_id":"%2"}})"
                          "\n"
                          R"({"timestamp":"2027-01-05T09:00:01.000Z","type":"event_msg","payload":{"type":)"
                          R"("token_count","info":{"total_token_usage":%3,"last_token_usage":%3}}})"
                          "\n")
        .arg(QLatin1String(rollout), QLatin1String(response), usage)
        .toUtf8();
}

/// One home with its own preferences, index, store and copy of the shared folder.
class Machine
{
public:
    Machine(const QString &base, const QString &name)
        : home(base + QLatin1Char('/') + name + QStringLiteral("/home"))
        , folder(base + QLatin1Char('/') + name + QStringLiteral("/shared"))
        , m_base(base + QLatin1Char('/') + name)
    {
        QDir().mkpath(home);
        QDir().mkpath(folder);
        preferences = std::make_shared<Preferences>(m_base + QStringLiteral("/prefs.conf"));
        preferences->setHomeFolder(home.toUtf8());
        preferences->setShareMachineName(name);
        preferences->setRankingPrivate(false);
        preferences->setSharePersonName(QStringLiteral("Ada"));
        UsageStore::Dependencies deps;
        deps.preferences = preferences;
        deps.quotaSource = std::make_shared<FakeQuotaSource>();
        deps.clock = [] { return now; };
        deps.calendar = [] { return Calendar::utc(); };
        deps.claudeLimitsFile = fs::path();
        deps.historyIndexFile = QString(m_base + QStringLiteral("/cache/usage-index")).toStdString();
        deps.logEnvironment = LogEnvironment{};
        deps.shareWriteInterval = milliseconds(0);
        store = std::make_unique<UsageStore>(std::move(deps));
    }

    void claude(const QString &file, std::initializer_list<Message> messages)
    {
        QByteArray lines;
        for (const Message &m : messages)
            lines += claudeLine(m);
        appendFile(home + QStringLiteral("/.claude/projects/p/") + file, lines);
    }

    void shareOn() { ASSERT_TRUE(preferences->setShareFolder(folder)); }
    std::string id() const { return preferences->shareMachineId().toStdString(); }
    fs::path ownFolder() const { return ShareFolder::machineFolder(folder.toStdString(), id()); }

    /// Reads the logs (a first build of the index, then a read through it) and the shared folder, and waits for all.
    void refresh()
    {
        store->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->isIdle() && !store->isReadingShared(); }, 20000));
    }
    void readShared()
    {
        store->refreshShared();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->isIdle() && !store->isReadingShared(); }, 20000));
    }

    const ProviderState &state(Provider p) const { return store->states()[std::size_t(p)]; }
    std::int64_t allTokens(Provider p) const
    {
        const auto &all = state(p).allMachines;
        return all ? totalUsage(*all, Instant(sys_days(2000y / 1 / 1)), now + days(1)).tokens : -1;
    }
    std::int64_t ownTokens(Provider p) const
    {
        const auto &own = state(p).aggregates;
        return own ? totalUsage(*own, Instant(sys_days(2000y / 1 / 1)), now + days(1)).tokens : -1;
    }
    std::optional<SharedMachine> machine(const std::string &id) const
    {
        for (const SharedMachine &m : store->sharedMachines()) {
            if (m.id.toStdString() == id)
                return m;
        }
        return std::nullopt;
    }

    QString home;
    QString folder;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<UsageStore> store;

private:
    QString m_base;
};

std::string readAll(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path &file, const std::string &bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/// What a sync engine does: `from`'s own files, as they are now, into `to`'s copy of the folder.
void sync(const Machine &from, const Machine &to)
{
    const fs::path target = ShareFolder::machineFolder(to.folder.toStdString(), from.id());
    fs::create_directories(target);
    for (const fs::directory_entry &e : fs::directory_iterator(from.ownFolder()))
        fs::copy_file(e.path(), target / e.path().filename(), fs::copy_options::overwrite_existing);
}

std::optional<SharedMonth> monthIn(const fs::path &folder, const char *month)
{
    SharedUsageFile::Failure failure{};
    return SharedUsageFile::decodeMonth(readAll(folder / SharedUsageFile::monthFileName(month)), failure);
}

const Message a1{ "a1", "2027-01-05T10:00:00.000Z", 1000, 100 };
const Message a2{ "a2", "2026-12-20T08:00:00.000Z", 500, 50 };
const Message b1{ "b1", "2027-01-04T22:00:00.000Z", 300, 30 };
const Message c1{ "c1", "2027-01-05T11:40:00.000Z", 70, 7 };

} // namespace

class SharedMachines : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString base() const { return m_dir.path(); }
    QTemporaryDir m_dir;
};

TEST_F(SharedMachines, WithSharingOffNothingIsWrittenOrJoined)
{
    Machine a(base(), QStringLiteral("a"));
    a.claude(QStringLiteral("s.jsonl"), { a1 });
    a.refresh();
    EXPECT_TRUE(a.store->sharedMachines().empty());
    EXPECT_FALSE(a.store->shareProblem());
    EXPECT_FALSE(a.state(Provider::claude).allMachines);
    EXPECT_TRUE(fs::is_empty(a.folder.toStdString()));
    EXPECT_TRUE(a.preferences->shareMachineId().isEmpty());
}

// Three homes: A; B, which also reads A's logs through an added folder; C, with a copy of A's ~/.claude (synced
// logs) besides its own. Every machine's "All machines" holds each message once, and B shares only its own home's.
TEST_F(SharedMachines, ThreeHomesCountEachRecordOnce)
{
    Machine a(base(), QStringLiteral("a"));
    Machine b(base(), QStringLiteral("b"));
    Machine c(base(), QStringLiteral("c"));
    a.claude(QStringLiteral("s.jsonl"), { a1, a2 });
    appendFile(
        a.home + QStringLiteral("/.codex/sessions/2027/01/05/rollout-a.jsonl"), codexRollout("ra", "resp-a", 90));
    b.claude(QStringLiteral("s.jsonl"), { b1 });
    b.preferences->setLogFolders(Provider::claude, { a.home + QStringLiteral("/.claude/projects") });
    c.claude(QStringLiteral("copy-of-a.jsonl"), { a1, a2 });
    c.claude(QStringLiteral("s.jsonl"), { c1 });
    for (Machine *m : { &a, &b, &c }) {
        m->shareOn();
        m->refresh();
    }
    for (Machine *from : { &a, &b, &c }) {
        for (Machine *to : { &a, &b, &c }) {
            if (from != to)
                sync(*from, *to);
        }
    }
    for (Machine *m : { &a, &b, &c })
        m->readShared();

    const std::int64_t claudeAll = a1.tokens() + a2.tokens() + b1.tokens() + c1.tokens();
    const std::int64_t codexAll = 90 + 10;
    for (Machine *m : { &a, &b, &c }) {
        SCOPED_TRACE(m->home.toStdString());
        EXPECT_FALSE(m->store->shareProblem());
        EXPECT_EQ(m->allTokens(Provider::claude), claudeAll);
        EXPECT_EQ(m->allTokens(Provider::codex), codexAll);
        ASSERT_EQ(m->store->sharedMachines().size(), 3u);
        EXPECT_TRUE(m->store->sharedMachines().front().isThisMachine);
        // The machines' figures add up to all machines'.
        std::int64_t sum = 0;
        for (const SharedMachine &s : m->store->sharedMachines()) {
            EXPECT_FALSE(s.skipped) << s.skipped->toStdString();
            sum += s.tokens30Days[0];
        }
        EXPECT_EQ(sum, claudeAll);
    }
    // A pass that finds nothing new changes nothing a view would redraw for.
    const auto held = a.state(Provider::claude).allMachines;
    QSignalSpy listed(a.store.get(), &UsageStore::sharedMachinesChanged);
    a.readShared();
    EXPECT_EQ(a.state(Provider::claude).allMachines, held);
    EXPECT_EQ(listed.count(), 0);
    // Own figures stay this machine's own.
    EXPECT_EQ(a.ownTokens(Provider::claude), a1.tokens() + a2.tokens());
    EXPECT_EQ(b.ownTokens(Provider::claude), a1.tokens() + a2.tokens() + b1.tokens());
    // Per machine as A sees it: B adds its own message, C only its own (its copy of A's logs counts as A's).
    EXPECT_EQ(a.machine(b.id())->tokens30Days[0], b1.tokens());
    EXPECT_EQ(a.machine(c.id())->tokens30Days[0], c1.tokens());
    EXPECT_EQ(a.machine(b.id())->machineName, QStringLiteral("b"));
    EXPECT_EQ(a.machine(b.id())->personName, QStringLiteral("Ada"));
    EXPECT_EQ(a.machine(a.id())->tokens30Days[1], codexAll);

    // B's files hold its own home's message only, a month to a file, and no project or path.
    const std::optional<SharedMonth> january = monthIn(b.ownFolder(), "2027-01");
    ASSERT_TRUE(january);
    ASSERT_EQ(january->providers[0].records.size(), 1u);
    EXPECT_EQ(january->providers[0].records[0].totalTokens, b1.tokens());
    EXPECT_TRUE(january->providers[0].projects.empty());
    EXPECT_FALSE(fs::exists(b.ownFolder() / SharedUsageFile::monthFileName("2026-12")));
    const std::optional<SharedMonth> december = monthIn(a.ownFolder(), "2026-12");
    ASSERT_TRUE(december);
    EXPECT_EQ(december->providers[0].records.size(), 1u);
}

// Copies cut short, conflict copies, a newer version, a folder that goes away: none breaks or doubles a figure.
TEST_F(SharedMachines, WhatSyncEnginesDoToFilesCostsNothing)
{
    Machine a(base(), QStringLiteral("a"));
    Machine b(base(), QStringLiteral("b"));
    a.claude(QStringLiteral("s.jsonl"), { a1, a2 });
    b.claude(QStringLiteral("s.jsonl"), { b1 });
    a.shareOn();
    b.shareOn();
    a.refresh();
    b.refresh();
    const fs::path atB = ShareFolder::machineFolder(b.folder.toStdString(), a.id());
    const std::string january = SharedUsageFile::monthFileName("2027-01");
    const std::string december = SharedUsageFile::monthFileName("2026-12");
    const std::string januaryBefore = readAll(a.ownFolder() / january);

    // Half copied: that month is left out and said so; the rest counts.
    sync(a, b);
    writeAll(atB / january, januaryBefore.substr(0, januaryBefore.size() / 2));
    b.readShared();
    EXPECT_EQ(b.allTokens(Provider::claude), b1.tokens() + a2.tokens());
    ASSERT_TRUE(b.machine(a.id()) && b.machine(a.id())->skipped);
    EXPECT_NE(b.machine(a.id())->skipped->indexOf(QString::fromStdString(january)), -1);

    // Copied whole: all of it.
    sync(a, b);
    b.readShared();
    EXPECT_EQ(b.allTokens(Provider::claude), b1.tokens() + a2.tokens() + a1.tokens());
    EXPECT_FALSE(b.machine(a.id())->skipped);

    // A new message at A, its month caught half-written: the last good reading stands.
    const Message a3{ "a3", "2027-01-05T11:00:00.000Z", 20, 2 };
    a.claude(QStringLiteral("s.jsonl"), { a3 });
    a.refresh();
    const std::string januaryAfter = readAll(a.ownFolder() / january);
    ASSERT_NE(januaryAfter, januaryBefore);
    writeAll(atB / january, januaryAfter.substr(0, januaryAfter.size() - 3));
    b.readShared();
    EXPECT_EQ(b.allTokens(Provider::claude), b1.tokens() + a2.tokens() + a1.tokens());
    ASSERT_TRUE(b.machine(a.id())->skipped);
    EXPECT_NE(b.machine(a.id())->skipped->indexOf(QStringLiteral("last good reading")), -1);

    // Conflict copies of both engines beside the new file: merged, each record once.
    writeAll(atB / january, januaryAfter);
    writeAll(atB / "usage-2027-01.sync-conflict-20270105-115959-ABCDEFG.tkv", januaryBefore);
    writeAll(atB / "usage-2027-01 (conflicted copy 2027-01-05 115959).tkv", januaryBefore);
    writeAll(atB / "manifest.sync-conflict-20270105-115959-ABCDEFG.tkv", readAll(a.ownFolder() / "manifest.tkv"));
    b.readShared();
    const std::int64_t all = b1.tokens() + a2.tokens() + a1.tokens() + a3.tokens();
    EXPECT_EQ(b.allTokens(Provider::claude), all);
    EXPECT_FALSE(b.machine(a.id())->skipped);

    // A file of a newer version, only in a copy here: skipped, the rest still counts.
    std::string newer = readAll(a.ownFolder() / december);
    newer[8] = char(SharedUsageFile::formatVersion + 1);
    writeAll(atB / "usage-2026-11.tkv", newer);
    b.readShared();
    EXPECT_EQ(b.allTokens(Provider::claude), all);
    ASSERT_TRUE(b.machine(a.id())->skipped);
    EXPECT_NE(b.machine(a.id())->skipped->indexOf(QStringLiteral("newer version")), -1);

    // The folder goes (an unmounted share): said so; this machine's own figures and the last reading stay, and
    // nothing is made in its place.
    const fs::path folder = b.folder.toStdString();
    fs::rename(folder, folder.string() + ".unmounted");
    b.claude(QStringLiteral("s.jsonl"), { c1 });
    b.refresh();
    ASSERT_TRUE(b.store->shareProblem());
    EXPECT_EQ(b.ownTokens(Provider::claude), b1.tokens() + c1.tokens());
    EXPECT_EQ(b.allTokens(Provider::claude), all + c1.tokens());
    EXPECT_FALSE(fs::exists(folder));
    fs::rename(folder.string() + ".unmounted", folder);
    b.readShared();
    EXPECT_FALSE(b.store->shareProblem());
}

// Claude's limits are the account's: the newest any machine saw are shown, and never those of a machine that stopped
// syncing long ago.
TEST_F(SharedMachines, TheNewestClaudeLimitsOfAnyMachineWin)
{
    Machine a(base(), QStringLiteral("a"));
    Machine b(base(), QStringLiteral("b"));
    a.claude(QStringLiteral("s.jsonl"), { a1 });
    b.claude(QStringLiteral("s.jsonl"), { b1 });
    a.shareOn();
    b.shareOn();
    a.refresh();
    b.refresh();
    const fs::path atB = ShareFolder::machineFolder(b.folder.toStdString(), a.id());
    const auto manifestWith = [&](Instant receivedAt, double percent) {
        SharedManifest m;
        m.machineId = a.id();
        m.machineName = "a";
        m.writtenAt = receivedAt;
        ClaudeLimits limits;
        limits.receivedAt = receivedAt;
        limits.fiveHour = QuotaWindow{ percent, receivedAt + 2h, 300 };
        limits.sevenDay = QuotaWindow{ percent / 2, receivedAt + days(3), 10080 };
        m.claudeLimits = limits;
        writeAll(atB / "manifest.tkv", SharedUsageFile::encode(m));
    };
    sync(a, b);
    // Months ago: its windows reset long since, so nothing is shown as current.
    manifestWith(now - days(90), 80);
    b.readShared();
    EXPECT_FALSE(b.state(Provider::claude).quota);
    ASSERT_TRUE(b.machine(a.id()));
    EXPECT_EQ(b.machine(a.id())->lastWritten, now - days(90));
    // Ten minutes ago: shown.
    manifestWith(now - 10min, 37);
    b.readShared();
    ASSERT_TRUE(b.state(Provider::claude).quota);
    EXPECT_DOUBLE_EQ(b.state(Provider::claude).quota->primary.usedPercent, 37);
}

namespace
{

/// A free TCP port on the loopback interface (the kernel's choice).
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QString randomKey()
{
    QString key;
    for (int i = 0; i < 4; ++i)
        key += QString::number(QRandomGenerator::system()->generate64(), 36);
    return key;
}

/// One Syncthing instance of the test's own: loopback only, no discovery, relays, NAT, upgrades or reports.
class SyncthingInstance
{
public:
    SyncthingInstance(const QString &home, QString syncthing)
        : m_home(home)
        , m_syncthing(std::move(syncthing))
        , m_port(freePort())
        , m_guiPort(freePort())
        , m_apiKey(randomKey())
    {
    }
    ~SyncthingInstance()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool generate()
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(m_syncthing,
            { QStringLiteral("generate"), QStringLiteral("--home=") + m_home, QStringLiteral("--no-default-folder") });
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return false;
        p.start(m_syncthing, { QStringLiteral("--home=") + m_home, QStringLiteral("--device-id") });
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return false;
        deviceId = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return !deviceId.isEmpty();
    }

    /// Shares `folder` with `other` (reached on the loopback at its port) in this instance's configuration.
    bool configure(const QString &folder, const SyncthingInstance &other)
    {
        QFile file(m_home + QStringLiteral("/config.xml"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QString config = QString::fromUtf8(file.readAll());
        file.close();
        const std::pair<const char *, QString> options[] = {
            { "listenAddress", QStringLiteral("tcp://127.0.0.1:%1").arg(m_port) },
            { "globalAnnounceEnabled", QStringLiteral("false") },
            { "localAnnounceEnabled", QStringLiteral("false") },
            { "relaysEnabled", QStringLiteral("false") },
            { "natEnabled", QStringLiteral("false") },
            { "startBrowser", QStringLiteral("false") },
            { "urAccepted", QStringLiteral("-1") },
            { "autoUpgradeIntervalH", QStringLiteral("0") },
            { "crashReportingEnabled", QStringLiteral("false") },
            // The other may not listen yet at the first try: try again soon rather than in a minute.
            { "reconnectionIntervalS", QStringLiteral("1") },
        };
        for (const auto &[name, value] : options) {
            const QRegularExpression element(QStringLiteral("<%1>[^<]*</%1>").arg(QLatin1String(name)));
            if (!config.contains(element))
                return false;
            config.replace(element, QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value));
        }
        const QString shared = QStringLiteral(
            "    <device id=\"%1\" name=\"other\" compression=\"metadata\" introducer=\"false\">\n"
            "        <address>tcp://127.0.0.1:%2</address>\n    </device>\n"
            "    <folder id=\"usage\" label=\"usage\" path=\"%3\" type=\"sendreceive\" rescanIntervalS=\"1\" "
            "fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\">\n"
            "        <device id=\"%4\"></device>\n        <device id=\"%1\"></device>\n    </folder>\n")
                                   .arg(other.deviceId)
                                   .arg(other.m_port)
                                   .arg(folder.toHtmlEscaped(), deviceId);
        const qsizetype end = config.lastIndexOf(QStringLiteral("</configuration>"));
        if (end < 0)
            return false;
        config.insert(end, shared);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(config.toUtf8());
        return true;
    }

    void start()
    {
        m_process.setProcessEnvironment(environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_home + QStringLiteral("/log.txt"));
        m_process.start(m_syncthing,
            { QStringLiteral("serve"), QStringLiteral("--home=") + m_home, QStringLiteral("--no-browser"),
                QStringLiteral("--no-restart"), QStringLiteral("--no-upgrade"),
                QStringLiteral("--gui-address=127.0.0.1:%1").arg(m_guiPort),
                QStringLiteral("--gui-apikey=") + m_apiKey });
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString log() const
    {
        QFile f(m_home + QStringLiteral("/log.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }

    QString deviceId;

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
        env.insert(QStringLiteral("STNODEFAULTFOLDER"), QStringLiteral("1"));
        env.remove(QStringLiteral("STGUIADDRESS"));
        return env;
    }

    QString m_home;
    QString m_syncthing;
    int m_port;
    int m_guiPort;
    QString m_apiKey;
    QProcess m_process;
};

/// True once `to`'s copy of `from`'s files holds exactly what `from` wrote.
bool carried(const Machine &from, const Machine &to)
{
    const fs::path copy = ShareFolder::machineFolder(to.folder.toStdString(), from.id());
    std::error_code error;
    for (const fs::directory_entry &e : fs::directory_iterator(from.ownFolder(), error)) {
        if (!fs::exists(copy / e.path().filename()) || readAll(copy / e.path().filename()) != readAll(e.path()))
            return false;
    }
    return !error;
}

} // namespace

// Two real Syncthing instances, on the loopback only, carry the folder between two homes: each home's "All machines"
// is both machines' sum.
TEST_F(SharedMachines, TwoSyncthingInstancesCarryTheFolder)
{
    const QString syncthing = QStandardPaths::findExecutable(QStringLiteral("syncthing"));
    if (syncthing.isEmpty())
        GTEST_SKIP() << "syncthing is not installed (scripts/install-deps test)";
    Machine a(base(), QStringLiteral("a"));
    Machine b(base(), QStringLiteral("b"));
    a.claude(QStringLiteral("s.jsonl"), { a1, a2 });
    b.claude(QStringLiteral("s.jsonl"), { b1, c1 });
    a.shareOn();
    b.shareOn();
    a.refresh();
    b.refresh();

    SyncthingInstance syncA(base() + QStringLiteral("/a/syncthing"), syncthing);
    SyncthingInstance syncB(base() + QStringLiteral("/b/syncthing"), syncthing);
    ASSERT_TRUE(syncA.generate() && syncB.generate());
    ASSERT_TRUE(syncA.configure(a.folder, syncB) && syncB.configure(b.folder, syncA));
    syncA.start();
    syncB.start();
    const bool both = QTest::qWaitFor([&] { return carried(a, b) && carried(b, a); }, 120000);
    ASSERT_TRUE(both) << "a:\n" << syncA.log().toStdString() << "\nb:\n" << syncB.log().toStdString();

    a.readShared();
    b.readShared();
    const std::int64_t sum = a1.tokens() + a2.tokens() + b1.tokens() + c1.tokens();
    EXPECT_EQ(a.allTokens(Provider::claude), sum);
    EXPECT_EQ(b.allTokens(Provider::claude), sum);
    EXPECT_EQ(b.machine(a.id())->tokens30Days[0], a1.tokens() + a2.tokens());
    EXPECT_FALSE(b.machine(a.id())->skipped);
}
