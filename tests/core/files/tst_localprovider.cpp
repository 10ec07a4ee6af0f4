#include "TestEnvironment.h"
#include "core/base/FileNaming.h"
#include "core/files/FileSystemError.h"
#include "core/files/LocalFileSystemProvider.h"
#include "core/files/RoutingFileSystemProvider.h"
#include "core/files/TagStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace
{
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.name);
    return out;
}

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}
} // namespace

class TestLocalProvider : public QObject
{
    Q_OBJECT
private slots:
    void listsFoldersFirstInFinderOrder_data()
    {
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("hidden skipped") << false << QStringList { "Zeta", "alpha", "Érable", "File 2", "File 10" };
        QTest::newRow("hidden shown") << true
                                      << QStringList { "Zeta", ".profile", "alpha", "Érable", "File 2", "File 10",
                                             "segreto.txt" };
    }
    void listsFoldersFirstInFinderOrder()
    {
        QFETCH(bool, showHidden);
        QFETCH(QStringList, expected);
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/Zeta");
        for (const char* name : { "alpha", "File 10", "File 2", ".profile", "Érable", "segreto.txt" })
            TestEnvironment::writeFile(dir + "/" + QString::fromUtf8(name), "x");
        // Listed in the folder's .hidden file: hidden like a dot name.
        TestEnvironment::writeFile(dir + "/.hidden", "segreto.txt\n");
        QFile::remove(dir + "/.hidden.tmp");
        QStringList got = names(LocalFileSystemProvider().list(url(dir), showHidden));
        got.removeAll(".hidden");
        QCOMPARE(got, expected);
    }

    void bigFolderKeepsTheOrderAndDetails()
    {
        // Big folders are read in parallel: the result must not depend on it.
        const QString dir = TestEnvironment::makeTempDir();
        QStringList expected;
        for (int i = 1; i <= 300; ++i)
            TestEnvironment::writeFile(dir + QStringLiteral("/file %1.txt").arg(i), QByteArray(i, 'x'));
        for (int i = 1; i <= 300; ++i)
            expected.append(QStringLiteral("file %1.txt").arg(i));
        QDir().mkpath(dir + "/zz cartella");
        TagStore::write({ { "Lavoro", 0 } }, url(dir + "/file 150.txt"));
        const QList<FileItem> items = LocalFileSystemProvider().list(url(dir), false);
        QCOMPARE(items.size(), 301);
        QCOMPARE(items.first().name, QStringLiteral("zz cartella"));
        QCOMPARE(names(items.mid(1)), expected);
        for (int i = 1; i <= 300; ++i) {
            QCOMPARE(items[i].size, std::optional<qint64>(i));
            QCOMPARE(items[i], FileItem(items[i].url));
        }
        QCOMPARE(items[150].tags, (QList<FileTag> { { "Lavoro", 0 } }));
    }

    void listingWhatIsNoFolderThrows_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a file") << "file.txt";
        QTest::newRow("missing") << "manca";
    }
    void listingWhatIsNoFolderThrows()
    {
        QFETCH(QString, relative);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/file.txt", "x");
        try {
            LocalFileSystemProvider().list(url(dir + "/" + relative), true);
            QFAIL("no error");
        } catch (const FileSystemError& e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(e.code() == ENOTDIR || e.code() == ENOENT);
        }
    }

    void exists()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QVERIFY(QFile::link(dir + "/manca", dir + "/rotto"));
        LocalFileSystemProvider p;
        QVERIFY(p.exists(url(dir)));
        QVERIFY(p.exists(url(dir + "/rotto")));
        QVERIFY(!p.exists(url(dir + "/manca")));
        QVERIFY(!p.exists(url(dir + "/manca/sotto")));
    }

    void createDirectory()
    {
        const QString dir = TestEnvironment::makeTempDir();
        LocalFileSystemProvider p;
        p.createDirectory(url(dir + "/nuova"));
        QVERIFY(QFileInfo(dir + "/nuova").isDir());
        QVERIFY_THROWS_EXCEPTION(FileSystemError, p.createDirectory(url(dir + "/nuova")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, p.createDirectory(url(dir + "/manca/nuova")));
        // Never through a link: a dangling link's target is not created.
        QVERIFY(QFile::link(dir + "/altrove", dir + "/collegamento"));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, p.createDirectory(url(dir + "/collegamento")));
        QVERIFY(!QFileInfo::exists(dir + "/altrove"));
    }

    void renameNeverReplaces()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/a.txt", "primo");
        TestEnvironment::writeFile(dir + "/b.txt", "secondo");
        LocalFileSystemProvider p;
        try {
            p.rename(url(dir + "/a.txt"), url(dir + "/b.txt"));
            QFAIL("replaced an existing item");
        } catch (const FileSystemError& e) {
            QCOMPARE(e.code(), EEXIST);
        }
        QFile b(dir + "/b.txt");
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("secondo"));
        p.rename(url(dir + "/a.txt"), url(dir + "/c.txt"));
        QVERIFY(QFileInfo::exists(dir + "/c.txt"));
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
    }

    void trashMovesToTheUsersTrash()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/vecchio.txt", "x");
        LocalFileSystemProvider().trash(url(dir + "/vecchio.txt"));
        QVERIFY(!QFileInfo::exists(dir + "/vecchio.txt"));
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
        QVERIFY(QFileInfo::exists(trash + "/files/vecchio.txt"));
        QVERIFY(QFileInfo::exists(trash + "/info/vecchio.txt.trashinfo"));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, LocalFileSystemProvider().trash(url(dir + "/vecchio.txt")));
    }

    void uniqueNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "report.pdf" << QStringList {} << "report.pdf";
        QTest::newRow("second") << "report.pdf" << QStringList { "report.pdf" } << "report 2.pdf";
        QTest::newRow("third") << "report.pdf" << QStringList { "report.pdf", "report 2.pdf" } << "report 3.pdf";
        QTest::newRow("folder name") << "Nuova cartella" << QStringList { "Nuova cartella" } << "Nuova cartella 2";
        QTest::newRow("several dots") << "archive.tar.gz" << QStringList { "archive.tar.gz" } << "archive.tar 2.gz";
        QTest::newRow("no extension") << "notes" << QStringList { "notes" } << "notes 2";
        QTest::newRow("dangling link is taken") << "nota.txt" << QStringList { "@nota.txt" } << "nota 2.txt";
    }
    void uniqueNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        const QString dir = TestEnvironment::makeTempDir();
        for (const QString& t : taken) {
            if (t.startsWith('@'))
                QVERIFY(QFile::link(dir + "/altrove", dir + "/" + t.mid(1)));
            else
                TestEnvironment::writeFile(dir + "/" + t, "x");
        }
        QCOMPARE(FileNaming::unique(name, dir), expected);
    }

    void remoteWithoutSessionIsNotConnected()
    {
        RoutingFileSystemProvider routing;
        const QUrl remote("sftp://anna@server.example:22/home/anna");
        const QString text
            = QStringLiteral("Non c'è una connessione attiva con questo server: riconnettiti dalla barra laterale.");
        try {
            routing.list(remote, false);
            QFAIL("listed without a session");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), text);
        }
        QVERIFY(!routing.exists(remote));
        QVERIFY_THROWS_EXCEPTION(AppError, routing.createDirectory(remote));
        QVERIFY_THROWS_EXCEPTION(AppError, routing.rename(remote, remote));
        QVERIFY_THROWS_EXCEPTION(AppError, routing.trash(remote));
        // Local URLs go to the local provider; a scheme only counts when it matches exactly.
        const QString dir = TestEnvironment::makeTempDir();
        QVERIFY(routing.list(url(dir), false).isEmpty());
        QVERIFY(!routing.exists(QUrl("SFTP://anna@server.example/x")));
    }
};

BRIVEL_TEST_MAIN(TestLocalProvider)

#include "tst_localprovider.moc"
