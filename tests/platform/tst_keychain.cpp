/*
 * Checks the system keychain at two levels: Keychain, which takes explicit service and account
 * strings, and RemoteKeychain, which builds both from a QUuid. The order matters: the init step
 * tests the failures while the bus address points at a socket that isn't there, then starts the
 * service that the later tests share. Those tests remove the items they store, so none relies on
 * what another left behind.
 */
#include "SecretService.h"
#include "TestEnvironment.h"
#include "core/remote/RemoteKeychain.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QUuid>

// Secrets in a real Secret Service (gnome-keyring on a private D-Bus bus).
class TestKeychain : public QObject
{
    Q_OBJECT
    SecretService m_service;

private slots:
    void initTestCase()
    {
        // Before any bus is reached: a session without a Secret Service.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + TestEnvironment::root().toUtf8() + "/no-bus");
        Keychain::Result result;
        // A failed lookup and a missing item both return an empty optional; the result argument
        // tells them apart.
        QVERIFY(!Keychain::find(QStringLiteral("s"), QStringLiteral("a"), &result));
        QVERIFY(!result.ok);
        QVERIFY2(result.error.startsWith(QStringLiteral("Il portachiavi del sistema (Secret Service) non è raggiungibile")),
            qPrintable(result.error));
        const Keychain::Result stored = Keychain::store(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), "x");
        QVERIFY(!stored.ok);
        QVERIFY(stored.error.contains(QStringLiteral("non possono essere lette né salvate")));

        // If this fails, Qt Test runs none of the test functions, so they never meet a session
        // without a service.
        QVERIFY2(m_service.start(), qPrintable(m_service.error()));
    }

    void storesReplacesAndRemoves()
    {
        const QUuid id = QUuid::createUuid();
        // Starts non-empty, so the check below proves that get clears the text when the item is
        // merely missing.
        QString error = QStringLiteral("unset");
        QCOMPARE(RemoteKeychain::get(id, &error), std::optional<QString>());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(RemoteKeychain::set(QStringLiteral("prima"), id).ok);
        QVERIFY(RemoteKeychain::set(QStringLiteral("pass: è ñ"), id).ok);
        QCOMPARE(RemoteKeychain::get(id), std::optional<QString>(QStringLiteral("pass: è ñ")));
        // One item only: removing it leaves nothing behind.
        QVERIFY(RemoteKeychain::remove(id).ok);
        QCOMPARE(RemoteKeychain::get(id), std::optional<QString>());
        QVERIFY(RemoteKeychain::remove(id).ok); // a missing item is no error
    }

    void emptySecretIsKept()
    {
        const QUuid id = QUuid::createUuid();
        QVERIFY(RemoteKeychain::set(QString(), id).ok);
        // An optional that holds an empty string, not an empty optional: a stored blank secret
        // must differ from no secret.
        QCOMPARE(RemoteKeychain::get(id), std::optional<QString>(QString()));
        QVERIFY(RemoteKeychain::remove(id).ok);
    }

    void itemsAreKeyedByServiceAndUpperCaseId()
    {
        // A fixed id with lower-case letters and braces, so that the expected account shows both
        // changes: upper case, no braces.
        const QUuid id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
        QCOMPARE(RemoteKeychain::service(), QStringLiteral("org.brivel.Brivel.sftp"));
        QCOMPARE(RemoteKeychain::account(id), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        QVERIFY(RemoteKeychain::set(QStringLiteral("s3cret"), id).ok);
        QCOMPARE(Keychain::find(QStringLiteral("org.brivel.Brivel.sftp"), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")),
            std::optional<QString>(QStringLiteral("s3cret")));
        // Another service with the same account is another item.
        QCOMPARE(
            Keychain::find(QStringLiteral("org.brivel.Brivel.other"), RemoteKeychain::account(id)), std::optional<QString>());
        QVERIFY(RemoteKeychain::remove(id).ok);
    }
};

BRIVEL_TEST_MAIN(TestKeychain)
#include "tst_keychain.moc"
