#include "ApacheDavServer.h"
#include "ByteNames.h"
#include "ProftpdServer.h"
#include "S3rverServer.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/sessions/RemoteTransfers.h"
#include "core/transfers/TransferQueue.h"
#include "platform/FileOps.h"

#include <sys/stat.h>

using namespace SessionFixture;

namespace
{
// The messages of the jobs that failed, once every queued job has ended; the ended jobs
// are dismissed.
QStringList failuresOnceEnded()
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
        return { QStringLiteral("la coda non ha finito") };
    QStringList messages;
    for (const auto& job : QList(queue.jobs())) {
        if (job->state().value == TransferJob::State::failed)
            messages << job->state().message;
        queue.dismiss(job);
    }
    return messages;
}

// A file as the server keeps it here: s3rver adds "._S3rver_object" to an object's key.
QByteArray fileAt(const QString& kind, const QString& path)
{
    QFile file(kind == QLatin1String("s3") ? path + QStringLiteral("._S3rver_object") : path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<assente>");
}
} // namespace

// Local names that are not UTF-8 go up to a server and come down into such a folder: the
// local side is read and written by its bytes, and the server gets text (U+FFFD for each
// stray byte, as the name is shown).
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

    // A fresh folder on the server of `kind`: its path there, and where the server keeps
    // it here.
    std::pair<QString, QString> serverFolder(const QString& kind)
    {
        const QString name = QStringLiteral("%1-%2").arg(kind).arg(QDateTime::currentMSecsSinceEpoch());
        if (kind == QLatin1String("sftp")) {
            const QString disk = m_sftp.makeDataDir(name);
            return { disk, disk };
        }
        if (kind == QLatin1String("s3")) // a folder is a prefix of keys: nothing to make
            return { QStringLiteral("/secchio/") + name, m_s3.dataDir() + QStringLiteral("/secchio/") + name };
        const bool ftp = kind == QLatin1String("ftp");
        const QString disk = (ftp ? m_ftp.dataDir() : m_dav.dataDir()) + QLatin1Char('/') + name;
        QDir().mkpath(disk);
        if (ftp)
            m_ftp.giveToUser(disk);
        else
            m_dav.handOver();
        return { (ftp ? QString() : m_dav.basePath()) + QLatin1Char('/') + name, disk };
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sftp.start(), qPrintable(m_sftp.error()));
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        QVERIFY2(m_s3.start({ QStringLiteral("secchio") }), qPrintable(m_s3.error()));
        for (const char* kind : { "sftp", "ftp", "s3" })
            QCOMPARE(connectPool(config(QString::fromLatin1(kind))), QString());
        QCOMPARE(connectPool(config(QStringLiteral("dav")), m_dav.basePath()), QString());
    }
    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    void upAndDown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("ftp") << QStringLiteral("ftp");
        QTest::newRow("webdav") << QStringLiteral("dav");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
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
        QCOMPARE(failuresOnceEnded(), QStringList());
        const QString shownFolder = FileOps::displayName(cp437Folder);
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + latin1Shown), QByteArray("caffe"));
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + shownFolder + QLatin1Char('/') + latin1Shown), QByteArray("dentro"));
        QCOMPARE(fileAt(kind, disk + QLatin1Char('/') + shownFolder + QStringLiteral("/testo.txt")), QByteArray("testo"));
        QCOMPARE(entries(local), (QList<QByteArray> { latin1Name, cp437Folder })); // a copy leaves them

        // Down into a local folder whose own name is not UTF-8.
        const QByteArray into = makeFolder(cp437Folder);
        QCOMPARE(RemoteTransfers::transfer({ endpoint.url(remote + QLatin1Char('/') + latin1Shown),
                                               endpoint.url(remote + QLatin1Char('/') + shownFolder) },
                     FileOps::localUrl(into), false),
            std::nullopt);
        QCOMPARE(failuresOnceEnded(), QStringList());
        const QByteArray shownBytes = latin1Shown.toUtf8();
        const QByteArray shownFolderBytes = shownFolder.toUtf8();
        QCOMPARE(entries(into), (QList<QByteArray> { shownBytes, shownFolderBytes }));
        QCOMPARE(contentOf(into + '/' + shownBytes), QByteArray("caffe"));
        QCOMPARE(entries(into + '/' + shownFolderBytes), (QList<QByteArray> { shownBytes, "testo.txt" }));
    }
};

BRIVEL_TEST_MAIN(TestRemoteByteNames)
#include "tst_remotebytenames.moc"
