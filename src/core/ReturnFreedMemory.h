// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TOKAVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOKAVANE_ADDRESS_SANITIZER 1
#endif
#endif

namespace tokavane
{

/// Gives the heap's free pages back to the system after a phase that needed far more memory than what stays.
/// Nothing under the address sanitizer: its allocator is not glibc's, and glibc's trim then leaves its arenas in a
/// state that aborts a later thread's exit.
inline void returnFreedMemory()
{
#if defined(__GLIBC__) && !defined(TOKAVANE_ADDRESS_SANITIZER)
    ::malloc_trim(0);
#endif
}

} // namespace tokavane
