/*
 * Exercises the favourites and dock lists, and the isFolder() check, on real folders and a real
 * JSON settings file. Tests seed a setting, build a store over it, change the list, then compare
 * three views: the list in memory, the JSON on disk, and what a store built after restart() reads
 * back. Order matters, since restart() replaces the settings object that earlier stores were built
 * on. The presence or absence of the settings file also serves as evidence, telling a call that
 * saved from one that left the disk alone.
 */
#include "core/base/ArchiveCache.h"
#include "core/files/DockStore.h"
#include "core/files/FavoritesStore.h"
#include "core/files/IsFolder.h"

#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest/QtTest>

#include <memory>
#include <sys/stat.h>

namespace
{
QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The settings as another process would find them on disk.
QJsonObject storedSettings(const QString& file)
{
    // A missing file or broken JSON gives an empty object, so a lookup of a setting then yields an
    // empty array rather than an error.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// toLocalFile() is empty for a URL that isn't a local file, so a remote entry would show up as an
// empty string and fail the comparison.
QStringList paths(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out.append(u.toLocalFile());
    return out;
}
} // namespace

// Settings live in a folder made anew for each run, but HOME and XDG_CONFIG_HOME are shared by the
// whole process: a test that puts folders or user-dirs.dirs there has to take them away again, or
// the default favourites of later tests change.
class TestFolderStores : public QObject
{
    Q_OBJECT

    QString m_dir;
    // Only a path: init() doesn't create the file, so its existence later means that something was
    // saved.
    QString m_settingsFile;
    std::unique_ptr<UserDefaults> m_defaults;

    // A store created afresh over the same settings file, as at the next start.
    UserDefaults& restart()
    {
        // The new object is built first and the old one destroyed by the assignment. References
        // returned by earlier calls dangle from here on, so stores built on them must not be used
        // for further work.
        m_defaults = std::make_unique<UserDefaults>(m_settingsFile);
        return *m_defaults;
    }

    // mkpath() makes missing parents too and accepts a folder that already exists, so a nested
    // name such as "Calcolatrice.app/Contents" takes one call.
    QString folder(const QString& name)
    {
        const QString path = m_dir + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }

private slots:
    // Qt Test calls this before every test function and again before every data row, so rows can't
    // see each other's settings or folders.
    void init()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("stores"));
        m_settingsFile = m_dir + QStringLiteral("/defaults.json");
        restart();
    }

    void firstStartShowsDefaultsWithoutWriting()
    {
        const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
        const QStringList expected { home, home + "/Desktop", home + "/Documents", home + "/Downloads", home + "/Pictures",
            home + "/Music", home + "/Videos" };
        // Default folders that don't exist are left out, so the whole set has to be on disk for
        // the full list to appear.
        for (const QString& path : expected)
            QDir().mkpath(path);
        FavoritesStore favorites(*m_defaults);
        DockStore dock(*m_defaults);
        QCOMPARE(paths(favorites.urls()), expected);
        QVERIFY(dock.urls().isEmpty());
        // Showing the defaults must not save them: building the stores and reading their lists
        // leaves the disk untouched.
        QVERIFY(!QFile::exists(m_settingsFile));
        // mid(1) skips the home folder itself, which later tests still need.
        for (const QString& path : expected.mid(1))
            QDir().rmdir(path);
    }

    // Without user-dirs.dirs the standard folders fall back to English names; those the
    // home folder lacks are not offered, since they would only open to an error.
    void missingDefaultFoldersAreLeftOut()
    {
        const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
        QVERIFY(QDir().mkpath(home + "/Documents"));
        QVERIFY(!QFileInfo::exists(home + "/Desktop"));
        // Music exists but is a file, so a check for mere existence would wrongly offer it.
        TestEnvironment::writeFile(home + "/Music", "a file, not a folder");
        // The result is kept and compared only after the clean-up, because a failing QCOMPARE
        // returns at once and would leave Documents and Music behind in the shared home.
        const QStringList got = paths(FavoritesStore::defaults());
        QFile::remove(home + "/Music");
        QDir().rmdir(home + "/Documents");
        QCOMPARE(got, (QStringList { home, home + "/Documents" }));
    }

    void defaultsFollowTheUsersOwnFolderNames()
    {
        // A desktop in Italian names its standard folders in user-dirs.dirs.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        TestEnvironment::writeFile(
            config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\nXDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\n");
        const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
        // Documents isn't in user-dirs.dirs, so it keeps its English name. It must exist all the
        // same: the order is home, desktop, documents, downloads, and without it Scaricati would
        // move from index 3 to 2.
        for (const char* name : { "Scrivania", "Documents", "Scaricati" })
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(name));
        const QList<QUrl> defaults = FavoritesStore::defaults();
        QFile::remove(config + "/user-dirs.dirs");
        for (const char* name : { "Scrivania", "Documents", "Scaricati" })
            QDir().rmdir(home + QLatin1Char('/') + QLatin1String(name));
        // value() gives an empty URL when the list is too short, so a missing default fails the
        // comparison instead of stopping the program as at() could.
        QCOMPARE(defaults.value(1), local(home + "/Scrivania"));
        QCOMPARE(defaults.value(3), local(home + "/Scaricati"));
    }

    void emptiedFavouritesStayEmpty()
    {
        {
            FavoritesStore favorites(*m_defaults);
            // The loop walks a copy, since remove() changes the store's own list.
            const QList<QUrl> all = favorites.urls();
            for (const QUrl& u : all)
                favorites.remove(u);
            QVERIFY(favorites.urls().isEmpty());
        }
        QCOMPARE(storedSettings(m_settingsFile).value("favorites_v1").toArray().size(), 0);
        // A missing setting would also read as an array of size 0. The restarted store settles it:
        // an unset list would bring the defaults back, a saved empty one stays empty.
        FavoritesStore again(restart());
        QVERIFY(again.urls().isEmpty());
    }

    void malformedSettingFallsBack_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("text") << QJsonValue(QStringLiteral("/home"));
        // One entry of the wrong type discards the whole array; "/a" is not rescued from it.
        QTest::newRow("array with a number") << QJsonValue(QJsonArray { QStringLiteral("/a"), 3 });
        QTest::newRow("object") << QJsonValue(QJsonObject { { "a", "b" } });
    }

    void malformedSettingFallsBack()
    {
        QFETCH(QJsonValue, stored);
        m_defaults->setValue("favorites_v1", stored);
        m_defaults->setValue("dockFolders_v1", stored);
        FavoritesStore favorites(restart());
        // Takes the object that restart() has just made. A second restart() here would destroy the
        // one the favourites were built on.
        DockStore dock(*m_defaults);
        QCOMPARE(favorites.urls(), FavoritesStore::defaults());
        QVERIFY(dock.urls().isEmpty());
    }

    void toggleAddsAndRemoves()
    {
        // Seeding a list keeps the defaults out of the comparisons below. "/a" is not created
        // here, yet it stays listed: a stored favourite isn't checked for existence.
        m_defaults->setStringList("favorites_v1", { "/a" });
        FavoritesStore favorites(restart());
        QSignalSpy changed(&favorites, &FavoritesStore::urlsChanged);
        const QString f = folder("Progetti");
        // Written with "." and "..": stored standardised, so the second toggle finds it.
        favorites.toggle(local(f + "/./sotto/.."));
        QCOMPARE(paths(favorites.urls()), QStringList({ "/a", f }));
        QCOMPARE(storedSettings(m_settingsFile).value("favorites_v1").toArray(), QJsonArray({ "/a", f }));
        favorites.toggle(local(f + "/"));
        QCOMPARE(paths(favorites.urls()), QStringList({ "/a" }));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(FavoritesStore(restart()).urls(), QList<QUrl> { local("/a") });
    }

    void toggleIgnoresRemoteFolders_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("sftp") << QUrl("sftp://anna@server:22/home/anna");
        QTest::newRow("s3") << QUrl("s3://key@bucket.example:443/dati");
        QTest::newRow("dav") << QUrl("dav://anna@nas:80/");
    }

    void toggleIgnoresRemoteFolders()
    {
        QFETCH(QUrl, url);
        FavoritesStore favorites(*m_defaults);
        const QList<QUrl> before = favorites.urls();
        favorites.toggle(url);
        QCOMPARE(favorites.urls(), before);
        // The list in memory still equals the defaults, and a refused toggle must not save them as
        // if the user had chosen them.
        QVERIFY(!QFile::exists(m_settingsFile));
    }

    void removeAlwaysSaves()
    {
        m_defaults->setStringList("favorites_v1", { "/a", "/b", "/a" });
        FavoritesStore favorites(restart());
        // With the file gone, its return proves a save. Removing "/c", which isn't in the list,
        // still writes the list, and the repeated "/a" is kept as loaded.
        QFile::remove(m_settingsFile);
        favorites.remove(local("/c"));
        QCOMPARE(storedSettings(m_settingsFile).value("favorites_v1").toArray(), QJsonArray({ "/a", "/b", "/a" }));
        // Both copies of "/a" go in one call, leaving only "/b".
        favorites.remove(local("/a"));
        QCOMPARE(paths(favorites.urls()), QStringList { "/b" });
    }

    void moveReorders_data()
    {
        // The destination is a gap in the list before the move, from 0 to 4, so moved items in
        // front of it have to be discounted. For { 0, 3 } to 2: a and d are taken out, leaving b
        // c; one of them stood before the gap, so they go in at 2 - 1 = 1, giving b a d c.
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QString>("result");
        QTest::newRow("first to end") << QList<int> { 0 } << 4 << "bcda";
        QTest::newRow("last to front") << QList<int> { 3 } << 0 << "dabc";
        QTest::newRow("one down") << QList<int> { 1 } << 3 << "acbd";
        QTest::newRow("onto itself") << QList<int> { 1 } << 1 << "abcd";
        QTest::newRow("just after itself") << QList<int> { 1 } << 2 << "abcd";
        QTest::newRow("two apart to front") << QList<int> { 1, 3 } << 0 << "bdac";
        QTest::newRow("two around destination") << QList<int> { 0, 3 } << 2 << "badc";
    }

    void moveReorders()
    {
        QFETCH(QList<int>, offsets);
        QFETCH(int, destination);
        QFETCH(QString, result);
        m_defaults->setStringList("favorites_v1", { "/a", "/b", "/c", "/d" });
        FavoritesStore favorites(restart());
        // A QSet has no order of its own, so the moved folders must keep the order of the list: {
        // 1, 3 } to the front gives b d, never d b.
        favorites.move(QSet<int>(offsets.begin(), offsets.end()), destination);
        QString order;
        for (const QUrl& u : favorites.urls())
            order += u.toLocalFile().mid(1);
        QCOMPARE(order, result);
        QCOMPARE(storedSettings(m_settingsFile).value("favorites_v1").toArray().size(), 4);
    }

    void symbols_data()
    {
        // These rows create no folders, so symbol() has to go by the path alone. The English names
        // hold only while there is no user-dirs.dirs in the configuration folder.
        const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("home with /.") << local(home + "/.") << "house";
        QTest::newRow("home with /") << local(home + "/") << "house";
        QTest::newRow("desktop") << local(home + "/Desktop") << "menubar.dock.rectangle";
        QTest::newRow("documents") << local(home + "/Documents") << "doc.text";
        QTest::newRow("downloads") << local(home + "/x/../Downloads") << "arrow.down.circle";
        QTest::newRow("pictures") << local(home + "/Pictures") << "photo";
        QTest::newRow("music") << local(home + "/Music") << "music.note";
        QTest::newRow("videos") << local(home + "/Videos") << "film";
        QTest::newRow("applications") << local("/Applications") << "square.grid.2x2";
        // Only the exact path has a symbol of its own; a folder below it gets the plain one.
        QTest::newRow("inside applications") << local("/Applications/Calcolatrice") << "folder";
        QTest::newRow("inside home") << local(home + "/Progetti") << "folder";
    }

    void symbols()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, symbol);
        QCOMPARE(FavoritesStore::symbol(url), symbol);
    }

    void dockAddsOnlyNewFolders()
    {
        const QString known = folder("Nota");
        const QString fresh = folder("Nuova");
        const QString file = m_dir + "/documento.txt";
        TestEnvironment::writeFile(file, "x");
        m_defaults->setStringList("dockFolders_v1", { known });
        DockStore dock(restart());
        // Just one of the six counts: the file is no folder, known is already there despite its
        // slash, fresh comes in by its "/." form, the next entry repeats it within the same drop,
        // "mancante" doesn't exist, and the last is remote though its path matches a local folder.
        const QList<QUrl> dropped { local(file), local(known + "/"), local(fresh + "/."), local(fresh),
            local(m_dir + "/mancante"), QUrl("sftp://anna@server:22" + fresh) };
        QCOMPARE(dock.add(dropped), 1);
        QCOMPARE(paths(dock.urls()), QStringList({ known, fresh }));
        QCOMPARE(storedSettings(m_settingsFile).value("dockFolders_v1").toArray(), QJsonArray({ known, fresh }));
        QCOMPARE(DockStore(restart()).urls(), dock.urls());
    }

    // A folder of a browsed archive's temporary copy is gone once the cache is emptied:
    // neither store takes one (a favourite says why), and one an older version stored is
    // left out at the next start, beside the folders that stay.
    void archiveCacheFoldersAreNotKept()
    {
        const QString cached = ArchiveCache::root() + "/0123456789abcdef/cartella";
        // The folder is really on disk, so the stores can't be leaving it out merely because it is
        // missing.
        QVERIFY(QDir().mkpath(cached));
        const QString kept = folder("Progetti");
        // Written straight to the settings, since the stores themselves would refuse the cached
        // folder.
        m_defaults->setStringList("favorites_v1", { kept, cached });
        m_defaults->setStringList("dockFolders_v1", { cached, kept });
        FavoritesStore favorites(restart());
        DockStore dock(*m_defaults);
        QCOMPARE(paths(favorites.urls()), QStringList { kept });
        QCOMPARE(paths(dock.urls()), QStringList { kept });
        QSignalSpy favoritesChanged(&favorites, &FavoritesStore::urlsChanged);
        QSignalSpy dockChanged(&dock, &DockStore::urlsChanged);
        QCOMPARE(favorites.toggle(local(cached)), std::optional(ArchiveCache::refusalText()));
        // The root of the cache is refused as well, not only the folders below it.
        QCOMPARE(dock.add({ local(cached), local(ArchiveCache::root()) }), 0);
        QCOMPARE(paths(favorites.urls()), QStringList { kept });
        QCOMPARE(paths(dock.urls()), QStringList { kept });
        QCOMPARE(favoritesChanged.count(), 0);
        QCOMPARE(dockChanged.count(), 0);
        QDir(ArchiveCache::root()).removeRecursively();
    }

    void dockAddingNothingWritesNothing()
    {
        DockStore dock(*m_defaults);
        QSignalSpy changed(&dock, &DockStore::urlsChanged);
        // Unlike remove(), which saves even when nothing matched, add() must neither write nor
        // signal unless a folder came in.
        QCOMPARE(dock.add({ local(m_dir + "/mancante") }), 0);
        QCOMPARE(dock.add({}), 0);
        QVERIFY(!QFile::exists(m_settingsFile));
        QCOMPARE(changed.count(), 0);
    }

    void dockContainsByStandardPath()
    {
        const QString a = folder("a");
        DockStore dock(*m_defaults);
        dock.add({ local(a) });
        QVERIFY(dock.contains(local(a + "/")));
        QVERIFY(dock.contains(local(m_dir + "/b/../a")));
        QVERIFY(!dock.contains(local(m_dir)));
        // A server folder with the same path is another folder.
        QVERIFY(!dock.contains(QUrl("sftp://anna@server:22" + a)));
        // Removal has to compare the whole URL; by path alone this call would take out the local
        // folder.
        dock.remove(QUrl("sftp://anna@server:22" + a));
        QCOMPARE(dock.urls().size(), 1);
    }

    void dockMoves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("result");
        // A target outside the list leaves the order alone; the folder isn't wrapped round to the
        // other end.
        QTest::newRow("first left") << "a" << -1 << "abc";
        QTest::newRow("last right") << "c" << 1 << "abc";
        QTest::newRow("first right") << "a" << 1 << "bac";
        QTest::newRow("last left") << "c" << -1 << "acb";
        // The two folders change places, and those between them stay put: a and c swap to give c b
        // a, where sliding a along would give b c a.
        QTest::newRow("two right") << "a" << 2 << "cba";
        QTest::newRow("not in dock") << "z" << 1 << "abc";
    }

    void dockMoves()
    {
        QFETCH(QString, name);
        QFETCH(int, offset);
        QFETCH(QString, result);
        DockStore dock(*m_defaults);
        // z exists but is never added, so its row tests a folder unknown to the dock, not a
        // missing one.
        folder("z");
        dock.add({ local(folder("a")), local(folder("b")), local(folder("c")) });
        // add() has just saved the list. Deleting the file means that only a save by move() can
        // bring it back for the check at the end.
        QFile::remove(m_settingsFile);
        dock.move(local(m_dir + "/" + name), offset);
        QString order;
        for (const QUrl& u : dock.urls())
            order += QFileInfo(u.toLocalFile()).fileName();
        QCOMPARE(order, result);
        // Only a real move writes the setting.
        QCOMPARE(QFile::exists(m_settingsFile), result != "abc");
    }

    void dockRemoveAlwaysSaves()
    {
        const QString a = folder("a");
        DockStore dock(*m_defaults);
        dock.add({ local(a) });
        QFile::remove(m_settingsFile);
        // Nothing matches, yet the list is saved, whereas move() writes only when the order
        // changes.
        dock.remove(local(m_dir + "/altro"));
        QCOMPARE(storedSettings(m_settingsFile).value("dockFolders_v1").toArray(), QJsonArray({ a }));
        dock.remove(local(a + "/."));
        QVERIFY(dock.urls().isEmpty());
        QCOMPARE(storedSettings(m_settingsFile).value("dockFolders_v1").toArray(), QJsonArray());
    }

    void isFolderTest_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("expected");
        QTest::newRow("folder") << "cartella" << true;
        // A folder counts as one whatever its extension.
        QTest::newRow("folder named like an application") << "Calcolatrice.app" << true;
        QTest::newRow("file") << "file.txt" << false;
        QTest::newRow("missing") << "mancante" << false;
        QTest::newRow("link to folder") << "link-cartella" << true;
        QTest::newRow("link to file") << "link-file" << false;
        QTest::newRow("dangling link") << "link-rotto" << false;
    }

    void isFolderTest()
    {
        QFETCH(QString, relative);
        QFETCH(bool, expected);
        folder("cartella");
        folder("Calcolatrice.app/Contents");
        TestEnvironment::writeFile(m_dir + "/file.txt", "x");
        QFile::link(m_dir + "/cartella", m_dir + "/link-cartella");
        QFile::link(m_dir + "/file.txt", m_dir + "/link-file");
        // The link is made though its target doesn't exist. isFolder() must follow links, so the
        // answer depends on the target: true for a folder, false for a file or for nothing.
        QFile::link(m_dir + "/mancante", m_dir + "/link-rotto");
        QCOMPARE(isFolder(local(m_dir + "/" + relative)), expected);
    }

    // Folders whose names are not UTF-8 (Latin-1 "café" and "cafè") stay themselves in both
    // stores across a restart: neither becomes the other, nor a "caf\uFFFD" no one has.
    // Text paths are stored as plain paths, as ever.
    void foldersWithByteNamesSurviveARestart()
    {
        const QByteArray dir = FileOps::pathBytes(m_dir);
        const QByteArray acute = dir + "/caf\xe9";
        const QByteArray grave = dir + "/caf\xe8";
        // Made with the system call because QDir takes a QString, and decoding these names as
        // UTF-8 would turn both stray bytes into U+FFFD and the two folders into one name.
        for (const QByteArray& path : { acute, grave })
            QVERIFY(::mkdir(path.constData(), 0700) == 0);
        const QString text = folder("testo");
        // An empty list, not an unset one, keeps the defaults out, so the two toggled folders land
        // at indexes 0 and 1.
        m_defaults->setStringList("favorites_v1", {});
        {
            FavoritesStore favorites(restart());
            favorites.toggle(FileOps::localUrl(acute + "/."));
            favorites.toggle(local(text));
            DockStore dock(*m_defaults);
            QCOMPARE(dock.add({ FileOps::localUrl(acute + "/"), local(text) }), 2);
            QVERIFY(!dock.contains(FileOps::localUrl(grave)));
            QCOMPARE(dock.add({ FileOps::localUrl(grave) }), 1);
        }
        const QJsonObject stored = storedSettings(m_settingsFile);
        QCOMPARE(stored.value("favorites_v1").toArray().at(1), QJsonValue(text));
        // The name that isn't text is stored as a file URL, which can carry the byte
        // percent-encoded; a JSON string holds Unicode text and couldn't hold the raw byte.
        QVERIFY(stored.value("favorites_v1").toArray().at(0).toString().startsWith("file:///"));
        FavoritesStore favorites(restart());
        DockStore dock(*m_defaults);
        QCOMPARE(favorites.urls().size(), 2);
        QCOMPARE(FileOps::nativePath(favorites.urls().at(0)), acute);
        QCOMPARE(favorites.urls().at(1), local(text));
        QVERIFY(favorites.contains(FileOps::localUrl(acute + "/")));
        QVERIFY(!favorites.contains(FileOps::localUrl(grave)));
        QCOMPARE(dock.urls().size(), 3);
        QCOMPARE(FileOps::nativePath(dock.urls().at(0)), acute);
        // The order of adding was acute, text, grave, so grave is at index 2.
        QCOMPARE(FileOps::nativePath(dock.urls().at(2)), grave);
        QVERIFY(isFolder(dock.urls().at(2)));
        // Taking out grave must leave acute, whose name differs by a single byte.
        dock.remove(FileOps::localUrl(grave));
        QCOMPARE(dock.urls().size(), 2);
        QCOMPARE(FileOps::nativePath(dock.urls().at(0)), acute);
    }

    void isFolderOfRemoteUrlIsFalse()
    {
        // The path "/" is also a local folder, so a check that ignored the scheme would answer
        // true here.
        QVERIFY(!isFolder(QUrl("sftp://anna@server:22/")));
        QVERIFY(!isFolder(QUrl()));
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this .cpp; without it
// the class's meta-object code would be missing at link time.
BRIVEL_TEST_MAIN(TestFolderStores)

#include "tst_favoritesstore.moc"
