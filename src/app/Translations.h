// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QStringList>

#include <memory>

class QCoreApplication;
class QTranslator;

namespace tokavane::Translations
{

/// Where translations are looked for, in order: tokavane/translations below each XDG data folder (the user's own
/// first), then the folder of the installed program's data.
QStringList folders();

/// The translation tokavane_<language>.qm for `locale` from the first of `folders` that has one (the most specific
/// name first, as QTranslator::load() tries them), or nothing.
std::unique_ptr<QTranslator> load(const QLocale &locale, const QStringList &folders);

/// Installs into `app` the program's translation for the user's locale, and Qt's own for its standard dialogs,
/// where they are installed. The translators live as long as `app`.
void install(QCoreApplication &app);

} // namespace tokavane::Translations
