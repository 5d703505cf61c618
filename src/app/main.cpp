// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ApplicationMain.h"

#include "app/InstanceService.h"
#include "app/ProcessEnd.h"
#include "app/ReportCommand.h"
#include "app/StatusLineCommand.h"
#include "app/Translations.h"
#include "app/TrayApplication.h"
#include "platform/ApplicationId.h"
#include "platform/GraphicalSession.h"
#include "ui/Icons.h"
#include "ui/TokavaneTheme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QStyleFactory>

#include <cstdio>
#include <cstring>

namespace
{

void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tokavane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tokavane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOKAVANE_VERSION));
}

/// A text of the command line in the user's language, once the translations are installed.
QString translated(const char *text)
{
    return QCoreApplication::translate("tokavane::CommandLine", text);
}

/// Runs the report; `notice`, when there is one, is said first (translated, so only once the translations are in).
int report(int argc, char *argv[], const QStringList &arguments, const char *notice = nullptr)
{
    // In a child process, so that an interrupt or a termination request ends the command even while a log read
    // hangs in the kernel (which would keep this very process alive).
    return tokavane::ProcessEnd::runSupervised([&] {
        QCoreApplication app(argc, argv);
        setIdentity();
        tokavane::Translations::install(app);
        if (notice)
            std::fputs(qPrintable(translated(notice)), stderr);
        return tokavane::runReport(arguments);
    });
}

/// The program's options; their texts are translated as they are made.
struct CommandLine {
    CommandLine()
    {
        parser.setApplicationDescription(QCoreApplication::translate("tokavane::CommandLine",
            "Shows from the tray how much of your AI coding-assistant allowance you used.\n\n"
            "Commands:\n"
            "  report [options]                      Print the usage report and exit; tokavane report --help lists\n"
            "                                        its options.\n"
            "  statusline [--install | --uninstall]  Claude Code's status line: records Claude's limits and prints\n"
            "                                        them; --install puts it into Claude Code's settings."));
        parser.addOptions({ help, version, toggle });
        parser.addPositionalArgument(QStringLiteral("command"),
            QCoreApplication::translate(
                "tokavane::CommandLine", "\"report\" or \"statusline\", or nothing to start the tray application."),
            QStringLiteral("[command]"));
    }

    QCommandLineParser parser;
    const QCommandLineOption help{ { QStringLiteral("h"), QStringLiteral("help") },
        QCoreApplication::translate("tokavane::CommandLine", "Show this help.") };
    const QCommandLineOption version{ { QStringLiteral("v"), QStringLiteral("version") },
        QCoreApplication::translate("tokavane::CommandLine", "Show the version.") };
    const QCommandLineOption toggle{ QStringLiteral("toggle"),
        QCoreApplication::translate("tokavane::CommandLine",
            "Open or close the popover of the running instance (starting one if none runs).") };
};

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int tokavane::applicationMain(int argc, char *argv[], const ApplicationExtensions &extensions)
{
    setIdentity();
    // Claude Code runs the status line after every answer: it makes no more of the program than it needs.
    if (argc >= 2 && std::strcmp(argv[1], "statusline") == 0)
        return tokavane::runStatusLineCommand(argc, argv);
    // The report command needs no display and keeps its own options.
    if (argc >= 2 && std::strcmp(argv[1], "report") == 0)
        return report(argc, argv, rawArguments(argc, argv).mid(2));

    // Parsed before any application object exists (the report and the headless case need none with a display),
    // so help, version and errors are printed here rather than by the parser. The translations need one: help and
    // errors are written with a short-lived one, in which the command line is read again.
    CommandLine commandLine;
    const QStringList arguments = rawArguments(argc, argv);
    const auto sayTranslated = [&arguments](auto say) {
        // Named plainly, so that the help's usage line reads "tokavane" however the program was started.
        char name[] = "tokavane";
        char *plainArgv[] = { name, nullptr };
        int plainArgc = 1;
        QCoreApplication app(plainArgc, plainArgv);
        setIdentity();
        tokavane::Translations::install(app);
        CommandLine again;
        again.parser.parse(arguments);
        say(again.parser);
    };
    if (!commandLine.parser.parse(arguments)) {
        sayTranslated([](const QCommandLineParser &parser) {
            std::fputs(
                qPrintable(QCoreApplication::translate("tokavane::CommandLine", "tokavane: %1 (see tokavane --help)\n")
                               .arg(parser.errorText())),
                stderr);
        });
        return 2;
    }
    if (commandLine.parser.isSet(commandLine.help)) {
        sayTranslated([](const QCommandLineParser &parser) {
            std::fputs(
                qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("tokavane"))),
                stdout);
        });
        return 0;
    }
    if (commandLine.parser.isSet(commandLine.version)) {
        std::printf("tokavane %s\n", TOKAVANE_VERSION);
        return 0;
    }
    if (!commandLine.parser.positionalArguments().isEmpty()) {
        sayTranslated([](const QCommandLineParser &parser) {
            std::fputs(qPrintable(QCoreApplication::translate(
                           "tokavane::CommandLine", "tokavane: unknown command \"%1\"; see tokavane --help\n")
                                      .arg(parser.positionalArguments().constFirst())),
                stderr);
        });
        return 2;
    }

    if (!tokavane::GraphicalSession::isAvailable()) {
        // Without a display there is no tray to show; the report reads the logs all the same.
        return report(argc, argv, {},
            QT_TRANSLATE_NOOP("tokavane::CommandLine",
                "tokavane: no graphical session (no display could be opened); printing the usage report instead "
                "(see tokavane report --help)\n"));
    }

    QApplication app(argc, argv);
    setIdentity();
    tokavane::Translations::install(app);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(tokavane::applicationId));
    QApplication::setQuitOnLastWindowClosed(false);
    // The popover and the settings window keep their own light look whatever the desktop theme is.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(tokavane::TokavaneTheme::palette());
    // Every window of ours, message boxes and dialogs included, shows the program's icon.
    QApplication::setWindowIcon(tokavane::Icons::appIcon());

    tokavane::InstanceService instance;
    switch (instance.claim()) {
    case tokavane::InstanceService::Claim::alreadyRunning:
        // Started again (from the application menu, say): the program comes forward rather than go away.
        if (commandLine.parser.isSet(commandLine.toggle) ? tokavane::InstanceService::toggleRunning()
                                                         : tokavane::InstanceService::showRunning())
            return 0;
        std::fputs(qPrintable(QCoreApplication::translate("tokavane::CommandLine",
                       "tokavane: another instance holds the session bus name but does not answer\n")),
            stderr);
        return 1;
    case tokavane::InstanceService::Claim::noBus:
        std::fputs(qPrintable(QCoreApplication::translate("tokavane::CommandLine",
                       "tokavane: the session bus is unavailable or refused our name; running without the "
                       "single-instance check\n")),
            stderr);
        break;
    case tokavane::InstanceService::Claim::claimed:
        break;
    }

    tokavane::TrayApplicationOptions options;
    // The figures follow the tools' logs as they are written.
    options.storeDependencies.watchLogFolders = true;
    if (extensions.adjustOptions)
        extensions.adjustOptions(options);
    tokavane::TrayApplication delegate(std::move(options));
    QObject::connect(
        &instance, &tokavane::InstanceService::toggleRequested, &delegate, [&delegate] { delegate.requestToggle(); });
    QObject::connect(
        &instance, &tokavane::InstanceService::showRequested, &delegate, [&delegate] { delegate.requestShow(); });
    QObject::connect(
        &delegate, &tokavane::TrayApplication::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    if (extensions.delegateMade)
        extensions.delegateMade(delegate);

    delegate.launch();
    if (commandLine.parser.isSet(commandLine.toggle))
        delegate.requestToggle();
    const int status = app.exec();
    // Quit ends the process even with a load stuck in the kernel.
    tokavane::ProcessEnd::leaveIfLoadsHang(status);
    return status;
}
