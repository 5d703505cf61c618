// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ISO8601.h"
