// SPDX-License-Identifier: GPL-3.0-or-later
// Settings written to a folder that is full or read-only for real: a tmpfs of the test's own, in a private mount
// namespace entered before anything else runs.
#include "app/ReportCommand.h"
#include "platform/Autostart_xdg.h"
#include "support/PinnedHome.h"
#include "support/ScratchDisk.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/NotificationSettingsView.h"
#include "ui/settings/SettingsToggle.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

enum class Fault { full, readOnly };

// The name goes into SCOPED_TRACE, so a failed check inside a loop says which fault was active.
struct FaultCase {
    const char *name;
    Fault fault;
};
// The tests on settings and autostart run one pass per entry, each on a new ScratchDisk, so the
// second fault does not start from what the first one left.
constexpr FaultCase faults[] = { { "full disk", Fault::full }, { "read-only folder", Fault::readOnly } };

// A file that cannot be opened yields a marker text instead of an empty array. A comparison with
// the stored bytes then fails with a readable reason, and an empty file is not mistaken for an
// unreadable one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// WriteOnly truncates, so no tail of a longer older file remains. A failed open and a short write
// both give false.
bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Must be undone by mendDisk with the same fault: fill pairs with release, and setReadOnly(true)
// with setReadOnly(false).
bool breakDisk(ScratchDisk &disk, Fault fault)
{
    return fault == Fault::full ? disk.fill() : disk.setReadOnly(true);
}

bool mendDisk(ScratchDisk &disk, Fault fault)
{
    return fault == Fault::full ? disk.release() : disk.setReadOnly(false);
}

/// A note that is shown says `text`; "" means it must be hidden.
void expectNote(QWidget *view, const char *name, const QString &text)
{
    // findChild gives null for a name that no label has. The ASSERT below then leaves only this
    // helper, and the calling test goes on with its next line.
    auto *note = view->findChild<QLabel *>(QLatin1String(name));
    ASSERT_TRUE(note) << name;
    // isVisible is true only if the ancestors are shown too, so the view has to be shown before
    // this is called. On a hidden view a check for "" would pass whatever the note says.
    EXPECT_EQ(note->isVisible() ? note->text() : QString(), text) << name;
}

// Expected beside the log folders, interval, taskbar, threshold and notification controls. Start
// at Login has a text of its own, because there the autostart entry is what cannot be written.
const QString settingsNote = QStringLiteral("Not saved: the settings file cannot be written.");

class DiskFault : public ::testing::Test
{
protected:
    // A skip in SetUp keeps the test body from running, so a machine without private mounts
    // reports these tests as skipped, not failed. main calls enterPrivateMounts before the first
    // SetUp runs.
    void SetUp() override
    {
        if (!ScratchDisk::available())
            GTEST_SKIP() << "no private mount namespace here (needs root or unprivileged user namespaces)";
    }

    /// Writes `stored` to `path` on `disk`, then breaks the disk by `fault`.
    static ::testing::AssertionResult storedThenBroken(
        ScratchDisk &disk, const QString &path, const QByteArray &stored, Fault fault)
    {
        // Each step returns its own message, so the ASSERT_TRUE around this call tells a failed
        // preparation from a failed setting.
        if (!disk.isMounted())
            return ::testing::AssertionFailure() << "the scratch disk is not mounted";
        // The file has to be written while the disk still takes writes, hence before breakDisk.
        if (!put(path, stored))
            return ::testing::AssertionFailure() << "the preferences file was not written";
        if (!breakDisk(disk, fault))
            return ::testing::AssertionFailure() << "the disk was not broken";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<UsageStore> storeOn(const QString &preferencesPath)
    {
        // Only the preferences and the Codex candidates are set here, the latter to an empty list;
        // the other dependencies keep their defaults.
        UsageStore::Dependencies deps;
        deps.preferences = std::make_shared<Preferences>(preferencesPath);
        deps.codexCandidates = QStringList{};
        return std::make_unique<UsageStore>(std::move(deps));
    }
};

TEST_F(DiskFault, ALogFolderWhoseRemovalCannotBeSavedStaysListedAndSaysWhy)
{
    const QByteArray stored = "[General]\nclaudeLogFolders=/logs/a\n";
    for (const FaultCase &c : faults) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the store and the view. Locals are destroyed in reverse order, so the
        // disk outlives both.
        ScratchDisk disk;
        const QString path = disk.filePath(QStringLiteral("Tokavane.conf"));
        ASSERT_TRUE(storedThenBroken(disk, path, stored, c.fault));

        // The store opens its preferences on a disk that is already broken. Reading still works,
        // so the stored folder is listed and the fault shows only at the write.
        auto store = storeOn(path);
        AccountSettingsView accounts(store.get());
        accounts.resize(900, 900);
        accounts.show();
        auto *remove = accounts.findChild<QPushButton *>(QStringLiteral("removeClaudeLogFolderButton"));
        ASSERT_TRUE(remove && remove->isVisible());
        QTest::mouseClick(remove, Qt::LeftButton);

        expectNote(&accounts, "claudeLogFolderRemoveFailure", settingsNote);
        // The list in memory and the bytes on disk are checked separately: a removal kept only in
        // memory would look done until the next start.
        EXPECT_EQ(store->preferences().logFolders(Provider::claude), QStringList{ QStringLiteral("/logs/a") });
        EXPECT_EQ(contents(path), stored);
        // The pointer taken before the click is used again, so this relies on the view keeping the
        // same button after a failed removal.
        EXPECT_TRUE(remove->isVisible()) << "the folder is still listed with its button";
        ASSERT_TRUE(mendDisk(disk, c.fault));
    }
}

TEST_F(DiskFault, ASettingThatCannotBeWrittenIsShownAsNotSavedAndKeepsTheStoredValue)
{
    // Each stored value differs from what the test tries to set. notificationsEnabled is left out
    // on purpose, so that the later contains check can show that no key was added.
    const QByteArray stored = "[General]\nrefreshMinutes=30\nshowInTaskbar=false\ncodexThreshold=40\n";
    for (const FaultCase &c : faults) {
        SCOPED_TRACE(c.name);
        ScratchDisk disk;
        const QString path = disk.filePath(QStringLiteral("Tokavane.conf"));
        ASSERT_TRUE(storedThenBroken(disk, path, stored, c.fault));

        auto store = storeOn(path);
        // The views are given plain pointers to the fakes, so the fakes are declared first and
        // destroyed after the views.
        FakeAutostart autostart;
        FakeNotifications notifications;
        GeneralSettingsView general(store.get(), &autostart);
        NotificationSettingsView alerts(store->preferences(), &notifications);
        general.show();
        alerts.show();
        auto *picker = general.findChild<QComboBox *>(QStringLiteral("refreshIntervalPicker"));
        auto *dock = general.findChild<SettingsToggle *>(QStringLiteral("showInTaskbarToggle"));
        auto *slider = alerts.findChild<QSlider *>(QStringLiteral("codexThresholdSlider"));
        auto *enabled = alerts.findChild<SettingsToggle *>(QStringLiteral("notificationsToggle"));
        ASSERT_EQ(picker->currentData().toInt(), 30);

        // No wait follows these four actions. The write, its failure and the return of the control
        // to the old value all have to happen within the calls.
        picker->setCurrentIndex(picker->findData(15));
        dock->click();
        QTest::keyClick(slider, Qt::Key_Right);
        enabled->click();

        // Each control is back at the stored value and says why.
        EXPECT_EQ(picker->currentData().toInt(), 30);
        // An empty optional means that no choice has reached the store in this run. Holding 15
        // minutes here would mean a timer running on a value the file does not have.
        EXPECT_FALSE(store->refreshInterval().has_value()) << "the timer keeps the interval in effect";
        EXPECT_FALSE(dock->isChecked());
        // The slider counts in units of 5, so the stored 40 is position 8, and the percentage text
        // has to return together with the handle.
        EXPECT_EQ(slider->value() * 5, 40);
        EXPECT_EQ(alerts.findChild<QLabel *>(QStringLiteral("codexThresholdValue"))->text(), QStringLiteral("40%"));
        EXPECT_FALSE(enabled->isChecked());
        EXPECT_EQ(notifications.requests, 0) << "alerts stay off, so no permission is asked";
        expectNote(&general, "refreshIntervalWriteFailure", settingsNote);
        expectNote(&general, "showInTaskbarWriteFailure", settingsNote);
        expectNote(&alerts, "codexThresholdWriteFailure", settingsNote);
        expectNote(&alerts, "notificationsWriteFailure", settingsNote);
        // Ranking privacy was not touched, so its note stays hidden: a failure shows beside its
        // own control and not beside the others.
        expectNote(&general, "rankingPrivacyWriteFailure", {});

        // Nothing new only in memory: not in this process's preferences, not in a second reader, not in the file.
        Preferences &preferences = store->preferences();
        EXPECT_EQ(preferences.refreshMinutes(), 30);
        EXPECT_FALSE(preferences.showInTaskbar());
        EXPECT_EQ(preferences.codexThreshold(), 40.0);
        // Asks for the key and not its value, since a getter that falls back to a default would
        // hide the difference.
        EXPECT_FALSE(preferences.contains(QStringLiteral("notificationsEnabled")));
        const Preferences second(path);
        EXPECT_EQ(second.refreshMinutes(), 30);
        EXPECT_FALSE(second.showInTaskbar());
        EXPECT_EQ(contents(path), stored);

        // Once the disk takes writes again, the next change is stored and the note goes.
        ASSERT_TRUE(mendDisk(disk, c.fault));
        // This counts as a change only because the picker went back to 30; setting the index a
        // combo box already has emits no change signal.
        picker->setCurrentIndex(picker->findData(15));
        dock->click();
        EXPECT_EQ(picker->currentData().toInt(), 15);
        // The optional equals the duration only if it holds a value: 15 minutes, or 900000 ms.
        EXPECT_EQ(store->refreshInterval(), milliseconds(minutes(15)));
        EXPECT_TRUE(dock->isChecked());
        expectNote(&general, "refreshIntervalWriteFailure", {});
        expectNote(&general, "showInTaskbarWriteFailure", {});
        const QByteArray after = contents(path);
        EXPECT_TRUE(after.contains("refreshMinutes=15")) << after.toStdString();
        EXPECT_TRUE(after.contains("showInTaskbar=true")) << after.toStdString();
        EXPECT_TRUE(after.contains("codexThreshold=40")) << "the failed slider step was not smuggled in later";
    }
}

TEST_F(DiskFault, StartAtLoginThatCannotBeWrittenStaysOffWithoutAnEntry)
{
    for (const FaultCase &c : faults) {
        SCOPED_TRACE(c.name);
        ScratchDisk disk;
        ASSERT_TRUE(disk.isMounted());
        const QString autostart = disk.filePath(QStringLiteral("autostart"));
        // The folder is made before the fault, so the only thing left to fail is writing the entry
        // into it.
        ASSERT_TRUE(QDir().mkpath(autostart));
        ASSERT_TRUE(breakDisk(disk, c.fault));

        // The preferences live in an ordinary temporary folder and stay writable. The autostart
        // entry is the only write that hits the broken disk.
        QTemporaryDir config;
        auto store = storeOn(config.filePath(QStringLiteral("Tokavane.conf")));
        XdgAutostart entry(autostart, QStringLiteral("/usr/bin/tokavane"));
        GeneralSettingsView general(store.get(), &entry);
        general.show();
        auto *toggle = general.findChild<SettingsToggle *>(QStringLiteral("startAtLoginToggle"));
        ASSERT_FALSE(toggle->isChecked());

        toggle->click();
        EXPECT_FALSE(toggle->isChecked());
        expectNote(
            &general, "startAtLoginWriteFailure", QStringLiteral("Not saved: the autostart entry cannot be written."));
        // A full tmpfs may still let a file be created with no bytes in it, so the listing must be
        // empty, hidden names included.
        EXPECT_TRUE(QDir(autostart).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << "no entry, empty or not, and no temporary file";
        // A new object has to find the state in the folder itself and cannot repeat what the first
        // one remembers.
        EXPECT_FALSE(XdgAutostart(autostart, QStringLiteral("/usr/bin/tokavane")).isEnabled());
        EXPECT_FALSE(store->preferences().startAtLogin());

        ASSERT_TRUE(mendDisk(disk, c.fault));
        toggle->click();
        EXPECT_TRUE(toggle->isChecked());
        expectNote(&general, "startAtLoginWriteFailure", {});
        // The newlines on both sides pin the complete line, with the quotes around the program
        // path.
        EXPECT_TRUE(contents(entry.entryPath()).contains("\nExec=\"/usr/bin/tokavane\"\n"));
    }
}

TEST_F(DiskFault, AReportWhoseFolderCannotBeNotedForTheRunFailsInsteadOfShowingNothing)
{
    ScratchDisk disk;
    ASSERT_TRUE(disk.isMounted());
    ASSERT_TRUE(disk.fill());
    // Created before TMPDIR changes: QTemporaryDir takes its place from the temporary path, which
    // would otherwise be the full disk.
    QTemporaryDir home;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(disk.path()));
    // Two separate anonymous files take the output, so normal text and error text can be read back
    // and checked apart.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    UsageStoreDependencies deps;
    deps.codexCandidates = QStringList{};
    const int status = runReport({ QStringLiteral("--home"), home.path() }, std::move(deps), out, err);
    // Put back right after the run, so the checks and later tests do not work with the full disk
    // as temporary folder.
    qputenv("TMPDIR", savedTemp);
    // Rewinding is required between writing and reading the same stream. At most 4096 bytes are
    // read, the array is cut to the count fread returned, and the stream is closed, so each can be
    // passed only once.
    auto text = [](std::FILE *f) {
        std::rewind(f);
        QByteArray bytes(4096, '\0');
        bytes.resize(qsizetype(std::fread(bytes.data(), 1, bytes.size(), f)));
        std::fclose(f);
        return bytes;
    };
    const QByteArray printed = text(out);
    const QByteArray said = text(err);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
    EXPECT_TRUE(said.startsWith(
        QByteArray("tokavane report: cannot write to the temporary folder " + QFile::encodeName(disk.path()))))
        << said.toStdString();
}

} // namespace

// The test needs its own main because the namespace call has to come ahead of QApplication and
// GoogleTest.
int main(int argc, char *argv[])
{
    // Before any thread exists: a user namespace can only be entered by a process with one thread.
    ScratchDisk::enterPrivateMounts();
    PinnedHome home;
    // A platform chosen by the caller is kept. The default has to be set before QApplication is
    // constructed, which loads the platform plugin; offscreen needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A fixed style keeps the widgets from depending on the desktop the test runs on. QApplication
    // takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
