// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ApplicationMain.h"

// Runs applicationMain() without naming any extensions and returns its exit status.
int main(int argc, char *argv[])
{
    return tokavane::applicationMain(argc, argv);
}
