/*
 * Runs an AppUpdater against a local HTTPS server and checks what it makes of signed update feeds,
 * refused connections, overlapping checks and the automatic schedule. A test builds an offer,
 * signs its bytes, wraps both in a feed and writes that into the folder the server reads; a fresh
 * updater then fetches it, and its checkFinished signal carries the result to compare.
 * Certificates and servers must be up before a test asks for a URL, which the one-time setup takes
 * care of. The settings object is shared between the helper and the tests, so a test can change
 * the feed address, key or schedule after the updater exists.
 */
#include "HttpsFileServer.h"
#include "TestEnvironment.h"

#include "core/updates/AppUpdater.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <openssl/evp.h>

namespace
{
// An Ed25519 key pair made for the test run.
struct SigningKey {
    // Shared ownership with EVP_PKEY_free as deleter lets the struct be copied freely; the key is
    // released once, with the last copy.
    std::shared_ptr<EVP_PKEY> key;
    QByteArray publicKey;

    SigningKey()
    {
        // Must start as null: EVP_PKEY_keygen allocates a key only when the pointer it is given
        // holds null.
        EVP_PKEY* made = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &made);
        EVP_PKEY_CTX_free(context);
        key.reset(made, &EVP_PKEY_free);
        // Goes in as the buffer's capacity and comes back as the length written. A raw Ed25519
        // public key is 32 bytes, so the buffer is sized to fit exactly.
        size_t size = 32;
        publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(made, reinterpret_cast<unsigned char*>(publicKey.data()), &size);
    }

    // Returns the raw 64-byte Ed25519 signature over the exact bytes of the message. A single
    // changed byte in the message makes it invalid, which the tampering row in feeds_data()
    // depends on.
    QByteArray sign(const QByteArray& message) const
    {
        QByteArray signature(64, '\0');
        size_t size = 64;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a
        // digest here. For the same reason the signature is made with the one-shot EVP_DigestSign
        // and not with update and final calls.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }
};

// Builds the inner document, the part that gets signed. The default page is the one feeds()
// compares against for an available update, so change both together.
QByteArray offer(const QString& version, const QString& page = QStringLiteral("https://brivel.org/versioni/nuova"),
    const QString& product = QStringLiteral("org.brivel.Brivel"))
{
    return QJsonDocument(QJsonObject { { QStringLiteral("product"), product }, { QStringLiteral("version"), version },
                             { QStringLiteral("releasePage"), page }, { QStringLiteral("notes"), QStringLiteral("Novità") } })
        .toJson(QJsonDocument::Compact);
}

// Wraps payload and signature as Base64 strings in an outer JSON object. The signature covers the
// decoded payload bytes, not their Base64 text, and encoding them keeps those bytes intact
// whatever the outer document's formatting.
QByteArray feed(const QByteArray& payload, const QByteArray& signature)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("feed"), QString::fromLatin1(payload.toBase64()) },
                             { QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()) } })
        .toJson();
}

using Outcome = UpdateCheckResult::Outcome;
} // namespace

// Holds the keys, servers and settings shared by the tests. Qt Test runs each private slot as a
// test, feeding it the rows of the slot with the same name plus "_data".
class UpdateCheckTest : public QObject
{
    Q_OBJECT
    SigningKey m_key;
    // Makes well-formed signatures that don't match the public key in the settings, so a row can
    // fail on the key alone.
    SigningKey m_otherKey;
    HttpsFileServer::Certificates m_certificates;
    HttpsFileServer m_server; // certified by the test's authority
    HttpsFileServer m_rogue; // certified by itself
    // Folder both servers read from. Files stay in it from one test to the next, so a test either
    // uses a name of its own or rewrites the file before checking.
    QString m_served;
    std::unique_ptr<UserDefaults> m_defaults;

    // Replaces m_defaults, which destroys the settings object of the previous updater. That
    // updater must be gone first, hence the reset() calls in tests that create two. Tests also
    // alter m_defaults after this returns and expect the updater to notice.
    std::unique_ptr<AppUpdater> updater(
        const QString& feedPath, const QString& host = QStringLiteral("127.0.0.1"), int firstCheckDelayMs = 0)
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        m_defaults->setString(AppUpdater::feedURLKey(), m_server.url(feedPath, host));
        m_defaults->setString(AppUpdater::publicKeyKey(), QString::fromLatin1(m_key.publicKey.toBase64()));
        AppUpdater::Options options;
        options.caFile = m_certificates.caFile;
        options.currentVersion = QStringLiteral("1.4.2");
        options.firstCheckDelayMs = firstCheckDelayMs;
        return std::make_unique<AppUpdater>(*m_defaults, options);
    }

    // Runs one user-requested check and blocks, with the event loop turning, until it ends. After
    // 60 seconds without a signal it returns a made-up failure whose text matches no expected
    // message, so a hang shows up as an ordinary test failure.
    UpdateCheckResult check(AppUpdater& updater)
    {
        // The spy has to exist before the check starts. wait() only counts signals that arrive
        // while it is waiting, so the updater must report through the event loop and not from
        // inside checkNow().
        QSignalSpy finished(&updater, &AppUpdater::checkFinished);
        updater.checkNow();
        if (!finished.wait(60000))
            return { Outcome::failed, std::nullopt, QStringLiteral("(no answer)"), false };
        return finished.first().first().value<UpdateCheckResult>();
    }

private slots:
    // Qt Test calls this once, before the data slots, so feeds_data() and
    // refusedConnections_data() can already use the servers' addresses. The certificates come
    // first because both servers need their files to start.
    void initTestCase()
    {
        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("tls"));
        QString error;
        QVERIFY2(HttpsFileServer::makeCertificates(folder, m_certificates, error), qPrintable(error));
        m_served = TestEnvironment::makeTempDir(QStringLiteral("served"));
        QVERIFY2(m_server.start(m_served, m_certificates.certificateFile, m_certificates.keyFile), qPrintable(m_server.error()));
        // Serves the same folder as m_server, leaving the certificate as the only difference
        // between the two.
        QVERIFY2(m_rogue.start(m_served, m_certificates.selfSignedFile, m_certificates.selfSignedKeyFile),
            qPrintable(m_rogue.error()));
    }

    // Feeds served over a trusted connection; only a correctly signed, newer version is offered.
    void feeds_data()
    {
        // Outcomes travel as int, which needs no metatype registration for the enum; feeds()
        // converts its result the same way before comparing.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("detail"); // the offered version, or a part of the failure's text
        const QByteArray newer = offer(QStringLiteral("1.5.0"));
        QTest::newRow("newer") << feed(newer, m_key.sign(newer)) << int(Outcome::available) << "1.5.0";
        // Compared as text, 1.4.10 would sort before 1.4.2 because "1" precedes "2". Compared by
        // number, 10 is greater than 2, so this must be offered.
        const QByteArray tenth = offer(QStringLiteral("1.4.10"));
        QTest::newRow("numbers, not text") << feed(tenth, m_key.sign(tenth)) << int(Outcome::available) << "1.4.10";
        const QByteArray equal = offer(QStringLiteral("1.4.2"));
        QTest::newRow("equal") << feed(equal, m_key.sign(equal)) << int(Outcome::upToDate) << "";
        const QByteArray shorter = offer(QStringLiteral("1.4.2.0"));
        QTest::newRow("equal, written longer") << feed(shorter, m_key.sign(shorter)) << int(Outcome::upToDate) << "";
        // The second part decides, 3 against 4, although the last part is larger, 9 against 2.
        const QByteArray older = offer(QStringLiteral("1.3.9"));
        QTest::newRow("older") << feed(older, m_key.sign(older)) << int(Outcome::upToDate) << "";
        QTest::newRow("signed by another key") << feed(newer, m_otherKey.sign(newer)) << int(Outcome::failed) << "firma";
        // Changes the payload but keeps the signature made for 1.5.0. The result is still valid
        // JSON with a higher version, so only the signature check can stop it.
        QByteArray tampered = newer;
        tampered.replace("1.5.0", "9.9.9");
        QTest::newRow("changed after signing") << feed(tampered, m_key.sign(newer)) << int(Outcome::failed) << "firma";
        // One byte short of the 64 a signature has.
        QTest::newRow("signature cut short") << feed(newer, m_key.sign(newer).left(63)) << int(Outcome::failed) << "firma";
        QTest::newRow("no signature") << feed(newer, {}) << int(Outcome::failed) << "firma";
        // Signed with the right key, as are the next three offers, so the failure has to come from
        // the content check and not from the signature.
        const QByteArray plainPage = offer(QStringLiteral("1.5.0"), QStringLiteral("http://brivel.org/nuova"));
        QTest::newRow("page not https") << feed(plainPage, m_key.sign(plainPage)) << int(Outcome::failed) << "pagina";
        const QByteArray program = offer(QStringLiteral("1.5.0"), QStringLiteral("file:///usr/bin/xterm"));
        QTest::newRow("page is a program") << feed(program, m_key.sign(program)) << int(Outcome::failed) << "pagina";
        const QByteArray other
            = offer(QStringLiteral("1.5.0"), QStringLiteral("https://brivel.org/"), QStringLiteral("org.other"));
        QTest::newRow("another program") << feed(other, m_key.sign(other)) << int(Outcome::failed) << "altro programma";
        const QByteArray beta = offer(QStringLiteral("1.5-beta"));
        QTest::newRow("version not a number") << feed(beta, m_key.sign(beta)) << int(Outcome::failed) << "versione";
        QTest::newRow("not json") << QByteArray("<html></html>") << int(Outcome::failed) << "non valido";
        // 300 * 1024 is 307,200 spaces. They aren't valid JSON either, so the expected text shows
        // that the size limit is applied before parsing is reported.
        QTest::newRow("too large") << QByteArray(300 * 1024, ' ') << int(Outcome::failed) << "troppo grande";
    }
    void feeds()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, outcome);
        QFETCH(QString, detail);
        // Gives each row its own file: "not json" becomes feed-not-json.json. Spaces are replaced
        // to keep the name simple inside a URL.
        const QString name
            = QStringLiteral("feed-%1.json").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        TestEnvironment::writeFile(m_served + QLatin1Char('/') + name, document);
        // The local variable hides the method of the same name, so the call needs this->.
        auto updater = this->updater(name);
        QVERIFY(updater->canCheck());
        QVERIFY(!updater->lastCheck());
        const UpdateCheckResult result = check(*updater);
        QVERIFY2(int(result.outcome) == outcome, qPrintable(result.message));
        QVERIFY(result.userInitiated);
        if (result.outcome == Outcome::available) {
            QCOMPARE(result.offer->version, detail);
            QCOMPARE(result.offer->releasePage, QUrl(QStringLiteral("https://brivel.org/versioni/nuova")));
        } else {
            QVERIFY(!result.offer);
            QVERIFY2(result.message.contains(detail), qPrintable(result.message));
        }
        // Only a verified feed counts as a check.
        QCOMPARE(updater->lastCheck().has_value(), outcome != int(Outcome::failed));
        QVERIFY(updater->canCheck());
    }

    // Connections the client must refuse, whatever the feed says.
    void refusedConnections_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("detail");
        QTest::newRow("self-signed certificate") << m_rogue.url(QStringLiteral("good.json")) << "certificato";
        // The certificate names 127.0.0.1 only.
        QTest::newRow("another host name") << m_server.url(QStringLiteral("good.json"), QStringLiteral("localhost"))
                                           << "certificato";
        QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:%1/good.json").arg(m_server.port()) << "https";
        QTest::newRow("missing feed") << m_server.url(QStringLiteral("nothing.json")) << "404";
    }
    void refusedConnections()
    {
        QFETCH(QString, url);
        QFETCH(QString, detail);
        const QByteArray newer = offer(QStringLiteral("1.5.0"));
        TestEnvironment::writeFile(m_served + QStringLiteral("/good.json"), feed(newer, m_key.sign(newer)));
        auto updater = this->updater(QStringLiteral("good.json"));
        // Overrides the address the helper just stored. The updater already exists, so the check
        // must read the setting when it runs.
        m_defaults->setString(AppUpdater::feedURLKey(), url);
        const UpdateCheckResult result = check(*updater);
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY2(result.message.contains(detail), qPrintable(result.message));
        QVERIFY(!updater->lastCheck());
        // The same feed over the trusted connection is taken.
        m_defaults->setString(AppUpdater::feedURLKey(), m_server.url(QStringLiteral("good.json")));
        // Reuses the same updater, which shows that a refusal leaves nothing behind and that the
        // feed itself was acceptable.
        QCOMPARE(int(check(*updater).outcome), int(Outcome::available));
    }

    void badPublicKeySetting()
    {
        auto updater = this->updater(QStringLiteral("good.json"));
        // Replaced after construction, so the key too must be read at check time. The message has
        // to name the key, which tells this failure apart from a bad signature.
        m_defaults->setString(AppUpdater::publicKeyKey(), QStringLiteral("bm90IGEga2V5"));
        const UpdateCheckResult result = check(*updater);
        QCOMPARE(int(result.outcome), int(Outcome::failed));
        QVERIFY(result.message.contains(QStringLiteral("chiave")));
    }

    void oneCheckAtATime()
    {
        const QByteArray newer = offer(QStringLiteral("1.5.0"));
        TestEnvironment::writeFile(m_served + QStringLiteral("/good.json"), feed(newer, m_key.sign(newer)));
        auto updater = this->updater(QStringLiteral("good.json"));
        QSignalSpy canCheck(updater.get(), &AppUpdater::canCheckChanged);
        QSignalSpy finished(updater.get(), &AppUpdater::checkFinished);
        updater->checkNow();
        QVERIFY(!updater->canCheck());
        updater->checkNow(); // dropped while one runs
        QVERIFY(finished.wait(60000));
        QVERIFY(updater->canCheck());
        // One change to busy and one back to idle. A second check, whether run in parallel or
        // queued, would add more changes or another result.
        QCOMPARE(canCheck.size(), 2);
        QCOMPARE(finished.size(), 1);

        // Asked for while an automatic check runs: that check's result is the user's.
        updater.reset();
        // With a delay of -1, start() has to begin the check before it returns: the next assertion
        // expects a busy updater without the event loop having run.
        auto automatic = this->updater(QStringLiteral("good.json"), QStringLiteral("127.0.0.1"), -1);
        QSignalSpy automaticFinished(automatic.get(), &AppUpdater::checkFinished);
        automatic->start();
        QVERIFY(!automatic->canCheck());
        automatic->checkNow();
        QVERIFY(automaticFinished.wait(60000));
        QCOMPARE(automaticFinished.size(), 1);
        QVERIFY(automaticFinished.first().first().value<UpdateCheckResult>().userInitiated);
    }

    void due_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<qint64>("secondsAgo"); // -1: never checked
        QTest::addColumn<bool>("due");
        QTest::newRow("never checked") << true << qint64(-1) << true;
        QTest::newRow("an hour ago") << true << qint64(3600) << false;
        QTest::newRow("a day ago") << true << qint64(24 * 3600) << true;
        // Negative seconds put the stored time an hour ahead. It must count as due, or a clock
        // that was once set wrong would hold back checks until that time came round.
        QTest::newRow("in the future") << true << qint64(-3600) << true;
        QTest::newRow("automatic checks off") << false << qint64(-1) << false;
    }
    void due()
    {
        QFETCH(bool, automatic);
        QFETCH(qint64, secondsAgo);
        QFETCH(bool, due);
        auto updater = this->updater(QStringLiteral("good.json"));
        m_defaults->setBool(AppUpdater::automaticChecksKey(), automatic);
        // ISODate drops the milliseconds, so the stored time is never later than intended. The row
        // for 24 * 3600 seconds is therefore at least a full day old when checkDue() looks at it.
        if (secondsAgo != -1)
            m_defaults->setString(
                AppUpdater::lastCheckKey(), QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODate));
        QCOMPARE(updater->checkDue(), due);
    }

    // With automatic checks on, a check starts when the program starts, without the update
    // tab or the menu item ever being opened; turning them on later starts one too.
    void automaticChecksStartAtLaunch()
    {
        const QByteArray newer = offer(QStringLiteral("1.5.0"));
        TestEnvironment::writeFile(m_served + QStringLiteral("/good.json"), feed(newer, m_key.sign(newer)));
        // The helper doesn't set the automatic-checks key, so this part also relies on such checks
        // being on when the setting is absent.
        auto updater = this->updater(QStringLiteral("good.json"));
        QSignalSpy finished(updater.get(), &AppUpdater::checkFinished);
        updater->start();
        QVERIFY(finished.wait(60000));
        const auto result = finished.first().first().value<UpdateCheckResult>();
        QCOMPARE(int(result.outcome), int(Outcome::available));
        QVERIFY(!result.userInitiated);
        QVERIFY(updater->lastCheck());
        QVERIFY(!updater->checkDue()); // the next one waits a day
        updater.reset();

        auto off = this->updater(QStringLiteral("good.json"));
        m_defaults->setBool(AppUpdater::automaticChecksKey(), false);
        QSignalSpy none(off.get(), &AppUpdater::checkFinished);
        off->start();
        QVERIFY(off->canCheck());
        // Nothing is called on the updater after this, so the change of setting alone must start
        // the check that the spy waits for.
        m_defaults->setBool(AppUpdater::automaticChecksKey(), true);
        QVERIFY(none.wait(60000));
    }

    void versionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << "2.0"
                              << "15"
                              << "Versione 2.0 (build 15)";
        QTest::newRow("no build number") << "0.1.0"
                                         << ""
                                         << "Versione 0.1.0";
    }
    void versionText()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, text);
        // Declared before the temporary updater below, so the settings outlive it. No check is
        // started here; only the two option strings matter.
        UserDefaults defaults(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        AppUpdater::Options options;
        options.currentVersion = version;
        options.buildNumber = build;
        QCOMPARE(AppUpdater(defaults, options).versionText(), text);
    }
};

// The class uses Q_OBJECT in a source file, so its moc output must be included here, after the
// class definition, or the meta-object code would be missing at link time.
BRIVEL_TEST_MAIN(UpdateCheckTest)
#include "tst_updatecheck.moc"
