#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/files/FileItem.h"
#include "core/files/IconThemeIndex.h"
#include "views/base/ShellIcons.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QtTest/QtTest>

// The shell's icons come from the installed icon theme (Adwaita on Debian).
class TestShellIcons : public QObject
{
    Q_OBJECT

private slots:

    void drawnAsTheThemeDrawsThem_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : { "go-previous", "go-next", "view-grid", "view-list", "edit-find", "folder", "user-trash",
                 "starred", "non-starred", "view-dual" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // A symbolic icon drawn straight from its SVG file looks exactly as the theme's own
    // engine draws it, tinted the same way, in every size and mode.
    void drawnAsTheThemeDrawsThem()
    {
        QFETCH(QString, name);
        const QString symbolic = name + QStringLiteral("-symbolic");
        if (QIcon::fromTheme(symbolic).isNull())
            QSKIP("the icon theme lacks this icon");
        const QIcon direct = ShellIcons::named(name);
        const QIcon throughTheme = ShellIcons::tinted(QIcon::fromTheme(symbolic));
        QVERIFY(!direct.isNull());
        for (int side : { 12, 16, 22, 24, 32, 48 }) {
            for (QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled, QIcon::Selected }) {
                const QImage a = direct.pixmap(QSize(side, side), mode).toImage().convertToFormat(QImage::Format_ARGB32);
                const QImage b = throughTheme.pixmap(QSize(side, side), mode).toImage().convertToFormat(QImage::Format_ARGB32);
                QCOMPARE(a.size(), b.size());
                QVERIFY2(a == b, qPrintable(QStringLiteral("%1 at %2 px, mode %3").arg(name).arg(side).arg(int(mode))));
            }
        }
    }

    // Adwaita's symbolic icons are single SVG files; a coloured icon with PNG sizes is not.
    void scalableFiles()
    {
        if (QIcon::fromTheme(QStringLiteral("go-previous-symbolic")).isNull())
            QSKIP("the icon theme lacks symbolic icons");
        const QString file = IconThemeIndex::scalableFile(QStringLiteral("go-previous-symbolic"));
        if (file.isEmpty())
            QSKIP("the icon theme has no valid icon cache");
        QVERIFY(file.endsWith(QStringLiteral("/go-previous-symbolic.svg")));
        QVERIFY(QFile::exists(file));
        // Colour icons come in PNG sizes too: Qt chooses among them by size.
        QVERIFY(IconThemeIndex::scalableFile(QStringLiteral("folder")).isEmpty());
        QVERIFY(IconThemeIndex::scalableFile(QStringLiteral("no-such-icon-anywhere")).isEmpty());
    }

    void fileIcons_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<QUrl>("sameType"); // another item of the same type
        QTest::addColumn<QString>("themeName"); // the theme's icon drawn
        // clang-format off
        QTest::newRow("folder") << QUrl("file:///tmp/Progetti") << true << QUrl("file:///home/Foto") << "folder";
        QTest::newRow("server folder") << QUrl("sftp://anna@host:22/home/foto") << true << QUrl("ftp://host/pub") << "folder-remote";
        QTest::newRow("type only by family") << QUrl("file:///tmp/note.txt") << false << QUrl("sftp://host/LEGGIMI.txt") << "text-x-generic";
        QTest::newRow("office document") << QUrl("file:///tmp/conti.pdf") << false << QUrl("ftp://host/LEGGIMI.pdf") << "x-office-document";
        QTest::newRow("unknown type") << QUrl("file:///tmp/dati.zzqq") << false << QUrl("file:///tmp/LEGGIMI") << "application-x-generic";
        // clang-format on
    }

    // Every view draws a listed item from its icon name: the theme's icon of the type, of
    // its family when the theme lacks the type's own, a plain page at last; one icon for
    // all the items of a type, wherever they are.
    void fileIcons()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, isDirectory);
        QFETCH(QUrl, sameType);
        QFETCH(QString, themeName);
        const QIcon icon = ShellIcons::file(url, isDirectory);
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(16, 16).isNull());
        QCOMPARE(ShellIcons::file(sameType, isDirectory).cacheKey(), icon.cacheKey());
        FileItem item;
        item.url = url;
        item.name = url.fileName();
        item.isDirectory = isDirectory;
        QCOMPARE(ShellIcons::file(item).cacheKey(), icon.cacheKey());
        if (QIcon::fromTheme(themeName).isNull())
            QSKIP("the icon theme lacks this icon");
        QCOMPARE(icon.name(), themeName);
    }
};

BRIVEL_TEST_PROGRAM_MAIN(TestShellIcons)
#include "tst_shellicons.moc"
