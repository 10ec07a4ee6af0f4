/*
 * A table drives one test: for each row it saves a share in NetworkShareStore, stores a secret
 * under the share's id if the row asks for it, then builds a sidebar and opens the menu of the
 * share's row. The menu learns about the secret from the keyring later, so the test waits for that
 * answer before it compares the visible "Dimentica" entries with the expected text. Store and
 * keyring outlive a table row, which is why each one removes its share and secret at the end.
 */
#include "core/remote/RemoteKeychain.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/sidebar/SidebarView.h"

#include "../../support/SecretService.h"
#include "../../support/TestEnvironment.h"

#include <QMenu>
#include <QtTest/QtTest>

#include <atomic>

// The test table carries its cells as QVariant, so addColumn and QFETCH need both enums known to
// the meta-type system.
Q_DECLARE_METATYPE(NetworkShare::Proto)
Q_DECLARE_METATYPE(AuthMethod)

// The menu of a saved server or SMB share offers to forget a password only when the
// keyring holds one for it, against a Secret Service of the test's own.
class TestSidebarKeyring : public QObject
{
    Q_OBJECT

    SecretService m_keyring;

private slots:
    void initTestCase()
    {
        // Set before the test function builds its first WorkspaceModel.
        qputenv("BRIVEL_START_FOLDER", TestEnvironment::makeTempDir(QStringLiteral("start")).toUtf8());
        // A failure here ends the run: QtTest skips the test functions when initTestCase fails, so
        // none of them meets a keyring that did not start.
        QVERIFY2(m_keyring.start(), qPrintable(m_keyring.error()));
    }

    // SFTP rows expect an entry even with nothing stored, because the host key alone can be
    // forgotten; the other protocols expect one only when a secret is stored.
    void forgetIsOfferedForWhatIsStored_data()
    {
        QTest::addColumn<NetworkShare::Proto>("proto");
        QTest::addColumn<AuthMethod>("auth");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("offered"); // empty: no such item
        using P = NetworkShare::Proto;
        const QString both = QStringLiteral("Dimentica la chiave host e la password salvata");
        const QString hostKey = QStringLiteral("Dimentica la chiave host");
        const QString password = QStringLiteral("Dimentica la password salvata");
        // Each secret by the name its prompt gives it.
        const QString passphrase = QStringLiteral("Dimentica la chiave host e la passphrase salvata");
        const QString secretKey = QStringLiteral("Dimentica la chiave segreta salvata");
        // clang-format off
        QTest::newRow("SFTP password, stored") << P::sftp << AuthMethod::password << true << both;
        QTest::newRow("SFTP password, none stored") << P::sftp << AuthMethod::password << false << hostKey;
        QTest::newRow("SFTP key with a stored passphrase") << P::sftp << AuthMethod::privateKey << true << passphrase;
        QTest::newRow("SFTP key without a passphrase") << P::sftp << AuthMethod::privateKey << false << hostKey;
        QTest::newRow("SFTP through the agent") << P::sftp << AuthMethod::agent << false << hostKey;
        QTest::newRow("FTP, stored") << P::ftp << AuthMethod::password << true << password;
        QTest::newRow("WebDAV, none stored") << P::webdav << AuthMethod::password << false << QString();
        QTest::newRow("WebDAV, stored") << P::webdav << AuthMethod::password << true << password;
        // Same AuthMethod as the WebDAV row above, other words: the protocol takes part in
        // choosing the text.
        QTest::newRow("S3, stored") << P::s3 << AuthMethod::password << true << secretKey;
        QTest::newRow("S3, none stored") << P::s3 << AuthMethod::password << false << QString();
        QTest::newRow("SMB, stored") << P::smb << AuthMethod::password << true << password;
        QTest::newRow("SMB, none stored") << P::smb << AuthMethod::password << false << QString();
        QTest::newRow("NFS") << P::nfs << AuthMethod::password << false << QString();
        // clang-format on
    }
    void forgetIsOfferedForWhatIsStored()
    {
        QFETCH(NetworkShare::Proto, proto);
        QFETCH(AuthMethod, auth);
        QFETCH(bool, stored);
        QFETCH(QString, offered);
        NetworkShare share;
        share.proto = proto;
        share.host = QStringLiteral("server.example");
        share.user = QStringLiteral("anna");
        share.sftpAuth = auth;
        // Share and secret are in place before the sidebar is built, so the menu's question to the
        // keyring meets the final state.
        NetworkShareStore::shared().save(share);
        if (stored)
            QVERIFY(RemoteKeychain::set(QStringLiteral("segreta"), share.id).ok);

        // Declared before the sidebar, which keeps its address, and so destroyed after it.
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* section = sidebar.sectionItem(SidebarView::Section::connections);
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < section->childCount(); ++i) {
            if (section->child(i)->text(0) == share.displayName())
                row = section->child(i);
        }
        QVERIFY(row);
        std::unique_ptr<QMenu> menu(sidebar.menuFor(row));
        // The keyring answers in order: once a later task has run, the answer to the menu's
        // question waits among this thread's events.
        std::atomic_bool answered = false;
        // Posted after menuFor, so it runs behind the menu's own question; atomic because the task
        // may set it from another thread.
        RemoteKeychain::post([&answered] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 20000);
        QCoreApplication::processEvents();

        QStringList forget;
        for (const QAction* action : menu->actions()) {
            if (action->isVisible() && action->text().startsWith(QLatin1String("Dimentica")))
                forget.append(action->text());
        }
        // Whole lists are compared, so a second visible entry fails too; an empty "offered" means
        // an empty list, not a list holding one empty string.
        QCOMPARE(forget, offered.isEmpty() ? QStringList() : QStringList { offered });
        RemoteKeychain::remove(share.id);
        NetworkShareStore::shared().remove(share);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestSidebarKeyring)
#include "tst_sidebarkeyring.moc"
