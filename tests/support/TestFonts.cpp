/*
 * Gives the tests a fixed choice of fonts through a fontconfig file of their own.
 * BRIVEL_TEST_FONTS selects the set, and the same value decides which packages are required, which
 * families the tests expect and which families the generic names lead to. useFixedFonts() links
 * the installed font files into a folder under the given root, writes a configuration that names
 * this folder alone, and last sets FONTCONFIG_FILE. missing() changes nothing: it reports an
 * unknown set name and the absent files of the chosen set.
 */
#include "TestFonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace
{
// The package text is compared with the names packagesOfSet() returns, so both places must spell
// it alike: an entry with another spelling would not be reported by missing().
struct FontFile {
    const char* package;
    const char* path;
};

// The font files of the packages in scripts/test-packages.txt, as Debian 12 installs them:
// named one by one, since other packages put more fonts into the same folders.
constexpr FontFile kFiles[] = {
    { "fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" },
    { "fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" },
    { "fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf" },
    { "fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf" },
    { "fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf" },
    { "fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf" },
    { "fonts-noto-mono", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf" },
    { "fonts-noto-mono", "/usr/share/fonts/truetype/noto/NotoSansMono-Bold.ttf" },
    { "fonts-liberation", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf" },
    { "fonts-liberation", "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf" },
};

// An unset and an empty variable both give "dejavu". Any other text comes back unchanged, even an
// unknown one, so that missing() can quote it in its message.
QString chosenSet()
{
    const QString set = qEnvironmentVariable("BRIVEL_TEST_FONTS");
    return set.isEmpty() ? QStringLiteral("dejavu") : set;
}

// The packages whose fonts the chosen set draws in.
QStringList packagesOfSet()
{
    // DejaVu is in each set because sans and serif come from it; a set changes the monospace font
    // only. An unknown name falls through to DejaVu alone, as it does in families().
    const QString set = chosenSet();
    if (set == QLatin1String("noto-mono"))
        return { QStringLiteral("fonts-dejavu-core"), QStringLiteral("fonts-noto-mono") };
    if (set == QLatin1String("liberation-mono"))
        return { QStringLiteral("fonts-dejavu-core"), QStringLiteral("fonts-liberation") };
    return { QStringLiteral("fonts-dejavu-core") };
}

// Paths and family names go into XML, where a bare "&" or "<" would make the file malformed: a
// folder "a&b" is written as "a&amp;b".
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}
} // namespace

TestFonts::Families TestFonts::families()
{
    const QString set = chosenSet();
    if (set == QLatin1String("noto-mono"))
        return { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif"), QStringLiteral("Noto Sans Mono") };
    if (set == QLatin1String("liberation-mono"))
        return { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Mono") };
    return { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Sans Mono") };
}

QStringList TestFonts::missing()
{
    QStringList out;
    // An unknown set adds its own line and the check goes on with the DejaVu files, so one call
    // can report both problems.
    if (!QStringList({ QStringLiteral("dejavu"), QStringLiteral("noto-mono"), QStringLiteral("liberation-mono") })
             .contains(chosenSet()))
        out << QStringLiteral("BRIVEL_TEST_FONTS=%1 names no set of fonts").arg(chosenSet());
    const QStringList packages = packagesOfSet();
    for (const FontFile& file : kFiles) {
        // Files of packages outside the set are skipped: with "dejavu", an absent
        // LiberationMono-Regular.ttf is no problem.
        if (packages.contains(QLatin1String(file.package)) && !QFileInfo::exists(QLatin1String(file.path)))
            out << QStringLiteral("%1 (%2)").arg(QLatin1String(file.path), QLatin1String(file.package));
    }
    return out;
}

void TestFonts::useFixedFonts(const QString& root)
{
    // The fonts, each by a link of its own in a folder of the test's: fontconfig reads that
    // folder alone.
    const QString folder = root + QStringLiteral("/fonts");
    // The folder must exist before the loop, since QFile::link does not create the folders on its
    // way.
    QDir().mkpath(folder);
    for (const FontFile& file : kFiles) {
        const QString path = QLatin1String(file.path);
        // Installed files are linked whatever the set: the aliases below, not the links, make the
        // choice.
        if (QFileInfo::exists(path))
            QFile::link(path, folder + QLatin1Char('/') + QFileInfo(path).fileName());
    }
    // Helpers running as another user read them too.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const Families f = families();
    // Writes one alias element for each generic name: { "serif", "Serif" } with "DejaVu Serif"
    // gives two, both preferring that family.
    const auto alias = [](const QStringList& generics, const QString& family) {
        QString out;
        for (const QString& generic : generics)
            out += QStringLiteral("  <alias binding=\"same\"><family>%1</family><prefer><family>%2</family></prefer></alias>\n")
                       .arg(escaped(generic), escaped(family));
        return out;
    };
    // The values go in with a single arg call, so a "%3" inside a path is not taken for a
    // placeholder. In the rules, "assign" replaces what the pattern asked for and "append" adds a
    // value behind it. "append_last" puts the sans family at the very end, so the requested and
    // aliased families are tried first.
    const QString config
        = QStringLiteral("<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<fontconfig>\n"
                         "  <dir>%1</dir>\n"
                         "  <cachedir>%2</cachedir>\n"
                         // As Debian's own configuration draws text.
                         "  <match target=\"pattern\">\n"
                         "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
                         "    <edit name=\"hintstyle\" mode=\"append\"><const>hintslight</const></edit>\n"
                         "    <edit name=\"rgba\" mode=\"append\"><const>none</const></edit>\n"
                         "    <edit name=\"lcdfilter\" mode=\"append\"><const>lcddefault</const></edit>\n"
                         "  </match>\n"
                         "%3"
                         // Any other family asked for: the sans-serif one.
                         "  <match target=\"pattern\">\n"
                         "    <edit name=\"family\" mode=\"append_last\"><string>%4</string></edit>\n"
                         "  </match>\n"
                         "</fontconfig>\n")
              .arg(escaped(folder), escaped(root + QStringLiteral("/fontconfig-cache")),
                  alias({ QStringLiteral("sans-serif"), QStringLiteral("sans"), QStringLiteral("Sans Serif") }, f.sans)
                      + alias({ QStringLiteral("serif"), QStringLiteral("Serif") }, f.serif)
                      + alias({ QStringLiteral("monospace"), QStringLiteral("mono"), QStringLiteral("Monospace") }, f.monospace),
                  escaped(f.sans));
    const QString path = root + QStringLiteral("/fonts.conf");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(config.toUtf8());
    // Closing flushes the text to disk before the variable below leads fontconfig to it.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
}
