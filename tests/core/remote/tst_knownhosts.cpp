/*
 * Checks how SFTPKnownHosts decides on a host key, by calling verify, accept, forget and entry and
 * by reading the JSON object they share in UserDefaults under one settings key. That object maps
 * "host:port" to the key type and the base64 of the key. verify returns quietly for the accepted
 * key and reports the rest by throwing Unknown, Changed or Damaged, which the tests catch through
 * one helper. Because the store outlives a single test, it is removed before each one.
 */
#include "TestEnvironment.h"
#include "core/remote/SFTPKnownHosts.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

namespace
{
// Runs f and hands back a copy of the E it threw, or nullopt if it returned normally. An exception
// that is not an E is not caught here, so it leaves the helper and fails the test instead of
// passing for "nothing thrown".
template <typename E, typename F> std::optional<E> thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// The two blobs have the same length and differ only in their last two bytes, so a comparison that
// stops early would take one for the other.
const QByteArray keyA = QByteArray::fromHex("0000000b7373682d65643235353139000000201111");
const QByteArray keyB = QByteArray::fromHex("0000000b7373682d65643235353139000000202222");
} // namespace

// The store of accepted SSH host keys.
class TestKnownHosts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. Without it a key accepted in
    // one test would already be known in the next.
    void init() { UserDefaults::shared().remove(SFTPKnownHosts::settingsKey()); }

    void unknownKeyIsRefusedWithItsFingerprintAndNotStored()
    {
        const auto unknown = thrown<SFTPKnownHosts::Unknown>([] { SFTPKnownHosts::verify("nas.local", 22, 6, keyA); });
        QVERIFY(unknown);
        QCOMPARE(unknown->host(), QStringLiteral("nas.local"));
        QCOMPARE(unknown->port(), 22);
        QCOMPARE(unknown->type(), 6);
        QCOMPARE(unknown->key(), keyA);
        // Worked out here independently of the store: the 32 bytes of a SHA-256 digest give 44
        // base64 characters, the last one a padding "=", so 43 remain once it is dropped.
        const QByteArray digest = QCryptographicHash::hash(keyA, QCryptographicHash::Sha256)
                                      .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
        QCOMPARE(unknown->fingerprint(), QStringLiteral("SHA256:") + QString::fromLatin1(digest));
        QVERIFY(unknown->message().contains(unknown->fingerprint()));
        // Asking about an unknown key must not write: not even an empty object may appear under
        // the settings key.
        QVERIFY(!UserDefaults::shared().contains(SFTPKnownHosts::settingsKey()));
    }

    void acceptedKeyPassesAndChangedKeyIsRefused()
    {
        SFTPKnownHosts::accept("nas.local", 22, 6, keyA);
        // Pins the stored form, since entries saved earlier must stay readable: "host:port" as the
        // name, then type, colon and base64 as the value.
        QCOMPARE(UserDefaults::shared().value(SFTPKnownHosts::settingsKey()).toObject().value("nas.local:22").toString(),
            QStringLiteral("6:") + QString::fromLatin1(keyA.toBase64()));
        SFTPKnownHosts::verify("nas.local", 22, 6, keyA);
        // Two ways to differ from the stored 6 and keyA: other bytes under the same type, and the
        // same bytes under type 3. The type is part of the match, so both count as a change.
        for (auto [type, key] : { std::pair { 6, keyB }, std::pair { 3, keyA } }) {
            const auto changed = thrown<SFTPKnownHosts::Changed>([&] { SFTPKnownHosts::verify("nas.local", 22, type, key); });
            QVERIFY(changed);
            // The new key's fingerprint as ssh shows it, and the menu item as the menu reads.
            const QString fingerprint = QStringLiteral("SHA256:")
                + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256)
                                          .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
            QCOMPARE(changed->fingerprint(), fingerprint);
            QCOMPARE(changed->message(),
                QStringLiteral("La chiave host di nas.local:22 è cambiata: connessione rifiutata (potrebbe essere un server "
                               "diverso o un intruso). La chiave che presenta ora ha l'impronta %1. Se il cambio è voluto e "
                               "l'impronta è quella del server, scegli «Dimentica la chiave host e la password salvata» (o "
                               "«Dimentica la chiave host», se non c'è una password salvata) nel menu della connessione.")
                    .arg(fingerprint));
        }
        // Another port and another name are other entries.
        QVERIFY(thrown<SFTPKnownHosts::Unknown>([] { SFTPKnownHosts::verify("nas.local", 2222, 6, keyA); }));
        QVERIFY(thrown<SFTPKnownHosts::Unknown>([] { SFTPKnownHosts::verify("192.168.1.2", 22, 6, keyA); }));
        SFTPKnownHosts::forget("nas.local", 22);
        // keyB would have been Changed while the entry existed; Unknown shows that nothing of it
        // is left to compare with.
        QVERIFY(thrown<SFTPKnownHosts::Unknown>([] { SFTPKnownHosts::verify("nas.local", 22, 6, keyB); }));
    }

    // Stored, checked and forgotten under one name whatever the letter case of the host
    // and the blanks around it; an entry written under another spelling is still found,
    // replaced and forgotten.
    void oneNameForEveryWayAHostIsWritten()
    {
        SFTPKnownHosts::accept(QStringLiteral(" LocalHost "), 22, 6, keyA);
        QCOMPARE(UserDefaults::shared().value(SFTPKnownHosts::settingsKey()).toObject().keys(),
            QStringList { QStringLiteral("localhost:22") });
        SFTPKnownHosts::verify(QStringLiteral("localhost"), 22, 6, keyA);
        SFTPKnownHosts::verify(QStringLiteral("LOCALHOST"), 22, 6, keyA);
        const auto changed = thrown<SFTPKnownHosts::Changed>([] { SFTPKnownHosts::verify("LocalHost", 22, 6, keyB); });
        QVERIFY(changed);
        // Changed carries the name and port joined, in the normalised spelling, whereas Unknown
        // above gives the bare name and a separate port.
        QCOMPARE(changed->host(), QStringLiteral("localhost:22"));
        SFTPKnownHosts::forget(QStringLiteral("LocalHost\t"), 22);
        QVERIFY(thrown<SFTPKnownHosts::Unknown>([] { SFTPKnownHosts::verify("localhost", 22, 6, keyB); }));

        // Written straight into the settings because accept would normalise the name. The two
        // ports let the steps below show that only the entry asked for is touched.
        UserDefaults::shared().setValue(SFTPKnownHosts::settingsKey(),
            QJsonObject { { "NAS.Local:22", QStringLiteral("6:") + QString::fromLatin1(keyA.toBase64()) },
                { "NAS.Local:2222", QStringLiteral("6:") + QString::fromLatin1(keyB.toBase64()) } });
        SFTPKnownHosts::verify(QStringLiteral("nas.local"), 22, 6, keyA);
        QVERIFY(!SFTPKnownHosts::entry(QStringLiteral(" nas.LOCAL"), 22).isEmpty());
        QVERIFY(thrown<SFTPKnownHosts::Changed>([] { SFTPKnownHosts::verify("nas.local", 22, 6, keyB); }));
        SFTPKnownHosts::forget(QStringLiteral("Nas.Local"), 22);
        // The entry for port 2222 keeps its old spelling: forgetting one entry does not rewrite
        // the others.
        QCOMPARE(UserDefaults::shared().value(SFTPKnownHosts::settingsKey()).toObject().keys(),
            QStringList { QStringLiteral("NAS.Local:2222") });
        // Accepting replaces the old spelling instead of adding a second entry; otherwise one host
        // could have two different keys on record.
        SFTPKnownHosts::accept(QStringLiteral("nas.local"), 2222, 6, keyA);
        QCOMPARE(UserDefaults::shared().value(SFTPKnownHosts::settingsKey()).toObject().keys(),
            QStringList { QStringLiteral("nas.local:2222") });
    }

    void damagedStoreIsAnErrorAndKept_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("not a dictionary") << QJsonValue(QStringLiteral("nas.local:22"));
        // A JSON number where text is expected; the object around it is fine.
        QTest::newRow("value not text") << QJsonValue(QJsonObject { { "nas.local:22", 6 } });
    }
    void damagedStoreIsAnErrorAndKept()
    {
        QFETCH(QJsonValue, stored);
        UserDefaults::shared().setValue(SFTPKnownHosts::settingsKey(), stored);
        QVERIFY(thrown<SFTPKnownHosts::Damaged>([] { SFTPKnownHosts::verify("nas.local", 22, 6, keyA); }));
        // "other" has no entry of its own, yet accepting it fails too: the damage concerns the
        // whole store, not just the host asked about.
        QVERIFY(thrown<SFTPKnownHosts::Damaged>([] { SFTPKnownHosts::accept("other", 22, 6, keyA); }));
        QVERIFY(thrown<SFTPKnownHosts::Damaged>([] { SFTPKnownHosts::forget("nas.local", 22); }));
        // Had a damaged store been treated as empty, accept would have overwritten it and lost
        // what it held.
        QCOMPARE(UserDefaults::shared().value(SFTPKnownHosts::settingsKey()), stored);
    }

    // All entries live in one JSON object, so an accept has to read it, add to it and write it
    // back. If two of them interleaved, the later write would drop the earlier entry and fewer
    // than 40 would remain.
    void concurrentAcceptsKeepEveryEntry()
    {
        QList<QFuture<void>> runs;
        for (int i = 0; i < 40; ++i)
            runs.append(QtConcurrent::run([i] { SFTPKnownHosts::accept(QStringLiteral("host%1").arg(i), 22, 6, keyA); }));
        for (QFuture<void>& run : runs)
            run.waitForFinished();
        QCOMPARE(UserDefaults::shared().value(SFTPKnownHosts::settingsKey()).toObject().size(), 40);
    }
};

BRIVEL_TEST_MAIN(TestKnownHosts)
#include "tst_knownhosts.moc"
