#include "ApacheDavServer.h"
#include "ByteNames.h"
#include "ProftpdServer.h"
#include "S3rverServer.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/files/FileItem.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/S3Client.h"
#include "core/sessions/RelayFolder.h"
#include "core/sessions/RemoteProvider.h"
#include "core/sessions/RemoteTransfers.h"
#include "core/transfers/TransferQueue.h"
#include "platform/FileOps.h"

#include <QGuiApplication>

#include <sys/stat.h>

using namespace SessionFixture;

namespace
{
// What the queued jobs said, once every one has ended; the ended jobs are dismissed.
struct Ended {
    QStringList failures; // the messages of the jobs that failed
    QString notices; // the notices of the jobs that finished, one a line
};

Ended onceEnded()
{
    TransferQueue& queue = TransferQueue::shared();
    auto ended = [&queue] {
        for (const auto& job : queue.jobs()) {
            if (!job->state().isFinal())
                return false;
        }
        return true;
    };
    if (!QTest::qWaitFor(ended, 60000))
        return { { QStringLiteral("la coda non ha finito") }, {} };
    Ended result;
    QStringList notices;
    for (const auto& job : QList(queue.jobs())) {
        if (job->state().value == TransferJob::State::failed)
            result.failures << job->state().message;
        else if (!job->state().message.isEmpty())
            notices << job->state().message;
        queue.dismiss(job);
    }
    result.notices = notices.join(QLatin1Char('\n'));
    return result;
}

QStringList failuresOnceEnded()
{
    return onceEnded().failures;
}

// A file as the server keeps it here: s3rver adds "._S3rver_object" to an object's key.
// The path is a server path's text (FileOps::pathText()): the bytes of its names count.
QByteArray fileAt(const QString& kind, const QString& path)
{
    return ByteNames::contentOf(
        FileOps::pathBytes(kind == QLatin1String("s3") ? path + QStringLiteral("._S3rver_object") : path));
}

// Whether the server of `kind` keeps a name's bytes: S3 keys are UTF-8; SFTP and FTP
// carry bytes, and Apache's mod_dav stores the bytes of the URL.
bool keepsBytes(const QString& kind)
{
    return kind != QLatin1String("s3");
}

// A name or path as a server path holds it.
QString text(const QByteArray& bytes)
{
    return FileOps::pathText(bytes);
}
} // namespace

// Names that are not UTF-8 go up to a server, come down into such a folder, are listed,
// renamed and copied between servers: the local side is read and written by its bytes,
// a server whose names are bytes keeps them, and one of text names (S3) gets U+FFFD for
// each stray byte, as the name is shown, with a word from the job for each.
class TestRemoteByteNames : public QObject
{
    Q_OBJECT
    SshdServer m_sftp;
    ProftpdServer m_ftp;
    ApacheDavServer m_dav;
    S3rverServer m_s3;

    RemoteConfig config(const QString& kind) const
    {
        if (kind == QLatin1String("sftp"))
            return sftpConfig(m_sftp);
        RemoteConfig config;
        if (kind == QLatin1String("ftp")) {
            config.endpoint = RemoteEndpoint { kind, m_ftp.user().name, m_ftp.host(), m_ftp.port() };
            config.secret = m_ftp.user().password;
        } else if (kind == QLatin1String("dav")) {
            config.endpoint = RemoteEndpoint { kind, m_dav.user(), QStringLiteral("127.0.0.1"), m_dav.httpPort() };
            config.secret = m_dav.password();
        } else {
            config.endpoint = RemoteEndpoint { kind, m_s3.accessKey(), m_s3.host(), m_s3.port() };
            config.secret = m_s3.secretKey();
            config.region = m_s3.region();
            config.secure = false;
        }
        return config;
    }

    // The folders made on the servers' disks: names that are not UTF-8 inside them are
    // removed by their bytes (QTemporaryDir would leave them behind).
    QList<QByteArray> m_made;

    // A fresh folder on the server of `kind`: its path there, and where the server keeps
    // it here.
    std::pair<QString, QString> serverFolder(const QString& kind)
    {
        const QString name = QStringLiteral("%1-%2-%3").arg(kind).arg(QDateTime::currentMSecsSinceEpoch()).arg(m_made.size());
        if (kind == QLatin1String("s3")) // a folder is a prefix of keys: nothing to make
            return { QStringLiteral("/secchio/") + name, m_s3.dataDir() + QStringLiteral("/secchio/") + name };
        if (kind == QLatin1String("sftp")) {
            const QString disk = m_sftp.makeDataDir(name);
            m_made.append(QFile::encodeName(disk));
            return { disk, disk };
        }
        const bool ftp = kind == QLatin1String("ftp");
        const QString disk = (ftp ? m_ftp.dataDir() : m_dav.dataDir()) + QLatin1Char('/') + name;
        QDir().mkpath(disk);
        m_made.append(QFile::encodeName(disk));
        if (ftp)
            m_ftp.giveToUser(disk);
        else
            m_dav.handOver();
        return { (ftp ? QString() : m_dav.basePath()) + QLatin1Char('/') + name, disk };
    }

    // A fresh server folder (not S3) holding, as another program made them, the file
    // latin1Name ("caffe") and the folder cp437Folder with latin1Name ("dentro") inside.
    std::pair<QString, QString> serverItems(const QString& kind)
    {
        using namespace ByteNames;
        const auto made = serverFolder(kind);
        const QByteArray disk = QFile::encodeName(made.second);
        writeFile(disk + '/' + latin1Name, "caffe");
        if (::mkdir((disk + '/' + cp437Folder).constData(), 0755) != 0)
            qFatal("cannot make the folder in %s", disk.constData());
        writeFile(disk + '/' + cp437Folder + '/' + latin1Name, "dentro");
        if (kind == QLatin1String("sftp"))
            m_sftp.giveToUser(made.second);
        else if (kind == QLatin1String("ftp"))
            m_ftp.giveToUser(made.second);
        else
            m_dav.handOver();
        return made;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sftp.start(), qPrintable(m_sftp.error()));
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        QVERIFY2(m_s3.start({ QStringLiteral("secchio") }), qPrintable(m_s3.error()));
        RemoteProvider::install(); // panes list and rename through the pool's sessions
        for (const char* kind : { "sftp", "ftp", "s3" })
            QCOMPARE(connectPool(config(QString::fromLatin1(kind))), QString());
        QCOMPARE(connectPool(config(QStringLiteral("dav")), m_dav.basePath()), QString());
    }
    void cleanupTestCase()
    {
        RemotePool::shared().disconnectAll();
        for (const QByteArray& folder : std::as_const(m_made))
            FileOps::removeTree(folder);
    }

    static void kinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("ftp") << QStringLiteral("ftp");
        QTest::newRow("webdav") << QStringLiteral("dav");
        QTest::newRow("s3") << QStringLiteral("s3");
    }

    void upAndDown_data() { kinds(); }
    void upAndDown()
    {
        QFETCH(QString, kind);
        using namespace ByteNames;
        const QByteArray local = makeFolder();
        writeFile(local + '/' + latin1Name, "caffe");
        const QByteArray inner = local + '/' + cp437Folder;
        QCOMPARE(::mkdir(inner.constData(), 0755), 0);
        writeFile(inner + '/' + latin1Name, "dentro");
        writeFile(inner + "/testo.txt", "testo");
        const auto [remote, disk] = serverFolder(kind);
        const RemoteEndpoint endpoint = config(kind).endpoint;

        const QUrl folderUrl = FileOps::localUrl(local);
        QCOMPARE(
            RemoteTransfers::transfer({ FileOps::childUrl(folderUrl, latin1Name), FileOps::childUrl(folderUrl, cp437Folder) },
                endpoint.url(remote), false),
            std::nullopt);
        const Ended up = onceEnded();
        QVERIFY2(up.failures.isEmpty(), qPrintable(up.failures.join(QLatin1Char('\n'))));
        QCOMPARE(entries(local), (QList<QByteArray> { latin1Name, cp437Folder })); // a copy leaves them
        // The names on the server: their own bytes where the protocol carries them, else
        // the shown text, and the job names each item whose name changed.
        const QByteArray file = keepsBytes(kind) ? latin1Name : latin1Shown.toUtf8();
        const QByteArray folder = keepsBytes(kind) ? cp437Folder : FileOps::displayName(cp437Folder).toUtf8();
        const QString diskFolder = disk + QLatin1Char('/') + text(folder);
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + text(file)), QByteArray("caffe"));
        QCOMPARE(fileAt(kind, diskFolder + QLatin1Char('/') + text(file)), QByteArray("dentro"));
        QCOMPARE(fileAt(kind, diskFolder + QStringLiteral("/testo.txt")), QByteArray("testo"));
        if (keepsBytes(kind)) {
            QCOMPARE(entries(QFile::encodeName(disk)), (QList<QByteArray> { latin1Name, cp437Folder }));
            QCOMPARE(up.notices, QString());
        } else {
            QVERIFY2(up.notices.contains(QStringLiteral("«caf\\xE9.txt»")) && up.notices.contains(latin1Shown)
                    && up.notices.contains(QStringLiteral("«r\\x82sum\\x82»")),
                qPrintable(up.notices));
        }

        // Down into a local folder whose own name is not UTF-8: the server's names come
        // as they are there.
        const QByteArray into = makeFolder(cp437Folder);
        QCOMPARE(RemoteTransfers::transfer({ endpoint.url(remote + QLatin1Char('/') + text(file)),
                                               endpoint.url(remote + QLatin1Char('/') + text(folder)) },
                     FileOps::localUrl(into), false),
            std::nullopt);
        QCOMPARE(failuresOnceEnded(), QStringList());
        QCOMPARE(entries(into), (QList<QByteArray> { file, folder }));
        QCOMPARE(contentOf(into + '/' + file), QByteArray("caffe"));
        QCOMPARE(entries(into + '/' + folder), (QList<QByteArray> { file, "testo.txt" }));
        QCOMPARE(contentOf(into + '/' + folder + '/' + file), QByteArray("dentro"));
    }

    // Two names that differ only in a byte that is not UTF-8 stay two files: under their
    // own names, or (S3) under the shown name and the next free one, each named by the job.
    void twoNamesStayTwo_data() { kinds(); }
    void twoNamesStayTwo()
    {
        QFETCH(QString, kind);
        using namespace ByteNames;
        const QByteArray grave("caf\xe8.txt");
        const QByteArray local = makeFolder();
        writeFile(local + '/' + latin1Name, "acuto");
        writeFile(local + '/' + grave, "grave");
        const auto [remote, disk] = serverFolder(kind);
        const QUrl folderUrl = FileOps::localUrl(local);
        QCOMPARE(RemoteTransfers::transfer({ FileOps::childUrl(folderUrl, latin1Name), FileOps::childUrl(folderUrl, grave) },
                     config(kind).endpoint.url(remote), false),
            std::nullopt);
        const Ended up = onceEnded();
        QVERIFY2(up.failures.isEmpty(), qPrintable(up.failures.join(QLatin1Char('\n'))));
        if (keepsBytes(kind)) {
            QCOMPARE(entries(QFile::encodeName(disk)), (QList<QByteArray> { grave, latin1Name }));
            QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + text(latin1Name)), QByteArray("acuto"));
            QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + text(grave)), QByteArray("grave"));
            QCOMPARE(up.notices, QString());
            return;
        }
        const QString second = QStringLiteral("caf\uFFFD 2.txt");
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + latin1Shown), QByteArray("acuto"));
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + second), QByteArray("grave"));
        QVERIFY2(up.notices.contains(QStringLiteral("«caf\\xE9.txt» non è in UTF-8, come il server richiede: sul server si "
                                                    "chiama «%1».")
                                         .arg(latin1Shown))
                && up.notices.contains(QStringLiteral("«caf\\xE8.txt» non è in UTF-8, come il server richiede: sul server si "
                                                      "chiama «%1».")
                                           .arg(second)),
            qPrintable(up.notices));
    }

    // An upload that replaces what stands on the server (a remote edit's, or a folder's
    // with "Sostituisci") still never lets two of its own files meet at one key: the
    // second of two names that differ only in a byte that is not UTF-8 is a conflict with
    // the first, and both are kept, while the object that stood there before is replaced.
    void replacingUploadKeepsBothNames()
    {
        using namespace ByteNames;
        const QByteArray grave("caf\xe8.txt");
        const QByteArray local = makeFolder("doppio");
        writeFile(local + '/' + latin1Name, "acuto");
        writeFile(local + '/' + grave, "grave");
        const auto [remote, disk] = serverFolder(QStringLiteral("s3"));
        const QString target = remote + QStringLiteral("/doppio");
        S3Client client(config(QStringLiteral("s3")));
        const QByteArray before = makeFolder() + "/vecchio";
        writeFile(before, "vecchio");
        client.upload(text(before), target + QLatin1Char('/') + latin1Shown, QString(), {}, RemoteClient::WriteMode::replace);
        QString notes;
        try {
            client.upload(text(local), target, QString(), {}, RemoteClient::WriteMode::replace);
        } catch (const RemoteLeftover& leftover) {
            notes = leftover.message();
        }
        const QString second = QStringLiteral("caf\uFFFD 2.txt");
        QCOMPARE(QSet<QByteArray>({ fileAt(QStringLiteral("s3"), disk + QStringLiteral("/doppio/") + latin1Shown),
                     fileAt(QStringLiteral("s3"), disk + QStringLiteral("/doppio/") + second) }),
            QSet<QByteArray>({ "acuto", "grave" }));
        QCOMPARE(client.list(target).size(), 2);
        QVERIFY2(notes.contains(second), qPrintable(notes));
    }

    // Jobs of the program hold the names they are about to place: on S3 two names that
    // differ only in a byte that is not UTF-8 are one key, and so one held name; on a
    // server that keeps the bytes they stay two.
    void heldNamesFollowTheServersKeys()
    {
        using namespace ByteNames;
        const QString acute = QStringLiteral("/secchio/") + text(latin1Name);
        const QString grave = QStringLiteral("/secchio/") + text("caf\xe8.txt");
        for (const char* kind : { "s3", "sftp" }) {
            const RemoteEndpoint endpoint = config(QString::fromLatin1(kind)).endpoint;
            const auto held = RemoteNameRegistry::shared().tryReserve(endpoint, acute);
            QVERIFY(held);
            QCOMPARE(RemoteNameRegistry::shared().isReserved(endpoint, grave), !keepsBytes(QString::fromLatin1(kind)));
            QCOMPARE(RemoteNameRegistry::shared().tryReserve(endpoint, grave).has_value(), keepsBytes(QString::fromLatin1(kind)));
        }
    }

    // A server item whose name is not UTF-8 (made there by another program) is listed
    // with its name shown as text and reached by its bytes: renamed to text, and back.
    void listAndRename_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("ftp") << QStringLiteral("ftp");
        QTest::newRow("webdav") << QStringLiteral("dav");
    }
    void listAndRename()
    {
        QFETCH(QString, kind);
        using namespace ByteNames;
        const auto [remote, disk] = serverItems(kind);
        const QByteArray diskBytes = QFile::encodeName(disk);
        const RemoteEndpoint endpoint = config(kind).endpoint;
        RemoteProvider provider;
        auto listed = [&](const QUrl& folder) {
            QList<FileItem> items;
            const QString error = offThread([&] { items = provider.list(folder, true); });
            return error.isEmpty() ? items : QList<FileItem>();
        };
        QList<FileItem> items = listed(endpoint.url(remote));
        QCOMPARE(items.size(), 2);
        const FileItem folder = items.at(0);
        const FileItem file = items.at(1);
        QCOMPARE(folder.name, FileOps::displayName(cp437Folder));
        QCOMPARE(file.name, latin1Shown);
        QCOMPARE(RemoteEndpoint::path(file.url), remote + QLatin1Char('/') + text(latin1Name));
        // The folder's URL reaches its content.
        items = listed(folder.url);
        QCOMPARE(items.size(), 1);
        QCOMPARE(RemoteEndpoint::path(items.at(0).url), RemoteEndpoint::path(folder.url) + QLatin1Char('/') + text(latin1Name));

        const QUrl parent = endpoint.url(remote);
        const QUrl renamed = RemoteEndpoint::child(QStringLiteral("café.txt"), parent);
        QCOMPARE(offThread([&] { provider.rename(file.url, renamed); }), QString());
        QCOMPARE(entries(diskBytes), (QList<QByteArray> { "caf\xc3\xa9.txt", cp437Folder }));
        const QByteArray grave("caf\xe8.txt");
        QCOMPARE(offThread([&] { provider.rename(renamed, RemoteEndpoint::child(text(grave), parent)); }), QString());
        QCOMPARE(entries(diskBytes), (QList<QByteArray> { grave, cp437Folder }));
        QCOMPARE(contentOf(diskBytes + '/' + grave), QByteArray("caffe"));
    }

    // A rename in a pane writes only what the user typed: the name shown has U+FFFD for
    // each stray byte, and the bytes left alone keep their value on a server whose names
    // are bytes; an S3 key shown with U+FFFD holds the character itself, which stays. A
    // U+FFFD the user typed is refused, never written.
    void paneRenameKeepsTheBytesLeftAlone_data() { kinds(); }
    void paneRenameKeepsTheBytesLeftAlone()
    {
        QFETCH(QString, kind);
        using namespace ByteNames;
        const RemoteEndpoint endpoint = config(kind).endpoint;
        const auto [remote, disk] = serverFolder(kind);
        const QByteArray original = keepsBytes(kind) ? QByteArray("srv\xe9_file.txt") : QByteArray("srv\xef\xbf\xbd_file.txt");
        if (keepsBytes(kind)) {
            writeFile(QFile::encodeName(disk) + '/' + original, "contenuto");
            if (kind == QLatin1String("sftp"))
                m_sftp.giveToUser(disk);
            else if (kind == QLatin1String("ftp"))
                m_ftp.giveToUser(disk);
            else
                m_dav.handOver();
        } else {
            const QByteArray local = makeFolder();
            writeFile(local + '/' + original, "contenuto");
            QCOMPARE(
                RemoteTransfers::transfer({ FileOps::childUrl(FileOps::localUrl(local), original) }, endpoint.url(remote), false),
                std::nullopt);
            QCOMPARE(failuresOnceEnded(), QStringList());
        }
        FileBrowserModel pane(endpoint.url(remote));
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        QCOMPARE(pane.items().size(), 1);
        const FileItem item = pane.items().first();
        QCOMPARE(item.name, QStringLiteral("srv\uFFFD_file.txt"));
        QCOMPARE(FileBrowserModel::editableName(item.url), item.name);

        pane.rename(item.url, QStringLiteral("u") + item.name);
        const QByteArray renamed = 'u' + original;
        QTRY_COMPARE_WITH_TIMEOUT(fileAt(kind, disk + QLatin1Char('/') + text(renamed)), QByteArray("contenuto"), 30000);
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        // S3 renames by a copy, then a removal.
        QTRY_COMPARE_WITH_TIMEOUT(fileAt(kind, disk + QLatin1Char('/') + text(original)), QByteArray("<illeggibile>"), 30000);
        if (keepsBytes(kind))
            QCOMPARE(entries(QFile::encodeName(disk)), QList<QByteArray> { renamed });

        // A U+FFFD typed by the user stands for no byte: refused, and nothing changes.
        const QUrl renamedUrl = RemoteEndpoint::child(text(renamed), endpoint.url(remote));
        pane.rename(renamedUrl, QStringLiteral("\uFFFD") + FileBrowserModel::editableName(renamedUrl));
        QVERIFY2(pane.errorMessage().contains(QStringLiteral("non si può scrivere")), qPrintable(pane.errorMessage()));
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + text(renamed)), QByteArray("contenuto"));
    }

    // Server to server: the names keep their bytes where both protocols carry them (SFTP
    // to SFTP directly, the others through a local folder), and a server of text names
    // gets the shown name, told by the job.
    void relay_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("sftp to sftp") << QStringLiteral("sftp") << QStringLiteral("sftp");
        QTest::newRow("sftp to ftp") << QStringLiteral("sftp") << QStringLiteral("ftp");
        QTest::newRow("ftp to webdav") << QStringLiteral("ftp") << QStringLiteral("dav");
        QTest::newRow("webdav to sftp") << QStringLiteral("dav") << QStringLiteral("sftp");
        QTest::newRow("sftp to s3") << QStringLiteral("sftp") << QStringLiteral("s3");
    }
    void relay()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        using namespace ByteNames;
        const QString source = serverItems(from).first;
        const auto [target, targetDisk] = serverFolder(to);
        const RemoteEndpoint endpoint = config(from).endpoint;
        QCOMPARE(RemoteTransfers::transfer({ endpoint.url(source + QLatin1Char('/') + text(latin1Name)),
                                               endpoint.url(source + QLatin1Char('/') + text(cp437Folder)) },
                     config(to).endpoint.url(target), false),
            std::nullopt);
        const Ended copied = onceEnded();
        QVERIFY2(copied.failures.isEmpty(), qPrintable(copied.failures.join(QLatin1Char('\n'))));
        const QByteArray file = keepsBytes(to) ? latin1Name : latin1Shown.toUtf8();
        const QByteArray folder = keepsBytes(to) ? cp437Folder : FileOps::displayName(cp437Folder).toUtf8();
        QCOMPARE(fileAt(to, targetDisk + QLatin1Char('/') + text(file)), QByteArray("caffe"));
        QCOMPARE(fileAt(to, targetDisk + QLatin1Char('/') + text(folder) + QLatin1Char('/') + text(file)), QByteArray("dentro"));
        if (keepsBytes(to)) {
            QCOMPARE(entries(QFile::encodeName(targetDisk)), (QList<QByteArray> { latin1Name, cp437Folder }));
            QCOMPARE(copied.notices, QString());
        } else {
            QVERIFY2(copied.notices.contains(QStringLiteral("«caf\\xE9.txt»")), qPrintable(copied.notices));
        }
        // Nothing of the relay stays in our cache's relay folder.
        QCOMPARE(entries(QFile::encodeName(RelayFolder::root())), QList<QByteArray>());
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestRemoteByteNames)
#include "tst_remotebytenames.moc"
