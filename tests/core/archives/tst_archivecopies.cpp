/*
 * Checks that an opened archive cannot be changed through the program, since its entries are
 * copies in the cache that a purge deletes. Two data-driven tests go through the ways to bring
 * something in and the ways to change an entry; each row picks a branch, and the branches end in
 * the same checks: the refusal text, an unchanged copy and, after a purge, no copy at all. The
 * last two tests cover the opposite side: entries can still be copied out, and only paths that
 * really lie in the cache are refused.
 */
#include "ArchiveFixtures.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/PaneArchives.h"
#include "core/base/ArchiveCache.h"
#include "core/compare/FolderSyncModel.h"
#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/TagStore.h"
#include "core/info/FileInfoModel.h"
#include "core/rename/MultiRename.h"
#include "core/rename/MultiRenameError.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"
#include "core/workspace/TabState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveFixtures;

namespace
{
QUrl u(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A missing file and an empty one both give an empty string, so the tests compare with a text that
// is not empty.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// lstat does not follow a link, so the mode is that of the entry itself. The value includes the
// file type, which makes 0 free to mean that the entry could not be read.
mode_t modeOf(const QString& path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Only the beginning of the message: what follows may differ, so the tests use startsWith.
const QString kRefusal = QStringLiteral("Le voci di un archivio aperto sono una copia temporanea: ");
} // namespace

// A pane that browses an archive shows a temporary copy of its entries: nothing from
// elsewhere may land there, by any of the ways the window offers, or it would be lost when
// the cache is emptied.
class ArchiveCopiesTest : public QObject
{
    Q_OBJECT

    QString m_root;
    QString m_outside; // the left pane's folder: unico.txt and altro.zip
    QString m_zip; // dati.zip: cartella/vecchio.txt, nota.txt, interno.zip

private slots:
    void initTestCase() { ArchiveBrowser::installPaneHooks(); }
    void init()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("copie"));
        m_outside = m_root + QStringLiteral("/fuori");
        TestEnvironment::writeFile(m_outside + QStringLiteral("/unico.txt"), "unico");
        const QString in = m_root + QStringLiteral("/in");
        TestEnvironment::writeFile(in + QStringLiteral("/dentro.txt"), "dentro");
        QCOMPARE(tool(QStringLiteral("zip"),
                     { QStringLiteral("-q"), m_outside + QStringLiteral("/altro.zip"), QStringLiteral("dentro.txt") }, in),
            0);
        // interno.zip has to exist before dati.zip is made, which takes it in as an ordinary
        // entry. dentro.txt is not named there and stays out.
        QCOMPARE(tool(QStringLiteral("zip"),
                     { QStringLiteral("-q"), in + QStringLiteral("/interno.zip"), QStringLiteral("dentro.txt") }, in),
            0);
        TestEnvironment::writeFile(in + QStringLiteral("/cartella/vecchio.txt"), "vecchio");
        TestEnvironment::writeFile(in + QStringLiteral("/nota.txt"), "nota");
        m_zip = m_root + QStringLiteral("/dati.zip");
        QCOMPARE(tool(QStringLiteral("zip"),
                     { QStringLiteral("-r"), QStringLiteral("-q"), m_zip, QStringLiteral("cartella"), QStringLiteral("nota.txt"),
                         QStringLiteral("interno.zip") },
                     in),
            0);
    }
    // Waits before dismissing, so that no job of this test still writes while the next one
    // prepares its files.
    void cleanup()
    {
        QVERIFY(TransferQueue::shared().waitForIdle());
        for (const auto& job : QList(TransferQueue::shared().jobs()))
            TransferQueue::shared().dismiss(job);
    }

    void nothingLandsInAnOpenArchive_data()
    {
        // The text in this column selects the branch of the test below. A row without a branch
        // would leave the message empty and fail on the refusal text.
        QTest::addColumn<QString>("way");
        // clang-format off
        QTest::newRow("copy to the other pane (F5)") << "F5";
        QTest::newRow("move to the other pane (F6)") << "F6";
        QTest::newRow("cut, then paste in the archive") << "paste";
        QTest::newRow("drop on a folder of the archive") << "drop";
        QTest::newRow("download from a server") << "download";
        QTest::newRow("extract into the other pane") << "extract";
        QTest::newRow("extract an archive inside the archive") << "extract here";
        QTest::newRow("compress inside the archive") << "compress";
        QTest::newRow("new folder") << "new folder";
        QTest::newRow("rename") << "rename";
        QTest::newRow("sync into the archive") << "sync";
        QTest::newRow("batch rename into the archive") << "batch rename";
        QTest::newRow("a move job handed to the queue") << "queue";
        // clang-format on
    }
    void nothingLandsInAnOpenArchive()
    {
        QFETCH(QString, way);
        const QString unico = m_outside + QStringLiteral("/unico.txt");
        TabState tab(u(m_outside));
        // The second pane comes with the dual view; it opens the archive while the first stays in
        // the real folder.
        tab.toggleDual();
        FileBrowserModel* left = tab.pane(0);
        FileBrowserModel* archive = tab.pane(1);
        ArchiveBrowser::open(u(m_zip), archive);
        const QString copy = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(m_zip));
        QTRY_COMPARE(archive->currentURL(), u(copy));
        // The actions below work on the items the panes have listed, so the listings have to be
        // complete first.
        QVERIFY(FileBrowserModel::waitForListings());
        // Kept for the comparison at the end, and checked now, so that an incomplete extraction is
        // not taken for the normal state.
        const QStringList entries = names(copy);
        QCOMPARE(entries, QStringList({ "cartella", "interno.zip", "nota.txt" }));

        QString message;
        if (way == QLatin1String("F5") || way == QLatin1String("F6")) {
            // The active pane is the source and the other one the destination, so the archive is
            // on the receiving side.
            tab.setActivePane(0);
            left->setSelection({ u(unico) });
            // True copies and false moves, so F6 also shows that a refused move leaves the
            // original in place.
            tab.transferSelection(way == QLatin1String("F5"));
            message = left->errorMessage();
        } else if (way == QLatin1String("paste")) {
            left->cut({ u(unico) });
            archive->paste();
            message = archive->errorMessage();
            // What was cut stays cut, ready for a paste elsewhere.
            QCOMPARE(left->cutURLs(), QSet<QUrl>({ u(unico) }));
            // A refused paste must not use up the cut: both the pane's marks and the clipboard
            // still name the file.
            QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>({ u(unico) }));
        } else if (way == QLatin1String("drop")) {
            // The target is a subfolder, so the refusal cannot depend on the root of the
            // extraction alone.
            QVERIFY(!left->transfer({ u(unico) }, u(copy + QStringLiteral("/cartella")), false));
            message = left->errorMessage();
        } else if (way == QLatin1String("download")) {
            // The destination alone decides, and the answer comes at once: nothing has to listen
            // at this address.
            QVERIFY(!left->transfer({ QUrl(QStringLiteral("sftp://127.0.0.1:1/unico.txt")) }, u(copy), false));
            message = left->errorMessage();
        } else if (way == QLatin1String("extract")) {
            PaneArchives::extract(*left, { u(m_outside + QStringLiteral("/altro.zip")) }, u(copy));
            message = left->errorMessage();
        } else if (way == QLatin1String("extract here")) {
            // No destination is given, so the entries would go beside interno.zip, which is inside
            // the temporary copy.
            PaneArchives::extract(*archive, { u(copy + QStringLiteral("/interno.zip")) });
            message = archive->errorMessage();
        } else if (way == QLatin1String("compress")) {
            PaneArchives::compress(*archive, { u(copy + QStringLiteral("/nota.txt")) }, ArchiveFormat::zip);
            message = archive->errorMessage();
        } else if (way == QLatin1String("new folder")) {
            archive->newFolder();
            message = archive->errorMessage();
        } else if (way == QLatin1String("rename")) {
            archive->rename(u(copy + QStringLiteral("/nota.txt")), QStringLiteral("nuova.txt"));
            message = archive->errorMessage();
        } else if (way == QLatin1String("sync")) {
            FolderSyncModel sync(u(m_outside), u(copy));
            // The right side is the temporary copy, so this mode makes it the one to be written.
            sync.setMode(SyncMode::updateRight);
            QTRY_VERIFY_WITH_TIMEOUT(!sync.isAnalyzing(), 20000);
            // unico.txt and altro.zip are missing on the right, so there is work planned. With an
            // empty plan the refusal below would prove nothing.
            QVERIFY(!sync.plan().isEmpty());
            // Empty until the callback has run, which tells "not answered yet" from the answer
            // false.
            std::optional<bool> started;
            sync.execute([&started](bool s) { started = s; });
            QTRY_VERIFY(started.has_value());
            QVERIFY(!*started);
            message = sync.message().value_or(QString());
        } else if (way == QLatin1String("batch rename")) {
            try {
                // Reports by throwing. If it did not throw, the message would stay empty and the
                // check below would fail.
                MultiRename::perform({ { u(unico), u(copy + QStringLiteral("/unico.txt")) } });
            } catch (const MultiRenameError& e) {
                message = e.message();
            }
        } else if (way == QLatin1String("queue")) {
            // Goes past the panes and their checks: the job itself has to refuse the destination,
            // and ends as failed with the same message.
            const auto job = TransferJob::make(TransferJob::Kind::move, { u(unico) }, u(copy));
            TransferQueue::shared().enqueue(job);
            QTRY_VERIFY(job->state().isFinal());
            QCOMPARE(job->state().value, TransferJob::State::failed);
            message = job->state().message;
        }
        QVERIFY2(message.startsWith(kRefusal), qPrintable(message));
        // Lets any job that was started in spite of the refusal finish, so that its files would
        // show up in the next comparison.
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(names(copy), entries);
        // The drop aims at this folder, and the list of the root would not show a file that landed
        // in it.
        QCOMPARE(names(copy + QStringLiteral("/cartella")), QStringList({ "vecchio.txt" }));

        // The pane leaves the archive and the cache is emptied, as a new window does: the
        // file is where it was.
        archive->leaveArchive();
        ArchiveBrowser::purgeCache();
        QVERIFY(!QFileInfo::exists(copy));
        // The point of the test: had a move been let through, the only copy of this file would
        // have gone with the cache.
        QCOMPARE(readAll(unico), QStringLiteral("unico"));
        QCOMPARE(names(m_outside), QStringList({ "altro.zip", "unico.txt" }));
    }

    // Nor does anything change in the temporary copy, or point into it, where it would be
    // lost with the cache: a tag, the permissions, "Nascosto" or "Bloccato" (in the info
    // window), a favourite. Each is refused with the same reason, and the entry stays as
    // extracted.
    void nothingChangesInAnOpenArchive_data()
    {
        QTest::addColumn<QString>("way");
        // clang-format off
        QTest::newRow("tag") << "tag";
        QTest::newRow("remove tags") << "untag";
        QTest::newRow("permissions") << "mode";
        QTest::newRow("permissions of the contents") << "contents";
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("locked") << "locked";
        QTest::newRow("favourite") << "favourite";
        // clang-format on
    }
    void nothingChangesInAnOpenArchive()
    {
        QFETCH(QString, way);
        TabState tab(u(m_outside));
        FileBrowserModel* archive = tab.pane(0);
        ArchiveBrowser::open(u(m_zip), archive);
        const QString copy = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(m_zip));
        QTRY_COMPARE(archive->currentURL(), u(copy));
        QVERIFY(FileBrowserModel::waitForListings());
        const QUrl nota = u(copy + QStringLiteral("/nota.txt"));
        const QUrl cartella = u(copy + QStringLiteral("/cartella"));
        // Taken before the attempt, together with the favourites, as the values that have to be
        // found again afterwards.
        const mode_t mode = modeOf(nota.toLocalFile());
        const QList<QUrl> favourites = FavoritesStore::shared().urls();

        QString message;
        if (way == QLatin1String("tag") || way == QLatin1String("untag")) {
            if (way == QLatin1String("tag"))
                archive->toggleTag(2, { nota });
            else
                archive->removeTags({ nota });
            message = archive->errorMessage();
            // The pane is not the only guard: writing straight to the tag store has to fail as
            // well, here by an exception.
            QVERIFY_THROWS_EXCEPTION(TagError, TagStore::write({ FileTag { QStringLiteral("Rosso"), 1 } }, nota));
        } else if (way == QLatin1String("favourite")) {
            // The result is the message of a refusal; no value would mean that the favourite was
            // accepted, and the test would fail on the empty text.
            message = FavoritesStore::shared().toggle(cartella).value_or(QString());
        } else {
            // Applying to the contents needs a folder; the other rows work on a single file.
            FileInfoModel info(way == QLatin1String("contents") ? cartella : nota);
            QTRY_VERIFY(!info.isCalculating());
            // Flips the read bit of "others", so the request differs from the current mode
            // whatever that is: 0644 becomes 0640, and 0640 becomes 0644.
            if (way == QLatin1String("mode"))
                info.setMode(info.mode() ^ 0004);
            else if (way == QLatin1String("contents"))
                info.applyToContents();
            else if (way == QLatin1String("hidden"))
                info.setHidden(true);
            else
                info.setLocked(true);
            // The refusal comes before any work starts, so the message can be read without
            // waiting.
            QVERIFY(!info.isApplying());
            message = info.message().value_or(QString());
        }
        QVERIFY2(message.startsWith(kRefusal), qPrintable(message));
        QVERIFY(TagStore::read(nota).isEmpty());
        QCOMPARE(modeOf(nota.toLocalFile()), mode);
        // A file of this name lists the entries that a folder hides, so hiding nota.txt could show
        // as a new file beside it and not in nota.txt itself.
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/.hidden")));
        QCOMPARE(names(copy), QStringList({ "cartella", "interno.zip", "nota.txt" }));
        QCOMPARE(FavoritesStore::shared().urls(), favourites);
        archive->leaveArchive();
        ArchiveBrowser::purgeCache(); // an entry locked by mistake would stay behind
        // Changed files outlive a purge, so the folder disappears only if its entries are still as
        // extracted.
        QVERIFY(!QFileInfo::exists(copy));
    }

    // Copying entries out of the archive, to a real folder, still works.
    void entriesStillCopyOut()
    {
        TabState tab(u(m_outside));
        tab.toggleDual();
        FileBrowserModel* archive = tab.pane(1);
        ArchiveBrowser::open(u(m_zip), archive);
        const QString copy = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(m_zip));
        QTRY_COMPARE(archive->currentURL(), u(copy));
        // The reverse of the F5 case above: the archive is now the source and the real folder the
        // destination.
        tab.setActivePane(1);
        archive->setSelection({ u(copy + QStringLiteral("/nota.txt")) });
        tab.transferSelection(true);
        QVERIFY(archive->errorMessage().isEmpty());
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(readAll(m_outside + QStringLiteral("/nota.txt")), QStringLiteral("nota"));
    }

    // What counts as the cache: its folders under any spelling, not where an archive's
    // own link leads out of it.
    void whatLiesInTheCache()
    {
        const QString cache = ArchiveCache::root();
        // Made by hand with a name of the usual form, sixteen hexadecimal digits: the answers must
        // depend on the path alone, without an archive or a job behind it.
        const QString extraction = cache + QStringLiteral("/0123456789abcdef");
        QVERIFY(QDir().mkpath(extraction + QStringLiteral("/cartella")));
        QCOMPARE(::symlink(QFile::encodeName(m_outside).constData(),
                     QFile::encodeName(extraction + QStringLiteral("/casa")).constData()),
            0);

        QVERIFY(ArchiveCache::holds(cache));
        QVERIFY(ArchiveCache::holds(extraction + QStringLiteral("/cartella")));
        // A path that does not exist yet counts too, because a destination is often checked before
        // it is created.
        QVERIFY(ArchiveCache::holds(extraction + QStringLiteral("/cartella/non ancora")));
        // From "cartella" the two steps up lead to the cache folder, and the last part back into
        // the same extraction.
        QVERIFY(ArchiveCache::holds(extraction + QStringLiteral("/cartella/../../0123456789abcdef")));
        QVERIFY(!ArchiveCache::holds(extraction + QStringLiteral("/casa")));
        // The part that exists has to be resolved even when the end does not: "nuova" would be
        // created in the real folder behind the link.
        QVERIFY(!ArchiveCache::holds(extraction + QStringLiteral("/casa/nuova")));
        // Begins with the same characters as the cache folder but is a sibling of it.
        QVERIFY(!ArchiveCache::holds(cache + QStringLiteral("-altro")));
        QVERIFY(!ArchiveCache::holds(m_outside));
        // The cache may be reached through a link, for example in the home folder; its resolved
        // path has to be recognised as the same place.
        QVERIFY(ArchiveCache::holds(QFileInfo(cache).canonicalFilePath() + QStringLiteral("/0123456789abcdef")));
        // No value means no refusal: the same path on a server has nothing to do with the local
        // cache.
        QVERIFY(!ArchiveCache::refusal(QUrl(QStringLiteral("sftp://server") + cache)));
        QCOMPARE(ArchiveCache::refusal(u(extraction)), std::optional(ArchiveCache::refusalText()));
        ArchiveBrowser::purgeCache();
    }
};

BRIVEL_TEST_GUI_MAIN(ArchiveCopiesTest)
#include "tst_archivecopies.moc"
