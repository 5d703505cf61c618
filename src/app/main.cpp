// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ApplicationMain.h"

#include "app/AppDelegate.h"
#include "app/InstanceService.h"
#include "app/ProcessEnd.h"
#include "app/ReportCommand.h"
#include "app/Translations.h"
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

int report(int argc, char *argv[], const QStringList &arguments)
{
    // In a child process, so that an interrupt or a termination request ends the command even while a log read
    // hangs in the kernel (which would keep this very process alive).
    return tokavane::ProcessEnd::runSupervised([&] {
        QCoreApplication app(argc, argv);
        setIdentity();
        return tokavane::runReport(arguments);
    });
}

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
    // The report command needs no display and keeps its own options.
    if (argc >= 2 && std::strcmp(argv[1], "report") == 0)
        return report(argc, argv, rawArguments(argc, argv).mid(2));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows from the tray how much of your AI coding-assistant allowance you used.\n\n"
                       "Commands:\n"
                       "  report [--json] [--days N] [--home DIR]  Print the usage report and exit."));
    // Parsed before any application object exists (the report and the headless case need none with a display),
    // so help, version and errors are printed here rather than by the parser.
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help."));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Show the version."));
    const QCommandLineOption toggle(QStringLiteral("toggle"),
        QStringLiteral("Open or close the popover of the running instance (starting one if none runs)."));
    parser.addOptions({ help, version, toggle });
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("\"report\", or nothing to start the tray application."), QStringLiteral("[command]"));
    if (!parser.parse(rawArguments(argc, argv))) {
        std::fprintf(stderr, "tokavane: %s (see tokavane --help)\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(
            qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("tokavane"))),
            stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tokavane %s\n", TOKAVANE_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tokavane: unknown command \"%s\"; see tokavane --help\n",
            qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    if (!tokavane::GraphicalSession::isAvailable()) {
        // Without a display nobody can grant a folder, so say how to read the logs all the same.
        std::fprintf(stderr,
            "tokavane: no graphical session (no display could be opened); printing the usage report instead "
            "(to read the logs below your home folder, run: tokavane report --home ~)\n");
        return report(argc, argv, {});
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
        if (tokavane::InstanceService::toggleRunning())
            return 0;
        std::fprintf(stderr, "tokavane: another instance holds the session bus name but does not answer\n");
        return 1;
    case tokavane::InstanceService::Claim::noBus:
        std::fprintf(stderr,
            "tokavane: the session bus is unavailable or refused our name; running without the single-instance "
            "check\n");
        break;
    case tokavane::InstanceService::Claim::claimed:
        break;
    }

    tokavane::AppDelegateOptions options;
    // The figures follow the tools' logs as they are written.
    options.storeDependencies.watchLogFolders = true;
    if (extensions.adjustOptions)
        extensions.adjustOptions(options);
    tokavane::AppDelegate delegate(std::move(options));
    QObject::connect(
        &instance, &tokavane::InstanceService::toggleRequested, &delegate, [&delegate] { delegate.requestToggle(); });
    QObject::connect(
        &delegate, &tokavane::AppDelegate::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    if (extensions.delegateMade)
        extensions.delegateMade(delegate);

    delegate.launch();
    if (parser.isSet(toggle))
        delegate.requestToggle();
    const int status = app.exec();
    // Quit ends the process even with a load stuck in the kernel.
    tokavane::ProcessEnd::leaveIfLoadsHang(status);
    return status;
}
