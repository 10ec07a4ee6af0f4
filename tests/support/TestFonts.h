#pragma once

#include <QString>
#include <QStringList>

// The fonts a test program sees: those of the font packages scripts/test.sh installs, and
// nothing else the machine has, with the generic families (sans-serif, serif, monospace)
// fixed and drawn as a Debian desktop draws them (smoothed, slight hinting). A text is
// then drawn alike on every machine, and what a test measures of it is the same.
//
// BRIVEL_TEST_FONTS chooses the set: "dejavu" (the default: DejaVu Sans, Serif and Sans
// Mono), "noto-mono" or "liberation-mono" (the same with Noto Sans Mono or Liberation
// Mono): the monospace fonts a Debian desktop brings, which a desktop that has them picks.
namespace TestFonts
{
struct Families {
    QString sans, serif, monospace;
};

// Writes the font configuration under `root` and points FONTCONFIG_FILE at it. Before the
// application object (TestEnvironment::isolate does it).
void useFixedFonts(const QString& root);
// The families of the chosen set.
Families families();
// The font files of the chosen set that the machine lacks, with the package that brings
// them: a test that measures text in them fails where these are missing.
QStringList missing();
} // namespace TestFonts
