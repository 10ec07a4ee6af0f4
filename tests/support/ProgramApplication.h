#pragma once

#include "TestEnvironment.h"
#include "startup/AppStartup.h"

#include <QApplication>

// An application set up as the program sets up its own (AppStartup::prepare): its style,
// its icon theme, Qt's Italian texts and its image-format plug-in. A test of what the
// program shows (thumbnails, the preview, icons, colours) starts with it, through
// BRIVEL_TEST_PROGRAM_MAIN, and links brivel-startup.
class ProgramApplication : public QApplication
{
public:
    ProgramApplication(int& argc, char** argv)
        : QApplication(argc, argv)
    {
        AppStartup::prepare(*this);
    }
};

#define BRIVEL_TEST_PROGRAM_MAIN(TestObject) BRIVEL_TEST_MAIN_WITH(ProgramApplication, TestObject)
#define BRIVEL_TEST_PROGRAM_MAIN_CHILD(TestObject, child) BRIVEL_TEST_MAIN_WITH_CHILD(ProgramApplication, TestObject, child)
