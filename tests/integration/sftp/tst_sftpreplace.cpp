#include "ReplaceSteps.h"
#include "SftpFixture.h"
#include "TcpRelay.h"

#include "core/activity/ActivityLog.h"
#include "core/remote/RemoteReplaceJournal.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <unistd.h>

using namespace SftpFixture;
using ReplaceSteps::AtStep;
using ReplaceSteps::hiddenName;

// Replacing a file on an SFTP server that can't replace in one step (OpenSSH): the old
// file goes aside, the new one takes the name, the old one goes. A connection cut (or a
// process killed) in between leaves it to the next connection, which finishes it, puts
// the original back, or, when the files changed meanwhile, touches nothing and names them.
namespace
{
constexpr const char* kChildSwitch = "--replace-and-die";

bool logged(const QString& title, ActivityEntry::Outcome outcome)
{
    const QList<ActivityEntry>& entries = ActivityLog::shared().entries();
    return std::any_of(entries.cbegin(), entries.cend(),
        [&](const ActivityEntry& entry) { return entry.title == title && entry.outcome == outcome; });
}

// The child: replaces a file and is killed, as a crash would end it, once the old file is
// aside. Arguments: the switch, port, user, host key (hex), local file, server path; the
// password comes in the environment. It shares its parent's data folder.
std::optional<int> replaceAndDie(int argc, char** argv)
{
    if (argc != 7 || qstrcmp(argv[1], kChildSwitch) != 0)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    SFTPClient client;
    const QByteArray expected = QByteArray::fromHex(argv[4]);
    client.connection().verifyHostKey = [expected](int, const QByteArray& key, const QString&) {
        if (key != expected)
            throw RemoteError(QStringLiteral("chiave host inattesa"));
    };
    SSH2Connection::Credentials credentials;
    credentials.user = QString::fromLocal8Bit(argv[3]);
    credentials.auth = AuthMethod::password;
    credentials.password = qEnvironmentVariable("BRIVEL_TEST_SFTP_PASSWORD");
    try {
        client.open(QStringLiteral("127.0.0.1"), QByteArray(argv[2]).toInt(), credentials);
        RemoteClient::setReplaceHook([](RemoteClient::ReplaceStep step, RemoteClient&) {
            if (step == RemoteClient::ReplaceStep::setAside)
                ::kill(::getpid(), SIGKILL);
        });
        client.upload(
            QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6]), QString(), {}, RemoteClient::WriteMode::replace);
    } catch (const AppError& error) {
        qWarning("%s", qPrintable(error.message()));
        return 2;
    }
    return 3; // never reached the step
}
} // namespace

class TestSftpReplace : public QObject
{
    Q_OBJECT

    SshdServer m_server;
    // Clients reach the server through it, so that a cut keeps it out of reach until restored.
    std::unique_ptr<TcpRelay> m_relay;
    QString m_remote; // a server folder of the test's, the same path on the disk
    QString m_local;
    const QByteArray m_fresh = "il nuovo contenuto, tutto intero";

    QString remote(const QString& name) const { return m_remote + QLatin1Char('/') + name; }
    void put(const QString& name, const QByteArray& bytes)
    {
        TestEnvironment::writeFile(remote(name), bytes);
        m_server.giveToUser(m_remote);
    }
    // notes.txt with the original on the server, the new content in the local copy.
    QString prepare()
    {
        put(QStringLiteral("notes.txt"), "originale");
        const QString local = m_local + QStringLiteral("/notes.txt");
        TestEnvironment::writeFile(local, m_fresh);
        return local;
    }
    std::unique_ptr<SFTPClient> reach() { return open(m_server, m_relay->port()); }
    // The record of the replacement at work (held by its client): read from its file.
    static RemoteReplaceRecord heldRecord()
    {
        const QDir folder(AppPaths::dataDir() + QStringLiteral("/replaces"));
        const QStringList files = folder.entryList(QDir::Files);
        if (files.size() != 1)
            return {};
        QFile file(folder.filePath(files.first()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return RemoteReplaceRecord::fromJson(QJsonDocument::fromJson(file.readAll()).object()).value_or(RemoteReplaceRecord());
    }
    // A replacement of notes.txt whose connection dies at `step` while the server stays out
    // of reach; the record waits for the next connection.
    void cutAt(RemoteClient::ReplaceStep step)
    {
        const QString local = prepare();
        auto client = reach();
        const QString message = errorOf([&] {
            const AtStep stop(step, [&] { m_relay->cut(); });
            client->upload(local, remote(QStringLiteral("notes.txt")), QString(), {}, RemoteClient::WriteMode::replace);
        });
        m_relay->restore();
        QVERIFY2(message.contains(QStringLiteral("alla prossima connessione")), qPrintable(message));
        client->close();
    }
    // Cut once the old file is aside: the name is empty.
    void cutOnceAside()
    {
        cutAt(RemoteClient::ReplaceStep::setAside);
        QVERIFY(!names(m_remote).contains(QStringLiteral("notes.txt")));
    }

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        SshdServer::Options options;
        options.keyboardInteractive = false;
        QVERIFY2(m_server.start(options), qPrintable(m_server.error()));
        m_relay = std::make_unique<TcpRelay>(m_server.port());
        QVERIFY(m_relay->start());
    }

    void init()
    {
        static int serial = 0;
        m_remote = m_server.makeDataDir(QStringLiteral("sostituzioni-%1").arg(++serial));
        m_local = TestEnvironment::makeTempDir();
    }

    void cleanup()
    {
        RemoteClient::setReplaceHook({});
        QDir(AppPaths::dataDir() + QStringLiteral("/replaces")).removeRecursively();
    }

    // The connection dies between two steps while the server still answers: a new
    // connection of the same client finishes the replacement at once, and the upload
    // succeeds.
    void lostConnectionIsReplacedAtOnce_data()
    {
        QTest::addColumn<int>("stepNumber"); // a RemoteClient::ReplaceStep
        QTest::newRow("once written") << int(RemoteClient::ReplaceStep::written);
        QTest::newRow("once set aside") << int(RemoteClient::ReplaceStep::setAside);
        QTest::newRow("once placed") << int(RemoteClient::ReplaceStep::placed);
    }
    void lostConnectionIsReplacedAtOnce()
    {
        QFETCH(int, stepNumber);
        const QString local = prepare();
        auto client = open(m_server);
        QString message = QStringLiteral("(nessun errore)");
        {
            const AtStep stop(RemoteClient::ReplaceStep(stepNumber),
                [&] { QVERIFY(m_server.killConnection(client->connection().socket()) > 0); });
            message = errorOf([&] {
                client->upload(local, remote(QStringLiteral("notes.txt")), QString(), {}, RemoteClient::WriteMode::replace);
            });
            QVERIFY(stop.done());
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), m_fresh);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("notes.txt") });
        QTRY_VERIFY(logged(QStringLiteral("Sostituzione di «notes.txt» completata"), ActivityEntry::Outcome::ok));
        client->close();
    }

    // A connection that dies is told in Italian, whatever libssh2 says of it in English.
    void aDeadConnectionIsToldInItalian()
    {
        put(QStringLiteral("notes.txt"), "originale");
        auto client = reach();
        m_relay->cut();
        const QString message = errorOf([&] { client->info(remote(QStringLiteral("notes.txt")), true); });
        m_relay->restore();
        QVERIFY2(message.contains(QStringLiteral(": la connessione con il server si è interrotta (codice libssh2 -")),
            qPrintable(message));
        for (const char* english : { "Unable", "Failed", "socket" })
            QVERIFY2(!message.contains(QLatin1String(english), Qt::CaseInsensitive), qPrintable(message));
        client->close();
    }

    // OpenSSH renames by linking the new name, then unlinking the old one: a rename cut
    // between the two leaves one file under both names. At the first step, the original
    // under its name and the hidden one; at the second, the new content under its name and
    // the temporary one. The connection that takes the replacement up (a new one of the
    // same client at once, or the next one once the server is back) takes the second name
    // away and finishes: one version under the name, nothing hidden left, and the message
    // promised only what was done.
    void halfDoneRenameIsFinished_data()
    {
        QTest::addColumn<int>("stepNumber"); // the step after which the next rename is cut half-way
        QTest::addColumn<bool>("reachable"); // the server answers a new connection at once
        for (const bool reachable : { true, false }) {
            const char* when = reachable ? "taken up at once" : "taken up by the next connection";
            QTest::addRow("setting aside, %s", when) << int(RemoteClient::ReplaceStep::written) << reachable;
            QTest::addRow("placing, %s", when) << int(RemoteClient::ReplaceStep::setAside) << reachable;
        }
    }
    void halfDoneRenameIsFinished()
    {
        QFETCH(int, stepNumber);
        QFETCH(bool, reachable);
        const auto step = RemoteClient::ReplaceStep(stepNumber);
        const QString local = prepare();
        auto client = reachable ? open(m_server) : reach();
        QString message = QStringLiteral("(nessun errore)");
        {
            const AtStep stop(step, [&] {
                const RemoteReplaceRecord record = heldRecord();
                // The next step's link made, its unlink not, and the connection gone.
                if (step == RemoteClient::ReplaceStep::written)
                    QCOMPARE(
                        ::link(FileOps::pathBytes(record.target).constData(), FileOps::pathBytes(record.old).constData()), 0);
                else
                    QCOMPARE(
                        ::link(FileOps::pathBytes(record.fresh).constData(), FileOps::pathBytes(record.target).constData()), 0);
                if (reachable)
                    QVERIFY(m_server.killConnection(client->connection().socket()) > 0);
                else
                    m_relay->cut();
            });
            message = errorOf([&] {
                client->upload(local, remote(QStringLiteral("notes.txt")), QString(), {}, RemoteClient::WriteMode::replace);
            });
            QVERIFY(stop.done());
        }
        client->close();
        m_relay->restore();
        if (reachable) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
        } else {
            // The record waits for the next connection, which takes it up.
            QVERIFY2(message.contains(QStringLiteral("Brivel riprenderà la sostituzione alla prossima connessione")),
                qPrintable(message));
            auto next = reach();
            QCOMPARE(next->settledReplaces().size(), 1);
            next->close();
        }
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), m_fresh);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("notes.txt") });
        QTRY_VERIFY(logged(QStringLiteral("Sostituzione di «notes.txt» completata"), ActivityEntry::Outcome::ok));
        QVERIFY(RemoteReplaceJournal::left(
            RemoteReplaceJournal::serverKey(QStringLiteral("sftp"), m_server.user().name, m_server.host(), m_server.port()))
                    .empty());
    }

    // The new content vanished while the name was empty: the original goes back.
    void originalGoesBackWithoutTheNewContent()
    {
        cutOnceAside();
        const QString temp = hiddenName(names(m_remote), QStringLiteral(".part"));
        QVERIFY(QFile::remove(remote(temp)));
        auto next = reach();
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), QByteArray("originale"));
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("notes.txt") });
        QCOMPARE(next->settledReplaces().size(), 1);
        QTRY_VERIFY(logged(QStringLiteral("Sostituzione di «notes.txt» annullata"), ActivityEntry::Outcome::ok));
        next->close();
    }

    // Files that changed between the next connection's look and its first step are left
    // as they are, and named.
    void changedMeanwhileIsLeftAndNamed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("new content rewritten") << QStringLiteral("part");
        QTest::newRow("name taken by another file") << QStringLiteral("name");
    }
    void changedMeanwhileIsLeftAndNamed()
    {
        QFETCH(QString, change);
        cutOnceAside();
        const QStringList before = names(m_remote);
        const QString temp = hiddenName(before, QStringLiteral(".part"));
        const QString old = hiddenName(before, QStringLiteral(".old"));
        const QString changed = change == QLatin1String("part") ? temp : QStringLiteral("notes.txt");
        std::unique_ptr<SFTPClient> next;
        {
            const AtStep meanwhile(RemoteClient::ReplaceStep::settling, [&] { put(changed, "scritto da un altro programma"); });
            next = reach();
            QVERIFY(meanwhile.done());
        }
        QCOMPARE(read(remote(changed)), QByteArray("scritto da un altro programma"));
        QCOMPARE(read(remote(old)), QByteArray("originale"));
        QCOMPARE(names(m_remote).size(), change == QLatin1String("part") ? 2 : 3);
        const QStringList settled = next->settledReplaces();
        QCOMPARE(settled.size(), 1);
        QVERIFY2(settled.first().contains(QStringLiteral("«%1»").arg(old))
                && settled.first().contains(QStringLiteral("«%1»").arg(temp)),
            qPrintable(settled.first()));
        QTRY_VERIFY(logged(QStringLiteral("Sostituzione di «notes.txt» interrotta"), ActivityEntry::Outcome::failed));
        // Named once: the next connection leaves it alone.
        auto third = reach();
        QVERIFY(third->settledReplaces().isEmpty());
        next->close();
        third->close();
    }

    // A step of the cut connection that the server carries out late, while the next
    // connection is already at work, is followed: the next connection goes on from there.
    void lateStepOfTheCutConnectionIsFollowed()
    {
        cutAt(RemoteClient::ReplaceStep::written);
        const QString temp = hiddenName(names(m_remote), QStringLiteral(".part"));
        std::unique_ptr<SFTPClient> next;
        {
            // As the next connection sets the old file aside, the new one takes the name.
            const AtStep late(RemoteClient::ReplaceStep::setAside,
                [&] { QVERIFY(QFile::rename(remote(temp), remote(QStringLiteral("notes.txt")))); });
            next = reach();
            QVERIFY(late.done());
        }
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), m_fresh);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("notes.txt") });
        QCOMPARE(next->settledReplaces().size(), 1);
        QTRY_VERIFY(logged(QStringLiteral("Sostituzione di «notes.txt» completata"), ActivityEntry::Outcome::ok));
        next->close();
    }

    // An old file that changed once aside (another program wrote it) is not removed by
    // the replacement that set it aside.
    void changedOldFileStays()
    {
        const QString local = prepare();
        auto client = reach();
        QString old;
        QString message;
        try {
            const AtStep placed(RemoteClient::ReplaceStep::placed, [&] {
                old = hiddenName(names(m_remote), QStringLiteral(".old"));
                put(old, "cambiato mentre era da parte");
            });
            client->upload(local, remote(QStringLiteral("notes.txt")), QString(), {}, RemoteClient::WriteMode::replace);
        } catch (const RemoteLeftover& notice) {
            message = notice.message();
        }
        QVERIFY2(message.contains(QStringLiteral("«%1»").arg(old)), qPrintable(message));
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), m_fresh);
        QCOMPARE(read(remote(old)), QByteArray("cambiato mentre era da parte"));
        client->close();
    }

    // A connection opened while a replacement is between its steps leaves that
    // replacement to finish on its own.
    void replacementAtWorkIsLeftAlone()
    {
        const QString local = prepare();
        auto client = reach();
        std::unique_ptr<SFTPClient> other;
        {
            const AtStep aside(RemoteClient::ReplaceStep::setAside, [&] { other = reach(); });
            client->upload(local, remote(QStringLiteral("notes.txt")), QString(), {}, RemoteClient::WriteMode::replace);
        }
        QVERIFY(other);
        QVERIFY(other->settledReplaces().isEmpty());
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), m_fresh);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("notes.txt") });
        QVERIFY(RemoteReplaceJournal::left(
            RemoteReplaceJournal::serverKey(QStringLiteral("sftp"), m_server.user().name, m_server.host(), m_server.port()))
                    .empty());
        other->close();
        client->close();
    }

    // The process that replaced the file was killed with the name empty: the next
    // connection, from another process, finishes the replacement.
    void killedProcessIsFinishedByTheNextConnection()
    {
        const QString local = prepare();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRIVEL_TEST_SFTP_PASSWORD"), m_server.user().password);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(kChildSwitch), QString::number(m_relay->port()), m_server.user().name,
                QString::fromLatin1(m_server.hostKeyBlob().toHex()), local, remote(QStringLiteral("notes.txt")) });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(!names(m_remote).contains(QStringLiteral("notes.txt")));
        auto next = reach();
        QCOMPARE(read(remote(QStringLiteral("notes.txt"))), m_fresh);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("notes.txt") });
        QCOMPARE(next->settledReplaces().size(), 1);
        next->close();
    }
};

BRIVEL_TEST_MAIN_CHILD(TestSftpReplace, replaceAndDie)
#include "tst_sftpreplace.moc"
