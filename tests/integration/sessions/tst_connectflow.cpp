#include "ApacheDavServer.h"
#include "ProftpdServer.h"
#include "S3rverServer.h"
#include "SecretService.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/remote/RemoteKeychain.h"
#include "core/sessions/RemoteConnect.h"
#include "core/shares/NetworkShareStore.h"

#include <QGuiApplication>

using namespace SessionFixture;

// Saved server connections opened with their stored secret, asking the user only when
// the server refuses or a key is new; the keyring is a real Secret Service.
class TestConnectFlow : public QObject
{
    Q_OBJECT
    SecretService m_keyring;
    SshdServer m_sftp;
    ApacheDavServer m_dav;
    ProftpdServer m_ftp;
    S3rverServer m_s3;

    QList<std::optional<RemoteConnect::Answer>> m_answers; // what the prompt answers, in order
    QStringList m_prompts; // "title | message" of every prompt shown
    QStringList m_trustAsked;
    bool m_trust = true;
    QStringList m_told;
    QStringList m_events; // "secret" and "trust", in the order the questions came
    std::function<void()> m_onPrompt; // runs when the password prompt is shown

    NetworkShare sftpShare() const
    {
        NetworkShare share;
        share.proto = NetworkShare::Proto::sftp;
        share.host = QStringLiteral("127.0.0.1");
        share.user = m_sftp.user().name;
        share.port = m_sftp.port();
        return share;
    }

    NetworkShareHooks::Outcome run(const NetworkShare& share)
    {
        std::optional<NetworkShareHooks::Outcome> outcome;
        RemoteConnect::connectRemote(share, [&outcome](const NetworkShareHooks::Outcome& o) { outcome = o; });
        if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 60000))
            return { std::nullopt, NetworkShareError::message(QStringLiteral("no outcome")) };
        return *outcome;
    }

    static QString errorOf(const NetworkShareHooks::Outcome& outcome)
    {
        return outcome.error ? outcome.error->message() : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_keyring.start(), qPrintable(m_keyring.error()));
        QVERIFY2(m_sftp.start(), qPrintable(m_sftp.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        QVERIFY2(m_s3.start({ QStringLiteral("secchio") }), qPrintable(m_s3.error()));
        SFTPKnownHosts::accept(m_sftp.host(), m_sftp.port(), 6, m_sftp.hostKeyBlob());
        RemoteConnect::Questions& q = RemoteConnect::questions();
        q.askSecret = [this](const QString& title, const QString& message,
                          std::function<void(std::optional<RemoteConnect::Answer>)> done) {
            m_prompts.append(title + QStringLiteral(" | ") + message);
            m_events.append(QStringLiteral("secret"));
            if (m_onPrompt)
                m_onPrompt();
            done(m_answers.isEmpty() ? std::nullopt : m_answers.takeFirst());
        };
        q.askTrust = [this](const QString&, const QString& message, std::function<void(bool)> done) {
            m_trustAsked.append(message);
            m_events.append(QStringLiteral("trust"));
            done(m_trust);
        };
        q.tell = [this](const QString& text) { m_told.append(text); };
    }
    void init()
    {
        RemotePool::shared().disconnectAll();
        m_answers.clear();
        m_prompts.clear();
        m_trustAsked.clear();
        m_told.clear();
        m_events.clear();
        m_onPrompt = nullptr;
        m_trust = true;
    }
    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    void promptsForAMissingPasswordAndKeepsIt()
    {
        NetworkShare share = sftpShare();
        share.path = QStringLiteral(" /dati/ ");
        m_answers = { RemoteConnect::Answer { m_sftp.user().password, true } };
        const auto outcome = run(share);
        QVERIFY2(outcome.url, qPrintable(errorOf(outcome)));
        QCOMPARE(*outcome.url, share.endpoint()->url(QStringLiteral("/dati")));
        QCOMPARE(m_prompts,
            QStringList { QStringLiteral("Password di %1@127.0.0.1 | Server 127.0.0.1, porta %2 (SFTP).")
                              .arg(m_sftp.user().name)
                              .arg(m_sftp.port()) });
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>(m_sftp.user().password));
        // Live now: no question, no request; without a start folder the home folder.
        m_prompts.clear();
        share.path.clear();
        const auto again = run(share);
        QVERIFY(again.url);
        QVERIFY(m_prompts.isEmpty());
        QCOMPARE(again.url->path(), RemotePool::shared().session(*share.endpoint())->home());
        RemoteKeychain::remove(share.id);
    }

    void refusedSecretIsAskedOnceAndOnlyItsOwnSaveIsUndone()
    {
        NetworkShare share = sftpShare();
        QVERIFY(RemoteKeychain::set(QStringLiteral("vecchia e sbagliata"), share.id).ok);
        // Refused, asked, typed right without saving: connected, the old secret stays.
        m_answers = { RemoteConnect::Answer { m_sftp.user().password, false } };
        QVERIFY(run(share).url);
        // The question says the saved password was refused.
        QCOMPARE(m_prompts,
            QStringList { QStringLiteral("Password di %1@127.0.0.1 | Il server non ha accettato la password salvata: scrivila "
                                         "di nuovo. Server 127.0.0.1, porta %2 (SFTP).")
                              .arg(m_sftp.user().name)
                              .arg(m_sftp.port()) });
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>(QStringLiteral("vecchia e sbagliata")));
        // Refused twice, not saved this time: the error, and the older secret is not touched.
        RemotePool::shared().disconnectAll();
        m_prompts.clear();
        m_answers = { RemoteConnect::Answer { QStringLiteral("ancora sbagliata"), false } };
        QVERIFY(errorOf(run(share)).contains(QStringLiteral("rifiutat")));
        QCOMPARE(m_prompts.size(), 1);
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>(QStringLiteral("vecchia e sbagliata")));
        // Refused twice, the typed one saved in this attempt: it goes.
        m_prompts.clear();
        m_answers = { RemoteConnect::Answer { QStringLiteral("sbagliata anche questa"), true } };
        QVERIFY(!run(share).url);
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>());
    }

    // A secret typed and saved is deleted only when the server refuses it: a server gone
    // right after the prompt leaves it saved.
    void onlyARefusedSecretIsDeleted()
    {
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        SFTPKnownHosts::accept(server.host(), server.port(), 6, server.hostKeyBlob());
        NetworkShare share = sftpShare();
        share.user = server.user().name;
        share.port = server.port();
        m_answers = { RemoteConnect::Answer { server.user().password, true } };
        m_onPrompt = [&server] { server.stop(); };
        const auto gone = run(share);
        QVERIFY(!gone.url);
        QVERIFY2(errorOf(gone).startsWith(QStringLiteral("Impossibile connettersi")), qPrintable(errorOf(gone)));
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>(server.user().password));
        RemoteKeychain::remove(share.id);
    }

    void networkErrorsAndChangedKeysNeverPrompt()
    {
        NetworkShare share = sftpShare();
        QVERIFY(RemoteKeychain::set(m_sftp.user().password, share.id).ok);
        share.port = TestEnvironment::freePort();
        const auto closed = run(share);
        QVERIFY(!closed.url);
        QVERIFY(m_prompts.isEmpty());
        // A host key other than the accepted one.
        share.port = m_sftp.port();
        SFTPKnownHosts::accept(m_sftp.host(), m_sftp.port(), 6, QByteArray("un'altra chiave"));
        const auto changed = run(share);
        QVERIFY(errorOf(changed).startsWith(QStringLiteral("La chiave host di 127.0.0.1:%1 è cambiata").arg(m_sftp.port())));
        QVERIFY(m_prompts.isEmpty());
        // Unknown: the fingerprint is shown; declined, nothing is stored.
        SFTPKnownHosts::forget(m_sftp.host(), m_sftp.port());
        m_trust = false;
        const auto declined = run(share);
        QCOMPARE(declined.error->kind(), NetworkShareError::Kind::canceled);
        QCOMPARE(m_trustAsked.size(), 1);
        QVERIFY(m_trustAsked.first().contains(m_sftp.hostKeyFingerprint()));
        QVERIFY(SFTPKnownHosts::entry(m_sftp.host(), m_sftp.port()).isEmpty());
        m_trust = true;
        QVERIFY(run(share).url);
        QVERIFY(!SFTPKnownHosts::entry(m_sftp.host(), m_sftp.port()).isEmpty());
        RemoteKeychain::remove(share.id);
    }

    // As ssh does: a new server's host key is shown before its password is asked, and a
    // declined key asks for no password at all.
    void newHostKeyIsShownBeforeThePassword()
    {
        const NetworkShare share = sftpShare();
        SFTPKnownHosts::forget(m_sftp.host(), m_sftp.port());
        m_trust = false;
        const auto declined = run(share);
        QVERIFY(declined.error);
        QCOMPARE(declined.error->kind(), NetworkShareError::Kind::canceled);
        QCOMPARE(m_events, QStringList { QStringLiteral("trust") });

        m_events.clear();
        m_trust = true;
        m_answers = { RemoteConnect::Answer { m_sftp.user().password, false } };
        const auto outcome = run(share);
        QVERIFY2(outcome.url, qPrintable(errorOf(outcome)));
        QCOMPARE(m_events, (QStringList { QStringLiteral("trust"), QStringLiteral("secret") }));
        QVERIFY(m_trustAsked.last().contains(m_sftp.hostKeyFingerprint()));
        // Known from now on: only the password is asked.
        RemotePool::shared().disconnectAll();
        m_events.clear();
        m_answers = { RemoteConnect::Answer { m_sftp.user().password, false } };
        QVERIFY(run(share).url);
        QCOMPARE(m_events, QStringList { QStringLiteral("secret") });
        // A key that changed is told without asking for a password.
        RemotePool::shared().disconnectAll();
        m_events.clear();
        SFTPKnownHosts::accept(m_sftp.host(), m_sftp.port(), 6, QByteArray("un'altra chiave"));
        QVERIFY(errorOf(run(share)).contains(QStringLiteral("è cambiata")));
        QVERIFY(m_events.isEmpty());
        SFTPKnownHosts::accept(m_sftp.host(), m_sftp.port(), 6, m_sftp.hostKeyBlob());
    }

    // A connection saved as " LocalHost " stores, checks and forgets its host key under
    // one name: after a legitimate key change, forgetting the key lets it connect again.
    void forgettingTheKeyOfAMixedCaseHost()
    {
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        NetworkShare share;
        share.proto = NetworkShare::Proto::sftp;
        share.host = QStringLiteral(" LocalHost ");
        share.user = server.user().name;
        share.port = server.port();
        QVERIFY(RemoteKeychain::set(server.user().password, share.id).ok);
        QVERIFY2(run(share).url, "first connection");
        QCOMPARE(m_trustAsked.size(), 1);

        RemotePool::shared().disconnectAll();
        QVERIFY(server.regenerateHostKey());
        QVERIFY2(server.restart(), qPrintable(server.error()));
        QVERIFY(errorOf(run(share)).contains(QStringLiteral("è cambiata")));
        // What the connection's «Dimentica la chiave host» does.
        SFTPKnownHosts::forget(share.host, int(share.port));
        m_trustAsked.clear();
        const auto again = run(share);
        QVERIFY2(again.url, qPrintable(errorOf(again)));
        QCOMPARE(m_trustAsked.size(), 1);
        QVERIFY(m_trustAsked.first().contains(server.hostKeyFingerprint()));
        RemotePool::shared().disconnectAll();
        RemoteKeychain::remove(share.id);
    }

    void cancellingThePromptCancels()
    {
        const auto outcome = run(sftpShare());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), NetworkShareError::Kind::canceled);
        QVERIFY(!run(NetworkShare()).url); // no endpoint
    }

    void authenticationRefusalsOfEveryProtocolPrompt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("webdav 401") << "webdav";
        QTest::newRow("ftp 530") << "ftp";
        QTest::newRow("s3 signature") << "s3";
    }
    void authenticationRefusalsOfEveryProtocolPrompt()
    {
        QFETCH(QString, kind);
        NetworkShare share;
        share.host = QStringLiteral("127.0.0.1");
        QString right;
        if (kind == QLatin1String("webdav")) {
            share.proto = NetworkShare::Proto::webdav;
            share.secure = false;
            share.port = m_dav.httpPort();
            share.user = m_dav.user();
            share.path = QStringLiteral("dav");
            right = m_dav.password();
        } else if (kind == QLatin1String("ftp")) {
            share.proto = NetworkShare::Proto::ftp;
            share.ftpSecurity = NetworkShare::FTPSecurity::none;
            share.port = m_ftp.port();
            share.user = m_ftp.user().name;
            right = m_ftp.user().password;
        } else {
            share.proto = NetworkShare::Proto::s3;
            share.secure = false;
            share.port = m_s3.port();
            share.user = m_s3.accessKey();
            right = m_s3.secretKey();
        }
        QVERIFY(RemoteKeychain::set(QStringLiteral("sbagliata"), share.id).ok);
        m_answers = { RemoteConnect::Answer { right, true } };
        const auto outcome = run(share);
        QVERIFY2(outcome.url, qPrintable(errorOf(outcome)));
        QCOMPARE(m_prompts.size(), 1);
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>(right));
        RemoteKeychain::remove(share.id);
    }

    // A server where nothing answers is told in the words of a connection that has its
    // password at hand, before anyone is asked for a password that would be typed for
    // nothing.
    void closedPortFailsBeforeThePrompt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << "sftp";
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("webdav") << "webdav";
        QTest::newRow("s3") << "s3";
    }
    void closedPortFailsBeforeThePrompt()
    {
        QFETCH(QString, kind);
        NetworkShare share;
        share.proto = kind == QLatin1String("sftp") ? NetworkShare::Proto::sftp
            : kind == QLatin1String("ftp")          ? NetworkShare::Proto::ftp
            : kind == QLatin1String("webdav")       ? NetworkShare::Proto::webdav
                                                    : NetworkShare::Proto::s3;
        share.ftpSecurity = NetworkShare::FTPSecurity::none;
        share.secure = false;
        share.host = QStringLiteral("127.0.0.1");
        share.port = TestEnvironment::freePort();
        share.user = QStringLiteral("anna");
        m_answers = { RemoteConnect::Answer { QStringLiteral("segreto"), false } };
        const auto closed = run(share);
        QVERIFY(!closed.url);
        QVERIFY2(m_events.isEmpty(), qPrintable(m_events.join(QLatin1Char(' '))));
        QVERIFY(!errorOf(closed).isEmpty());

        QVERIFY(RemoteKeychain::set(QStringLiteral("segreto"), share.id).ok);
        const auto withSecret = run(share);
        RemoteKeychain::remove(share.id);
        QVERIFY(!withSecret.url);
        QCOMPARE(errorOf(closed), errorOf(withSecret));
        QVERIFY(m_events.isEmpty());
    }

    // A WebDAV connection saved without its folder, on a server whose WebDAV lives in one:
    // the failure says so and where the folder goes, never a bare code.
    void webdavWithoutItsFolderSaysWhereItGoes()
    {
        NetworkShare share;
        share.proto = NetworkShare::Proto::webdav;
        share.secure = false;
        share.host = QStringLiteral("127.0.0.1");
        share.port = m_dav.httpPort();
        share.user = m_dav.user();
        QVERIFY(RemoteKeychain::set(m_dav.password(), share.id).ok);
        const auto outcome = run(share);
        RemoteKeychain::remove(share.id);
        QVERIFY(!outcome.url);
        QVERIFY(m_prompts.isEmpty());
        QVERIFY2(
            errorOf(outcome).contains(QStringLiteral("Il server non offre WebDAV in «/» (405)")), qPrintable(errorOf(outcome)));
        QVERIFY2(errorOf(outcome).contains(QStringLiteral("«Cartella iniziale»")), qPrintable(errorOf(outcome)));
    }

    void anonymousFtpNeverPrompts()
    {
        NetworkShare share;
        share.proto = NetworkShare::Proto::ftp;
        share.ftpSecurity = NetworkShare::FTPSecurity::none;
        share.host = QStringLiteral("127.0.0.1");
        share.port = m_ftp.port();
        share.user = QStringLiteral("anonymous");
        run(share);
        QVERIFY(m_prompts.isEmpty());
    }

    void untrustedCertificateIsPinnedWithTheConnection()
    {
        NetworkShare share;
        share.proto = NetworkShare::Proto::webdav;
        share.host = QStringLiteral("127.0.0.1");
        share.port = m_dav.httpsPort();
        share.user = m_dav.user();
        share.path = QStringLiteral("dav");
        share.allowInvalidCertificate = true;
        NetworkShareStore::shared().save(share);
        QVERIFY(RemoteKeychain::set(m_dav.password(), share.id).ok);
        const auto outcome = run(share);
        QVERIFY2(outcome.url, qPrintable(errorOf(outcome)));
        QCOMPARE(m_trustAsked.size(), 1);
        // The question shows the certificate's fingerprint as openssl prints it; the pin of
        // its key is what is kept.
        const QString printed = TestEnvironment::certificateFingerprint(m_dav.certificatePath());
        QVERIFY2(!printed.isEmpty() && m_trustAsked.first().contains(printed), qPrintable(m_trustAsked.first()));
        // The command that prints it on the server stands on a line of its own: the wrapping
        // of a paragraph would split it at a hyphen.
        QVERIFY2(m_trustAsked.first().split(QLatin1Char('\n')).contains(RemoteConnect::fingerprintCommand()),
            qPrintable(m_trustAsked.first()));
        QCOMPARE(NetworkShareStore::shared().share(share.id)->pinnedKey, QString::fromLatin1(m_dav.publicKeyPin()));
        // From then on the pin is used without a question.
        RemotePool::shared().disconnectAll();
        m_trustAsked.clear();
        QVERIFY(run(*NetworkShareStore::shared().share(share.id)).url);
        QVERIFY(m_trustAsked.isEmpty());
        RemoteKeychain::remove(share.id);
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestConnectFlow)
#include "tst_connectflow.moc"
