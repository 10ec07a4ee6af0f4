/*
 * Checks how a FileItem is filled from a local URL or from a server's entry, and the names, sizes,
 * kinds, icons and sort values it then gives. Local tests make real files, links and tags in
 * temporary directories; remote ones pass an entry and its folder to fromRemote(), which gives no
 * item for a name that is not a plain child of that folder. An item is a snapshot, so a tag
 * written later appears only in one built afterwards. Expected texts are Italian, so the default
 * locale is set once before the tests run.
 */
#include "TestEnvironment.h"
#include "core/base/AppLocale.h"
#include "core/files/FileItem.h"
#include "core/files/Formatters.h"
#include "core/files/TagStore.h"
#include "core/remote/RemoteEntry.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <limits>

class TestFileItem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Type descriptions come in the program's language.
        QLocale::setDefault(AppLocale::current());
    }

    void localFolderAndFile()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/Progetti");
        TestEnvironment::writeFile(dir + "/relazione.pdf", QByteArray(1234, 'x'));
        // A whole number of seconds in UTC, so the time read back can be compared exactly on file
        // systems with coarse times and in any time zone.
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        QFile f(dir + "/relazione.pdf");
        // Opened for reading and writing because write-only mode would empty the file, and its
        // 1234 bytes are checked below. Setting the file time needs an open file.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        f.close();
        TagStore::write({ { "Urgente", 6 } }, QUrl::fromLocalFile(dir + "/relazione.pdf"));

        const FileItem folder(QUrl::fromLocalFile(dir + "/Progetti"));
        QCOMPARE(folder.name, QStringLiteral("Progetti"));
        QVERIFY(folder.isDirectory);
        QVERIFY(!folder.size);
        // A folder has no size, and -1 stands in for sorting, which places it below even an empty
        // file of 0 bytes.
        QCOMPARE(folder.sortSize(), qint64(-1));
        QCOMPARE(folder.kind, QStringLiteral("Cartella"));
        QVERIFY(folder.modified.has_value());
        QCOMPARE(folder.iconName(), QStringLiteral("folder"));
        QCOMPARE(folder.genericIconName(), QString());

        const FileItem file(QUrl::fromLocalFile(dir + "/relazione.pdf"));
        QCOMPARE(file.url, QUrl::fromLocalFile(dir + "/relazione.pdf"));
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.size, std::optional<qint64>(1234));
        QCOMPARE(file.modified, std::optional<QDateTime>(stamp));
        QCOMPARE(file.kind, QStringLiteral("Documento PDF"));
        QCOMPARE(file.tags, (QList<FileTag> { { "Urgente", 6 } }));
        QCOMPARE(file.sortKind(), file.kind);
        QCOMPARE(file.iconName(), QStringLiteral("application-pdf"));
    }

    void linksFollowTheirTarget()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/cartella");
        // QFile::link() is called on the target and given the link's name. The second target,
        // "sparito", is never created, so that link dangles.
        QVERIFY(QFile::link(dir + "/cartella", dir + "/collegamento"));
        QVERIFY(QFile::link(dir + "/sparito", dir + "/rotto"));
        const FileItem link(QUrl::fromLocalFile(dir + "/collegamento"));
        QVERIFY(link.isDirectory);
        QVERIFY(!link.size);
        // A dangling link is still listed, as a file with its own details.
        const FileItem dangling(QUrl::fromLocalFile(dir + "/rotto"));
        QCOMPARE(dangling.name, QStringLiteral("rotto"));
        QVERIFY(!dangling.isDirectory);
        QVERIFY(dangling.modified.has_value());
    }

    void unreadableFileStillGivesARecord()
    {
        const QUrl url = QUrl::fromLocalFile(TestEnvironment::makeTempDir() + "/non-esiste.txt");
        // Building the item does not fail for a missing file: URL and name come from the URL
        // itself, and the details stay empty.
        const FileItem item(url);
        QCOMPARE(item.url, url);
        QCOMPARE(item.name, QStringLiteral("non-esiste.txt"));
        QVERIFY(!item.isDirectory);
        QVERIFY(!item.size);
        QVERIFY(!item.modified);
        QCOMPARE(item.kind, QString());
        QVERIFY(item.tags.isEmpty());
        // A missing date sorts as the first day of year 1, so such an item comes before those with
        // real dates.
        QCOMPARE(item.sortModified(), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    }

    void remoteEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("expectedSize"); // -1: none
        QTest::addColumn<QString>("iconName");
        QTest::newRow("pdf") << "documento.pdf" << false << quint64(10) << "Documento PDF" << qint64(10) << "application-pdf";
        QTest::newRow("no extension") << "LEGGIMI" << false << quint64(0) << "Documento" << qint64(0)
                                      << "application-octet-stream";
        QTest::newRow("unknown extension") << "dati.zzqq" << false << quint64(5) << "Documento" << qint64(5)
                                           << "application-octet-stream";
        // The server's 4096 is dropped, because a folder has no size here either.
        QTest::newRow("folder") << "foto" << true << quint64(4096) << "Cartella" << qint64(-1) << "folder-remote";
        // 2^64 - 1 does not fit a signed 64-bit size and is capped at 2^63 - 1; a plain conversion
        // would give -1. The empty kind means that this row does not check it.
        QTest::newRow("largest size") << "enorme.bin" << false << std::numeric_limits<quint64>::max() << QString()
                                      << std::numeric_limits<qint64>::max() << "application-octet-stream";
    }
    void remoteEntries()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDirectory);
        QFETCH(quint64, size);
        QFETCH(QString, kind);
        QFETCH(qint64, expectedSize);
        QFETCH(QString, iconName);
        RemoteEntry entry;
        entry.name = name;
        entry.isDirectory = isDirectory;
        entry.isSymlink = true; // not read
        entry.size = size;
        entry.modified = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
        const QUrl folder("sftp://anna@server.example:22/home/anna");
        const auto item = FileItem::fromRemote(entry, folder);
        QVERIFY(item);
        QCOMPARE(item->url, QUrl("sftp://anna@server.example:22/home/anna/" + name));
        QCOMPARE(item->name, name);
        QCOMPARE(item->isDirectory, isDirectory);
        // The -1 of the table becomes an empty optional, while 0 remains a real size, as in the
        // "LEGGIMI" row.
        QCOMPARE(item->size, expectedSize < 0 ? std::optional<qint64>() : std::optional<qint64>(expectedSize));
        if (!kind.isEmpty())
            QCOMPARE(item->kind, kind);
        QCOMPARE(item->modified, entry.modified);
        QVERIFY(item->tags.isEmpty());
        QCOMPARE(item->iconName(), iconName);
    }

    // The name is appended to the folder's URL, so it must be exactly one path component. An empty
    // name or "." would mean the folder itself, and ".." or a slash would point elsewhere.
    void remoteNamesThatLeaveTheFolderAreDropped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "../../etc/passwd";
        QTest::newRow("inner slash") << "a/b";
        // Joined from parts because a C string literal would end at the NUL and leave only "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b";
    }
    void remoteNamesThatLeaveTheFolderAreDropped()
    {
        QFETCH(QString, name);
        RemoteEntry entry;
        entry.name = name;
        QVERIFY(!FileItem::fromRemote(entry, QUrl("ftp://u@host:21/pub")));
    }

    void identityAndEquality()
    {
        const QString path = TestEnvironment::makeTempDir() + "/nota.txt";
        TestEnvironment::writeFile(path, "x");
        const FileItem before(QUrl::fromLocalFile(path));
        TagStore::write({ { "Lavoro", 0 } }, QUrl::fromLocalFile(path));
        const FileItem after(QUrl::fromLocalFile(path));
        // The id stays the same when the tags change, so an item can be recognised after a reload,
        // while equality includes the tags and shows that it has to be redrawn.
        QCOMPARE(before.id(), after.id());
        QVERIFY(before != after);
        // Unequal items may share a hash in general; here the difference shows that the tags are
        // part of it.
        QVERIFY(qHash(before) != qHash(after));
        QCOMPARE(FileItem(QUrl::fromLocalFile(path)), after);
        QCOMPARE(qHash(FileItem(QUrl::fromLocalFile(path))), qHash(after));
    }

    void dateFormatIsItalian()
    {
        QCOMPARE(Formatters::dateLocale().language(), QLocale::Italian);
        const QDateTime local(QDate(2024, 3, 5), QTime(14, 7));
        // Passed in UTC but expected as 14:07, so the formatter has to convert back to local time.
        const QString text = Formatters::date(local.toUTC());
        // Both forms are accepted, because leading zeros in the short date depend on the locale
        // data in use.
        QVERIFY2(text.contains("05/03/24") || text.contains("5/3/24"), qPrintable(text));
        QVERIFY2(text.contains("14:07"), qPrintable(text));
    }
};

BRIVEL_TEST_GUI_MAIN(TestFileItem)

#include "tst_fileitem.moc"
