/*
 * Calls twelve core file operations with a server URL whose path also names something on this
 * computer, and checks that the local folder and the Trash come out unchanged. Each run builds a
 * small folder, records it with state(), makes one call and compares a second recording with the
 * first. The refusal reaches the caller in three ways, each with its own branch: a thrown
 * AppError, a failed transfer job, or the error message of a pane. The expected wording comes from
 * FileOps, so the branches agree on one text.
 */
#include "TestEnvironment.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/FileSystemError.h"
#include "core/files/LocalFileSystemProvider.h"
#include "core/files/TagStore.h"
#include "core/transfers/TransferQueue.h"
#include "platform/FileOps.h"

#include <QDirIterator>

#include <functional>

// A server's URL whose path is also a local path (sftp://host/home/anna/nota.txt beside
// /home/anna/nota.txt) never reaches the local file: every core writer that takes a URL
// refuses it with a message, and the local file keeps its tags, bytes and place.
namespace
{
// Everything under `root` and in the user's Trash: names, bytes and tags.
QStringList state(const QString& root)
{
    // One line per item, such as "/tmp/x/nota.txt: contenuto [Rosso]". An item that is added,
    // removed, rewritten or retagged changes the list.
    QStringList lines;
    // The Trash is recorded too, so an item sent there shows up at its new place as well as
    // missing from the old one.
    for (const QString& top : { root, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash") }) {
        // Hidden and System bring in dot names and dangling links, so a leftover temporary file
        // would be noticed.
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // Folders and files that can't be opened get "/" in place of their bytes.
            const QByteArray bytes = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("/");
            QStringList tags;
            for (const FileTag& tag : TagStore::read(QUrl::fromLocalFile(path)))
                tags << tag.name;
            lines << path + QStringLiteral(": ") + QString::fromUtf8(bytes) + QStringLiteral(" [") + tags.join(u',') + u']';
        }
    }
    // QDirIterator promises no order, so the lines are sorted before two recordings are compared.
    lines.sort();
    return lines;
}

// The URL of `path` on a server of the scheme.
QUrl onServer(const QString& scheme, const QString& path)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("server.example"));
    url.setUserName(QStringLiteral("anna"));
    url.setPath(path);
    return url;
}
} // namespace

class LocalOnlyTest : public QObject
{
    Q_OBJECT
private slots:
    void serverUrlsNeverReachTheLocalFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("scheme");
        const QStringList writers { QStringLiteral("tags"), QStringLiteral("toggle tag"), QStringLiteral("new folder"),
            QStringLiteral("rename from"), QStringLiteral("rename to"), QStringLiteral("trash"), QStringLiteral("list"),
            QStringLiteral("copy from"), QStringLiteral("copy to"), QStringLiteral("move from"),
            QStringLiteral("pane toggle tag"), QStringLiteral("pane remove tags") };
        // Twelve operations by three schemes make 36 rows, named like "trash, ftp".
        for (const QString& writer : writers) {
            for (const char* scheme : { "sftp", "ftp", "dav" })
                QTest::addRow("%s, %s", qPrintable(writer), scheme) << writer << QString::fromLatin1(scheme);
        }
    }

    void serverUrlsNeverReachTheLocalFile()
    {
        QFETCH(QString, writer);
        QFETCH(QString, scheme);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("locale"));
        const QString note = dir + QStringLiteral("/nota.txt");
        TestEnvironment::writeFile(note, "contenuto");
        TestEnvironment::writeFile(dir + QStringLiteral("/cartella/dentro.txt"), "dentro");
        // The tag gives the tag operations something to damage: a wrong write would replace it and
        // a wrong removal would drop it.
        TagStore::write({ { QStringLiteral("Rosso"), 6 } }, QUrl::fromLocalFile(note));
        // Recorded after the tag is written and before any call, so the set-up itself is no
        // difference.
        const QStringList before = state(dir);
        const QUrl remoteNote = onServer(scheme, note);
        const QUrl remoteFolder = onServer(scheme, dir + QStringLiteral("/cartella"));
        const QString refusal = FileOps::errorText(FileOps::notLocal);

        LocalFileSystemProvider provider;
        // Only the entry named by the row is run. The copy, move and pane rows have no entry here,
        // because their failures don't arrive as exceptions.
        const std::map<QString, std::function<void()>> calls {
            { QStringLiteral("tags"),
                [&] {
                    TagStore::write({ { QStringLiteral("Verde"), 2 } }, remoteNote);
                } },
            { QStringLiteral("toggle tag"),
                [&] {
                    // The local file comes first in the list, yet its tags must stay as they were:
                    // the refusal has to come before any item of the list is changed.
                    TagStore::toggle(2, { QUrl::fromLocalFile(note), remoteNote });
                } },
            { QStringLiteral("new folder"), [&] { provider.createDirectory(onServer(scheme, dir + QStringLiteral("/nuova"))); } },
            { QStringLiteral("rename from"),
                [&] { provider.rename(remoteNote, QUrl::fromLocalFile(dir + QStringLiteral("/rinominata.txt"))); } },
            { QStringLiteral("rename to"),
                [&] { provider.rename(QUrl::fromLocalFile(note), onServer(scheme, dir + QStringLiteral("/rinominata.txt"))); } },
            { QStringLiteral("trash"), [&] { provider.trash(remoteNote); } },
            { QStringLiteral("list"), [&] { provider.list(remoteFolder, true); } },
        };
        if (writer.startsWith(QLatin1String("copy")) || writer.startsWith(QLatin1String("move"))) {
            // "copy from" and "move from" have the server as source, "copy to" has it as
            // destination folder.
            const bool fromServer = writer.endsWith(QLatin1String("from"));
            const TransferJob::Pair pair = fromServer
                ? TransferJob::Pair { remoteNote, QUrl::fromLocalFile(dir + QStringLiteral("/cartella")) }
                : TransferJob::Pair { QUrl::fromLocalFile(note), remoteFolder };
            TransferQueue queue;
            const auto job
                = TransferJob::make(writer.startsWith(QLatin1String("copy")) ? TransferJob::Kind::copy : TransferJob::Kind::move,
                    { pair }, std::nullopt, ConflictResolution::replace);
            queue.enqueue(job);
            // The job runs apart from this function, so the wait keeps the event loop turning
            // until the state is final. The local queue also must not go away under a running job.
            QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 120000);
            QCOMPARE(job->state().value, TransferJob::State::failed);
            // The job's message may have more text around the refusal, hence contains and not
            // equality.
            QVERIFY2(job->state().message.contains(refusal), qPrintable(job->state().message));
        } else if (writer.startsWith(QLatin1String("pane"))) {
            // What the Tag menu of a pane calls: the failure shows in the pane.
            FileBrowserModel pane(QUrl::fromLocalFile(dir));
            // Its listing ends before the pane goes: one still running on the listing pool
            // when the program ends would meet the statics it uses being destroyed.
            QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 60000);
            if (writer.endsWith(QLatin1String("toggle tag"))) {
                pane.toggleTag(2, { remoteNote });
                QCOMPARE(pane.errorMessage(), QStringLiteral("Impossibile cambiare i tag: ") + refusal);
            } else {
                pane.removeTags({ remoteNote });
                QCOMPARE(pane.errorMessage(), QStringLiteral("Impossibile togliere i tag: ") + refusal);
            }
        } else {
            try {
                // at() throws std::out_of_range for a name missing from the map, so a misspelt row
                // can't pass unnoticed.
                calls.at(writer)();
                QFAIL("a server's URL was taken for a local file");
            } catch (const AppError& e) {
                QCOMPARE(e.message(), refusal);
            }
        }
        // Reached by all three branches, after the refusal itself has been checked.
        QCOMPARE(state(dir), before);
        QCOMPARE(TagStore::read(QUrl::fromLocalFile(note)), (QList<FileTag> { { QStringLiteral("Rosso"), 6 } }));
        // The questions answer quietly where the operations throw: the item doesn't exist, and it
        // has no native path.
        QVERIFY(!provider.exists(remoteNote));
        QVERIFY(FileOps::nativePath(remoteNote).isEmpty());
    }
};

BRIVEL_TEST_GUI_MAIN(LocalOnlyTest)
#include "tst_localonly.moc"
