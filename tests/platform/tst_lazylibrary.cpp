#include "TestEnvironment.h"
#include "core/files/TagStore.h"
#include "core/info/OpenWith.h"
#include "core/sftp/SSH2Connection.h"
#include "core/updates/UpdateFeed.h"
#include "platform/LazyLibrary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <libssh2.h>
#include <openssl/crypto.h>
#include <plist/plist.h>

#include <sys/xattr.h>

// libssh2, libcrypto, GIO and libplist are loaded at their first use. On a computer where
// one of them is missing, or lacks a function the program calls, the operation that needs
// it fails with a message that names the library; nothing crashes, hangs or loses data.
// Every library here is pointed at a file that does not exist before anything loads it.
class TestLazyLibrary : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const char* soname : { "libssh2.so.1", "libcrypto.so.3", "libgio-2.0.so.0", "libplist-2.0.so.3" })
            LazyLibrary::replaceForTesting(soname, "libbrivel-missing-library.so.0");
    }

    void problemNamesTheLibrary_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("soname");
        QTest::newRow("libssh2") << LazyLibraries::ssh2Problem() << "libssh2.so.1";
        QTest::newRow("libcrypto") << LazyLibraries::cryptoProblem() << "libcrypto.so.3";
        QTest::newRow("gio") << LazyLibraries::gioProblem() << "libgio-2.0.so.0";
        QTest::newRow("libplist") << LazyLibraries::plistProblem() << "libplist-2.0.so.3";
    }

    void problemNamesTheLibrary()
    {
        QFETCH(QString, problem);
        QFETCH(QString, soname);
        QVERIFY2(problem.contains(soname), qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("libbrivel-missing-library.so.0")), qPrintable(problem));
    }

    // The stand-ins answer as their library does when it fails, and fill what they promise to fill.
    void callsFailWithoutCrashing()
    {
        QCOMPARE(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr), nullptr);
        QCOMPARE(g_volume_monitor_get(), nullptr);
        QCOMPARE(g_file_new_for_path("/"), nullptr);
        g_object_unref(nullptr);
        plist_t root = reinterpret_cast<plist_t>(this);
        plist_from_memory("bplist00", 8, &root);
        QCOMPARE(root, nullptr);
        char* bytes = reinterpret_cast<char*>(this);
        uint32_t length = 1;
        plist_to_bin(nullptr, &bytes, &length);
        QCOMPARE(bytes, nullptr);
        QCOMPARE(length, 0u);
        char secret[] = "secret";
        OPENSSL_cleanse(secret, sizeof secret);
        QCOMPARE(QByteArray(secret, sizeof secret), QByteArray(sizeof secret, '\0'));
    }

    void sftpConnectionSaysLibssh2IsMissing()
    {
        SSH2Connection connection;
        SSH2Connection::Credentials credentials;
        credentials.user = QStringLiteral("user");
        connection.verifyHostKey = [](int, const QByteArray&, const QString&) {};
        try {
            connection.connect(QStringLiteral("127.0.0.1"), 1, credentials);
            QFAIL("connected without libssh2");
        } catch (const SSH2Connection::Failure& e) {
            QVERIFY2(e.message().contains(QStringLiteral("libssh2.so.1")), qPrintable(e.message()));
        }
    }

    // Without libplist every file reads as untagged: a write would replace the tags it has.
    void tagsAreNotWrittenOverUnreadTags_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::newRow("one more tag") << QStringList { QStringLiteral("Lavoro") };
        QTest::newRow("no tags") << QStringList {};
    }

    void tagsAreNotWrittenOverUnreadTags()
    {
        QFETCH(QStringList, written);
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/file.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray stored("bplist00 stored tags");
        QVERIFY2(::lsetxattr(
                     QFile::encodeName(path).constData(), TagStore::attributeName(), stored.constData(), size_t(stored.size()), 0)
                == 0,
            "the test folder's file system does not take user extended attributes (set BRIVEL_TEST_TMPDIR)");
        QVERIFY(TagStore::read(QUrl::fromLocalFile(path)).isEmpty());
        QList<FileTag> tags;
        for (const QString& name : written)
            tags.append({ name, 0 });
        try {
            TagStore::write(tags, QUrl::fromLocalFile(path));
            QFAIL("tags written without libplist");
        } catch (const TagError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("libplist-2.0.so.3")), qPrintable(e.message()));
        }
        QByteArray kept(64, '\0');
        const ssize_t size = ::lgetxattr(QFile::encodeName(path).constData(), TagStore::attributeName(), kept.data(), 64);
        QCOMPARE(kept.left(size), stored);
    }

    void openWithSaysGioIsMissing()
    {
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/file.txt");
        const auto error = OpenWith::open(
            { QUrl::fromLocalFile(path) }, QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/x.desktop")));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("libgio-2.0.so.0")), qPrintable(*error));
        QVERIFY(OpenWith::apps(QUrl::fromLocalFile(path)).isEmpty());
    }

    // No signature can be checked: the update is refused, saying why.
    void updateSaysLibcryptoIsMissing()
    {
        const QJsonObject document { { QStringLiteral("feed"), QString::fromLatin1(QByteArray("{}").toBase64()) },
            { QStringLiteral("signature"), QString::fromLatin1(QByteArray(64, '\1').toBase64()) } };
        try {
            UpdateFeed::verify(QJsonDocument(document).toJson(), QByteArray(32, '\2'));
            QFAIL("an update accepted without libcrypto");
        } catch (const AppError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("libcrypto.so.3")), qPrintable(e.message()));
        }
    }
};

BRIVEL_TEST_MAIN(TestLazyLibrary)
#include "tst_lazylibrary.moc"
