// Linked into every test program: when the program creates its Qt application, the test
// environment must already be isolated, else the test would read and write the real home
// (settings, the Trash, caches). Such a program stops before its first test.
#include "TestEnvironment.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace
{
void requireIsolation()
{
    if (TestEnvironment::isIsolated())
        return;
    std::fputs("This test program created its application before TestEnvironment::isolate(): it would use the real "
               "HOME. Start it with BRIVEL_TEST_MAIN, BRIVEL_TEST_GUI_MAIN or BRIVEL_TEST_WIDGETS_MAIN.\n",
        stderr);
    std::_Exit(3);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(requireIsolation)
