// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

/// The byte searches of the line filter, vectorised on x86-64 where a paired run against memchr, memmem and
/// std::string_view::find shows it pays (bench/LineFilterBench.cpp). Private to the core.
namespace tokavane::LineSearch
{

/// The offset of the first candidate for the JSON string `quoted` in `text` (an occurrence of `quoted`, or of an
/// escape \u00 followed by a digit from 2 to 7, which may decode to a letter, a digit, an underscore or a quote), or
/// text.size() when there is none; 0 for an empty `quoted`.
std::size_t findCandidate(std::string_view text, std::string_view quoted);

/// Whether a candidate as for findCandidate() starts at `at` and ends within `text`.
bool isCandidateAt(std::string_view text, std::size_t at, std::string_view quoted);

/// The offset of the first quote or backslash in `text`, or text.size().
std::size_t findQuoteOrBackslash(std::string_view text);

} // namespace tokavane::LineSearch
