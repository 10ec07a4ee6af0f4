#include "FifoFixture.h"
#include "TestEnvironment.h"

#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtConcurrent>

class UserDefaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void valuesKeepTheirTypesAcrossReload()
    {
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json");
        {
            UserDefaults store(path);
            store.setInt(QStringLiteral("transferMaxKBps"), 512);
            store.setString(QStringLiteral("iconSize"), QStringLiteral("64"));
            store.setBool(QStringLiteral("confirmTrash"), false);
            store.setStringList(QStringLiteral("favorites_v1"), { QStringLiteral("/a"), QStringLiteral("/b") });
        }
        UserDefaults store(path);
        QCOMPARE(store.intValue(QStringLiteral("transferMaxKBps"), -1), 512);
        // A number stored as text is not a number.
        QCOMPARE(store.intValue(QStringLiteral("iconSize"), 48), 48);
        QCOMPARE(store.stringValue(QStringLiteral("iconSize")), QStringLiteral("64"));
        QCOMPARE(store.boolValue(QStringLiteral("confirmTrash"), true), false);
        QCOMPARE(store.boolValue(QStringLiteral("missing"), true), true);
        QCOMPARE(store.stringList(QStringLiteral("favorites_v1")), (QStringList { QStringLiteral("/a"), QStringLiteral("/b") }));
        store.remove(QStringLiteral("confirmTrash"));
        QVERIFY(!UserDefaults(path).contains(QStringLiteral("confirmTrash")));
    }

    void changedSignalNamesTheKey()
    {
        UserDefaults store(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        QSignalSpy spy(&store, &UserDefaults::changed);
        store.setInt(QStringLiteral("a"), 1);
        store.remove(QStringLiteral("a"));
        store.remove(QStringLiteral("a")); // nothing to remove: no signal
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
    }

    void damagedFileIsKeptAside()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QString path = dir + QStringLiteral("/defaults.json");
        TestEnvironment::writeFile(path, "{ not json");
        TestEnvironment::writeFile(path + QStringLiteral(".bad"), "older damage");
        UserDefaults store(path);
        QVERIFY(!store.contains(QStringLiteral("x")));
        store.setInt(QStringLiteral("x"), 1);
        // The earlier .bad file is not overwritten either: the new one gets a time stamp.
        QDir folder(dir);
        const QStringList aside = folder.entryList({ QStringLiteral("defaults.json.bad*") }, QDir::Files);
        QCOMPARE(aside.size(), 2);
        QFile older(path + QStringLiteral(".bad"));
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("older damage"));
        QCOMPARE(UserDefaults(path).intValue(QStringLiteral("x")), 1);
    }

    // One value Qt's reader refuses is enough to put the whole file aside: the store
    // starts from the defaults and says where the file went, so the user can be told.
    void refusedValuesPutTheFileAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("NaN") << QByteArray("{\"transferMaxKBps\": 512, \"ratio\": NaN}");
        QTest::newRow("1e400") << QByteArray("{\"transferMaxKBps\": 512, \"big\": 1e400}");
        QTest::newRow("nested too deep") << QByteArray("{\"transferMaxKBps\": 512, \"deep\": ") + QByteArray(2000, '[')
                + QByteArray(2000, ']') + "}";
        QTest::newRow("not JSON") << QByteArray("{ not json");
    }
    void refusedValuesPutTheFileAside()
    {
        QFETCH(QByteArray, content);
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json");
        TestEnvironment::writeFile(path, content);
        UserDefaults store(path);
        QVERIFY(!store.contains(QStringLiteral("transferMaxKBps")));
        QCOMPARE(store.damagedCopy(), path + QStringLiteral(".bad"));
        QVERIFY(!QFile::exists(path));
        QFile aside(store.damagedCopy());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content);
        // Told once: the next start finds no damaged file.
        store.setInt(QStringLiteral("x"), 1);
        QCOMPARE(UserDefaults(path).damagedCopy(), QString());
        QCOMPARE(UserDefaults(path).intValue(QStringLiteral("x")), 1);
        // A healthy file is no damage.
        QCOMPARE(UserDefaults(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json")).damagedCopy(), QString());
    }

    // A change that can't be written is told, once until a change is written again; the
    // value holds for the session.
    void failedSavesAreTold()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // A file where the folder should be: no write can succeed, not even as root.
        TestEnvironment::writeFile(dir + QStringLiteral("/brivel"), "in the way");
        const QString path = dir + QStringLiteral("/brivel/defaults.json");
        UserDefaults store(path);
        QSignalSpy failed(&store, &UserDefaults::saveFailed);
        store.setInt(QStringLiteral("a"), 1);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.at(0).at(0).toString().isEmpty());
        QCOMPARE(store.saveError(), failed.at(0).at(0).toString());
        QCOMPARE(store.intValue(QStringLiteral("a")), 1);
        store.setInt(QStringLiteral("b"), 2);
        store.remove(QStringLiteral("a"));
        QCOMPARE(failed.size(), 1);
        // Writable again: the next change writes everything, and a later failure is told anew.
        QVERIFY(QFile::remove(dir + QStringLiteral("/brivel")));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/brivel")));
        store.setInt(QStringLiteral("c"), 3);
        QCOMPARE(store.saveError(), QString());
        QCOMPARE(UserDefaults(path).intValue(QStringLiteral("b")), 2);
        QVERIFY(QDir(dir + QStringLiteral("/brivel")).removeRecursively());
        TestEnvironment::writeFile(dir + QStringLiteral("/brivel"), "in the way again");
        store.setInt(QStringLiteral("d"), 4);
        QCOMPARE(failed.size(), 2);
    }

    void aFifoInPlaceOfTheFileIsNeverOpened()
    {
        // A FIFO where the settings file goes: reading it would hold the start until a
        // writer came, and free a writer that waits for a reader.
        const QString dir = TestEnvironment::makeTempDir();
        const QString path = dir + QStringLiteral("/defaults.json");
        QVERIFY(FifoFixture::make(path));
        const auto writer = FifoFixture::startWriter(path);
        QVERIFY(writer);
        std::unique_ptr<UserDefaults> store;
        QVERIFY(FifoFixture::finishesWithin([&] { store = std::make_unique<UserDefaults>(path); }, { QFile::encodeName(path) }));
        QVERIFY(writer->stillWaiting());
        QVERIFY(!store->contains(QStringLiteral("x")));
        QCOMPARE(store->loadError(), FileOps::errorText(FileOps::notRegularFile));
        // The first change puts the FIFO aside and writes a real file.
        store->setInt(QStringLiteral("x"), 1);
        QVERIFY(writer->stillWaiting());
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(UserDefaults(path).intValue(QStringLiteral("x")), 1);
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".bad")));
    }

    void concurrentReadsAndWrites()
    {
        UserDefaults store(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        QList<int> ids;
        for (int i = 0; i < 8; ++i)
            ids << i;
        QtConcurrent::blockingMap(ids, [&store](int id) {
            for (int n = 0; n < 50; ++n) {
                store.setInt(QStringLiteral("k%1").arg(id), n);
                QVERIFY(store.intValue(QStringLiteral("k%1").arg(id)) == n);
            }
        });
        UserDefaults reread(store.filePath());
        for (int i = 0; i < 8; ++i)
            QCOMPARE(reread.intValue(QStringLiteral("k%1").arg(i)), 49);
    }
};

BRIVEL_TEST_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
