#include "ByteNames.h"
#include "TestEnvironment.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/FolderSizes.h"
#include "core/files/IsFolder.h"
#include "core/files/LocalFileSystemProvider.h"
#include "core/files/PaneHooks.h"
#include "core/transfers/TransferQueue.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Names that are not UTF-8 (old Latin-1 and CP437 names) are the bytes the disk has: a
// pane lists them and opens, copies, moves, renames and trashes them by those bytes.
using namespace ByteNames;

class TestByteNames : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        PaneHooks::shared() = PaneHooks();
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), false);
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(FileBrowserModel::waitForListings());
    }

    void listedAndOpened()
    {
        const QByteArray dir = makeFolder();
        writeFile(dir + '/' + latin1Name, "caffe");
        QVERIFY(::mkdir((dir + '/' + cp437Folder).constData(), 0755) == 0);
        writeFile(dir + '/' + cp437Folder + "/dentro.txt", "d");

        FileBrowserModel pane(FileOps::localUrl(dir));
        QVERIFY(FileBrowserModel::waitForListings());
        QCoreApplication::processEvents();
        QCOMPARE(pane.items().size(), 2);
        const FileItem folder = pane.items().at(0);
        const FileItem file = pane.items().at(1);
        QCOMPARE(FileOps::nativePath(file.url), dir + '/' + latin1Name);
        QCOMPARE(file.name, QStringLiteral("caf\uFFFD.txt")); // shown with a stand-in
        QCOMPARE(file.size, std::optional<qint64>(5));
        QVERIFY(folder.isDirectory);
        QCOMPARE(FileOps::nativePath(folder.url), dir + '/' + cp437Folder);

        // The file goes to its application by the URL that keeps its bytes.
        QList<QUrl> opened;
        PaneHooks::shared().openWithDefaultApplication = [&opened](const QUrl& url) { opened.append(url); };
        pane.open({ file.url });
        QCOMPARE(opened.size(), 1);
        QCOMPARE(FileOps::nativePath(opened.first()), dir + '/' + latin1Name);
        QVERIFY(opened.first().toEncoded().endsWith("/caf%E9.txt"));

        // The folder opens and lists; a new folder can be made inside it.
        pane.open({ folder.url });
        QCOMPARE(pane.currentURL(), folder.url);
        QVERIFY(FileBrowserModel::waitForListings());
        QCoreApplication::processEvents();
        QCOMPARE(pane.items().size(), 1);
        QCOMPARE(FileOps::nativePath(pane.items().first().url), dir + '/' + cp437Folder + "/dentro.txt");
        QVERIFY(pane.errorMessage().isEmpty());
        QVERIFY(pane.freeSpace()); // its volume is found by the path's bytes
        pane.newFolder();
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        QVERIFY(FileOps::entryExists(dir + '/' + cp437Folder + "/Nuova cartella"));
        pane.goUp();
        QCOMPARE(pane.currentURL(), FileOps::localUrl(dir));
    }

    void foldersAreMeasured()
    {
        // A folder whose name is not text is a folder to the menus and the column view, and
        // its size is counted.
        const QByteArray dir = makeFolder() + '/' + cp437Folder;
        QVERIFY(::mkdir(dir.constData(), 0755) == 0);
        writeFile(dir + '/' + latin1Name, "caffe");
        writeFile(dir + "/altro", "123");
        const QUrl folder = FileOps::localUrl(dir);
        QVERIFY(isFolder(folder));
        QVERIFY(!isFolder(FileOps::childUrl(folder, latin1Name)));
        QCOMPARE(FolderSizes::compute(folder, {}), std::optional<qint64>(8));
    }

    void copiedAndMoved()
    {
        const QByteArray from = makeFolder();
        const QByteArray to = makeFolder();
        writeFile(from + '/' + latin1Name, "caffe");
        QVERIFY(::mkdir((from + '/' + cp437Folder).constData(), 0755) == 0);
        writeFile(from + '/' + cp437Folder + '/' + latin1Name, "dentro");

        FileBrowserModel pane(FileOps::localUrl(from));
        const QUrl file = FileOps::childUrl(FileOps::localUrl(from), latin1Name);
        const QUrl folder = FileOps::childUrl(FileOps::localUrl(from), cp437Folder);
        // Through the clipboard, into the other folder.
        pane.copy({ file, folder });
        FileBrowserModel other(FileOps::localUrl(to));
        other.paste();
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(entries(to), (QList<QByteArray> { latin1Name, cp437Folder }));
        QCOMPARE(contentOf(to + '/' + latin1Name), QByteArray("caffe"));
        QCOMPARE(contentOf(to + '/' + cp437Folder + '/' + latin1Name), QByteArray("dentro"));

        // A copy into its own folder gets a free name that keeps the bytes.
        QVERIFY(pane.transfer({ file }, FileOps::localUrl(from), true));
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(FileOps::entryExists(QByteArray(from + "/caf\xe9 2.txt")));

        // A move, within the volume and by the transfer queue.
        const QByteArray moved = makeFolder();
        QVERIFY(pane.transfer({ file }, FileOps::localUrl(moved), false));
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(entries(moved), QList<QByteArray> { latin1Name });
        QVERIFY(!FileOps::entryExists(QByteArray(from + '/' + latin1Name)));
    }

    void renamedToMendIt()
    {
        const QByteArray dir = makeFolder();
        writeFile(dir + '/' + latin1Name, "caffe");
        FileBrowserModel pane(FileOps::localUrl(dir));
        const QUrl file = FileOps::childUrl(FileOps::localUrl(dir), latin1Name);
        pane.rename(file, QStringLiteral("café.txt"));
        QTRY_COMPARE(entries(dir), QList<QByteArray> { QByteArray("caf\xc3\xa9.txt") }); // renamed off the GUI thread
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        QTRY_COMPARE(pane.selection(), QSet<QUrl> { QUrl::fromLocalFile(QFile::decodeName(dir) + QStringLiteral("/café.txt")) });
        // And back, inside a folder whose own name is not text.
        const QByteArray inner = dir + '/' + cp437Folder;
        QVERIFY(::mkdir(inner.constData(), 0755) == 0);
        writeFile(inner + '/' + latin1Name, "x");
        pane.rename(FileOps::childUrl(FileOps::localUrl(inner), latin1Name), QStringLiteral("nuovo.txt"));
        QTRY_COMPARE(entries(inner), QList<QByteArray> { QByteArray("nuovo.txt") });
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
    }

    // A rename writes only what the user typed: the name shown has U+FFFD for each stray
    // byte, and the bytes the user left alone stay as the disk had them. A U+FFFD that
    // can't be told to stand for one byte is refused, never written.
    void renameKeepsTheBytesLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        // clang-format off
        QTest::newRow("typed in front") << QByteArray("srv\xe9_sftp.txt") << QStringLiteral("xsrv\uFFFD_sftp.txt") << QByteArray("xsrv\xe9_sftp.txt");
        QTest::newRow("typed before the extension") << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD vecchio.txt") << QByteArray("caf\xe9 vecchio.txt");
        QTest::newRow("stray byte mended") << QByteArray("r\x82sum\x82") << QStringLiteral("résumé") << QByteArray("r\xc3\xa9sum\xc3\xa9");
        QTest::newRow("U+FFFD typed") << QByteArray("nota.txt") << QStringLiteral("nota\uFFFD.txt") << QByteArray();
        QTest::newRow("one of two strays taken") << QByteArray("a\xe9\xe8" "b.txt") << QStringLiteral("a\uFFFDb.txt") << QByteArray();
        // clang-format on
    }
    void renameKeepsTheBytesLeftAlone()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, edited);
        QFETCH(QByteArray, expected);
        const QByteArray dir = makeFolder();
        writeFile(dir + '/' + original, "contenuto");
        FileBrowserModel pane(FileOps::localUrl(dir));
        QVERIFY(FileBrowserModel::waitForListings());
        QCoreApplication::processEvents();
        const QUrl url = FileOps::childUrl(FileOps::localUrl(dir), original);
        // The field shows what the list shows.
        QCOMPARE(FileBrowserModel::editableName(url), pane.items().first().name);
        pane.rename(url, edited);
        if (expected.isEmpty()) {
            QVERIFY2(pane.errorMessage().startsWith(QStringLiteral("Impossibile rinominare: ")), qPrintable(pane.errorMessage()));
            QVERIFY(FileBrowserModel::waitForListings());
            QCOMPARE(entries(dir), QList<QByteArray> { original });
            return;
        }
        QTRY_COMPARE(entries(dir), QList<QByteArray> { expected }); // renamed off the GUI thread
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        QCOMPARE(contentOf(dir + '/' + expected), QByteArray("contenuto"));
        QTRY_COMPARE(pane.selection(), QSet<QUrl> { FileOps::childUrl(FileOps::localUrl(dir), expected) });
    }

    void trashed()
    {
        const QByteArray dir = makeFolder();
        writeFile(dir + '/' + latin1Name, "caffe");
        FileBrowserModel pane(FileOps::localUrl(dir));
        const QUrl file = FileOps::childUrl(FileOps::localUrl(dir), latin1Name);
        const QByteArray trash = qgetenv("XDG_DATA_HOME") + "/Trash/files";
        const QList<QByteArray> before = entries(trash);
        pane.moveToTrash({ file });
        QTRY_VERIFY(entries(dir).isEmpty()); // the Trash works off the GUI thread
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        const QList<QByteArray> after = entries(trash);
        QCOMPARE(after.size(), before.size() + 1);
        bool found = false;
        for (const QByteArray& name : after)
            found = found || (!before.contains(name) && name.startsWith("caf\xe9"));
        QVERIFY(found);
    }
};

BRIVEL_TEST_GUI_MAIN(TestByteNames)
#include "tst_bytenames.moc"
