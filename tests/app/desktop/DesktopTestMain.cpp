// SPDX-License-Identifier: GPL-3.0-or-later
// The main() of every desktop test: the tests grab the screen and ask whether a tray is there, which takes a
// graphical application of their own.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
