// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

namespace tokavane
{

/// Whether the desktop asks programs for light or dark windows.
enum class ColorScheme : std::uint8_t {
    unknown, ///< not asked yet, no answer, or the user has no preference
    light,
    dark,
};

/// The desktop's light or dark preference, followed while the program runs.
class ColorSchemeSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ColorSchemeSource() override = default;

    /// The preference as known now; unknown until the desktop has answered.
    virtual ColorScheme colorScheme() const = 0;

Q_SIGNALS:
    /// The preference became known or changed.
    void colorSchemeChanged(ColorScheme scheme);
};

/// A source that never knows: for desktops without a way to ask, and for tests.
class NullColorSchemeSource : public ColorSchemeSource
{
    Q_OBJECT
public:
    using ColorSchemeSource::ColorSchemeSource;
    ColorScheme colorScheme() const override { return ColorScheme::unknown; }
};

/// The preference of the desktop this program runs on: the desktop portal's "color-scheme" setting, asked once and
/// followed through its change signal, or Qt's own reading of the platform theme where Qt knows one.
std::unique_ptr<ColorSchemeSource> createSystemColorSchemeSource();

} // namespace tokavane
