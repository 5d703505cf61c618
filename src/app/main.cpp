// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportCommand.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tokavane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOKAVANE_VERSION));
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("report"))
        arguments.removeFirst();
    return tokavane::runReport(arguments);
}
