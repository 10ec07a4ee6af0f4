#include "TestEnvironment.h"

#include "core/files/IconThemeIndex.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QtTest/QtTest>

#include <utime.h>

// Icon themes made for the test, with caches written by gtk-update-icon-cache, the tool
// the desktop's packages run.
class TestIconThemeIndex : public QObject
{
    Q_OBJECT

    static void writeTheme(const QString& folder, const QString& inherits, const QStringList& icons)
    {
        QByteArray index = "[Icon Theme]\nName=" + QFileInfo(folder).fileName().toUtf8() + "\n";
        if (!inherits.isEmpty())
            index += "Inherits=" + inherits.toUtf8() + "\n";
        index += "Directories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n";
        TestEnvironment::writeFile(folder + QStringLiteral("/index.theme"), index);
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::darkGray);
        QDir().mkpath(folder + QStringLiteral("/16x16/apps"));
        for (const QString& icon : icons)
            QVERIFY(image.save(folder + QStringLiteral("/16x16/apps/") + icon + QStringLiteral(".png")));
    }

    static bool updateCache(const QString& folder)
    {
        return QProcess::execute(QStringLiteral("gtk-update-icon-cache"), { QStringLiteral("-f"), QStringLiteral("-q"), folder })
            == 0;
    }

    // Sets a file's or folder's modification time `seconds` from now.
    static void touch(const QString& path, int seconds)
    {
        const time_t when = time(nullptr) + seconds;
        utimbuf times { when, when };
        QCOMPARE(utime(QFile::encodeName(path).constData(), &times), 0);
    }

    // A fresh icon root with "Probe" (inheriting hicolor) and hicolor, both cached.
    static QString makeRoot()
    {
        const QString root = TestEnvironment::makeTempDir(QStringLiteral("icons"));
        writeTheme(root + QStringLiteral("/Probe"), QStringLiteral("hicolor"), { "alpha", "beta-gamma", "delta-symbolic" });
        writeTheme(root + QStringLiteral("/hicolor"), QString(), { "epsilon" });
        for (const QString& theme : { QStringLiteral("Probe"), QStringLiteral("hicolor") }) {
            const QString folder = root + QLatin1Char('/') + theme;
            // Written before the cache, as a package installs them.
            touch(folder + QStringLiteral("/16x16/apps"), -60);
            touch(folder, -60);
            if (!updateCache(folder))
                return {};
        }
        return root;
    }

    static void useRoot(const QString& root)
    {
        QIcon::setThemeSearchPaths({ root });
        QIcon::setThemeName(QStringLiteral("Probe"));
        QIcon::setFallbackThemeName(QStringLiteral("Probe"));
    }

private slots:
    void lookups_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mayHave");
        QTest::newRow("in the theme") << QStringLiteral("alpha") << true;
        QTest::newRow("in an inherited theme") << QStringLiteral("epsilon") << true;
        QTest::newRow("a shorter form is there") << QStringLiteral("beta-gamma-delta") << true;
        QTest::newRow("symbolic keeps its suffix") << QStringLiteral("delta-x-symbolic") << true;
        QTest::newRow("symbolic of a coloured icon") << QStringLiteral("alpha-symbolic") << true;
        QTest::newRow("nowhere") << QStringLiteral("text-plain") << false;
        QTest::newRow("only its first part is like one") << QStringLiteral("beta") << false;
        QTest::newRow("empty") << QString() << false;
    }

    // What the index says agrees with Qt: a name Qt finds is never passed over.
    void lookups()
    {
        QFETCH(QString, name);
        QFETCH(bool, mayHave);
        const QString root = makeRoot();
        if (root.isEmpty())
            QSKIP("gtk-update-icon-cache is not installed");
        useRoot(root);
        QCOMPARE(IconThemeIndex::mayHave(name), mayHave);
        // Where the index is sure a name is missing, Qt finds nothing either (Qt 6.4 tries
        // no symbolic shorter forms: there the index only errs on the safe side).
        if (!name.isEmpty() && !QIcon::fromTheme(name).isNull())
            QVERIFY(mayHave);
    }

    // Where a theme folder has no cache, or one older than a folder of icons, nothing is
    // known and every name may be there.
    void unknownWithoutValidCache_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("no cache") << 0;
        QTest::newRow("icons newer than the cache") << 1;
        QTest::newRow("theme folder newer than the cache") << 2;
        QTest::newRow("cut short") << 3;
    }

    void unknownWithoutValidCache()
    {
        QFETCH(int, damage);
        const QString root = makeRoot();
        if (root.isEmpty())
            QSKIP("gtk-update-icon-cache is not installed");
        const QString hicolor = root + QStringLiteral("/hicolor");
        switch (damage) {
        case 0:
            QVERIFY(QFile::remove(hicolor + QStringLiteral("/icon-theme.cache")));
            break;
        case 1:
            touch(hicolor + QStringLiteral("/16x16/apps"), 60);
            break;
        case 2:
            touch(hicolor, 60);
            break;
        case 3:
            QVERIFY(QFile::resize(hicolor + QStringLiteral("/icon-theme.cache"), 40));
            break;
        }
        useRoot(root);
        QVERIFY(IconThemeIndex::mayHave(QStringLiteral("text-plain")));
        QVERIFY(IconThemeIndex::mayHave(QStringLiteral("alpha")));
    }
};

BRIVEL_TEST_GUI_MAIN(TestIconThemeIndex)
#include "tst_iconthemeindex.moc"
