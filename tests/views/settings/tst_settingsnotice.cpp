#include "TestEnvironment.h"

#include "platform/UserDefaults.h"
#include "views/settings/SettingsNotice.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

// What the user is told of the settings file: a damaged one put aside, once at start,
// and changes that can't be written.
class SettingsNoticeTest : public QObject
{
    Q_OBJECT

    static QList<QMessageBox*> notices(QWidget& window)
    {
        return window.findChildren<QMessageBox*>(QStringLiteral("settingsNotice"));
    }

private slots:
    void damagedFileIsToldOnceAtStart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("NaN") << QByteArray("{\"showGit\": false, \"ratio\": NaN}");
        QTest::newRow("1e400") << QByteArray("{\"showGit\": false, \"big\": 1e400}");
        QTest::newRow("nested too deep") << QByteArray("{\"deep\": ") + QByteArray(2000, '[') + QByteArray(2000, ']') + "}";
    }
    void damagedFileIsToldOnceAtStart()
    {
        QFETCH(QByteArray, content);
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json");
        TestEnvironment::writeFile(path, content);
        QWidget window;
        window.show();
        {
            UserDefaults defaults(path);
            SettingsNotice::install(defaults, &window);
            QTRY_COMPARE(notices(window).size(), 1);
            QMessageBox* notice = notices(window).first();
            QCOMPARE(notice->text(), SettingsNotice::damagedText(path + QStringLiteral(".bad")));
            QVERIFY(notice->text().contains(path + QStringLiteral(".bad")));
            QCOMPARE(notice->textFormat(), Qt::PlainText);
            QVERIFY(QFile::exists(path + QStringLiteral(".bad")));
            notice->accept();
            QTRY_VERIFY(notices(window).isEmpty());
        }
        // The next start finds no damaged file, and says nothing.
        UserDefaults again(path);
        SettingsNotice::install(again, &window);
        QCoreApplication::processEvents();
        QVERIFY(notices(window).isEmpty());
    }

    // A settings file that can't be read at all (here a folder in its place) is told too.
    void unreadableSettingsAreTold()
    {
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json");
        QVERIFY(QDir().mkpath(path));
        QWidget window;
        window.show();
        UserDefaults defaults(path);
        QVERIFY(!defaults.loadError().isEmpty());
        SettingsNotice::install(defaults, &window);
        QTRY_COMPARE(notices(window).size(), 1);
        QCOMPARE(notices(window).first()->text(), SettingsNotice::unreadableText(path, defaults.loadError()));
        // The first change puts it aside and writes the settings.
        defaults.setBool(QStringLiteral("showGit"), false);
        QCOMPARE(defaults.saveError(), QString());
        QVERIFY(QFileInfo(path + QStringLiteral(".bad")).isDir());
        QCOMPARE(UserDefaults(path).boolValue(QStringLiteral("showGit"), true), false);
    }

    void unwritableSettingsAreTold()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // A file where the folder should be: no write can succeed, not even as root.
        TestEnvironment::writeFile(dir + QStringLiteral("/brivel"), "in the way");
        const QString path = dir + QStringLiteral("/brivel/defaults.json");
        QWidget window;
        window.show();
        UserDefaults defaults(path);
        SettingsNotice::install(defaults, &window);
        QCoreApplication::processEvents();
        QVERIFY(notices(window).isEmpty());
        defaults.setBool(QStringLiteral("showGit"), false);
        QTRY_COMPARE(notices(window).size(), 1);
        const QString text = notices(window).first()->text();
        QVERIFY2(text.startsWith(QStringLiteral("Impossibile salvare le impostazioni in «%1»: ").arg(path)), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("Le modifiche valgono solo finché Brivel resta aperto.")));
        // Not again for every change of the same failing streak.
        defaults.setBool(QStringLiteral("showGit"), true);
        QCoreApplication::processEvents();
        QCOMPARE(notices(window).size(), 1);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(SettingsNoticeTest)
#include "tst_settingsnotice.moc"
