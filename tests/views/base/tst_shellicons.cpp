#include "TestEnvironment.h"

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
    void initTestCase() { ShellIcons::useDesktopTheme(); }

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
};

BRIVEL_TEST_WIDGETS_MAIN(TestShellIcons)
#include "tst_shellicons.moc"
