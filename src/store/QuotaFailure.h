// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tokavane
{

/// Why the latest fetch of a live quota brought none, in the terms the user can act on.
struct QuotaFailure {
    enum class Reason : std::uint8_t {
        notFound, ///< no executable tool in any of the places looked at (`searched`)
        notLoggedIn, ///< the tool answered with an error, as it does without a login; `message` is its own
        timedOut, ///< the tool did not answer in time
        noAnswer, ///< the tool could not be started, or ended without a usable answer; `message` says more
    };

    Reason reason = Reason::noAnswer;
    /// The paths looked at, in order, for `notFound`.
    QStringList searched;
    /// The tool's or the system's own words, for `notLoggedIn` and `noAnswer`; may be empty.
    QString message;

    friend bool operator==(const QuotaFailure &, const QuotaFailure &) = default;
};

} // namespace tokavane
