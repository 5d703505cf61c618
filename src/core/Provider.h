// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tokavane
{

/// The two outside services, in case order.
enum class Provider : std::uint8_t { claude = 0, codex = 1 };

inline constexpr std::array<Provider, 2> allProviders{ Provider::claude, Provider::codex };

constexpr std::string_view keyOf(Provider p)
{
    return p == Provider::claude ? "claude" : "codex";
}

/// The name people know the service by: "Claude" or "Codex".
constexpr std::string_view displayName(Provider p)
{
    return p == Provider::claude ? "Claude" : "Codex";
}

/// Accepts exactly "claude" or "codex".
constexpr std::optional<Provider> providerFromRawValue(std::string_view s)
{
    if (s == "claude")
        return Provider::claude;
    if (s == "codex")
        return Provider::codex;
    return std::nullopt;
}

} // namespace tokavane
