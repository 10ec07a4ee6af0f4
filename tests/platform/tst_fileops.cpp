#include "TestEnvironment.h"

#include "platform/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

class FileOpsTest : public QObject
{
    Q_OBJECT
private slots:
    void renameNeverReplaces()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/a"), "A");
        TestEnvironment::writeFile(dir + QStringLiteral("/b"), "B");
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), dir + QStringLiteral("/b")), EEXIST);
        QFile b(dir + QStringLiteral("/b"));
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("B"));
        // A dangling link is an entry too.
        QVERIFY(::symlink("/nonexistent", QFile::encodeName(dir + QStringLiteral("/link")).constData()) == 0);
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), dir + QStringLiteral("/link")), EEXIST);
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), dir + QStringLiteral("/c")), 0);
        QVERIFY(QFile::exists(dir + QStringLiteral("/c")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/a")));
    }

    void renameByLinkReportsTheOldNameItCouldNotDrop()
    {
        // The stand-in for file systems without no-replace rename: when the old name
        // can't be removed after the new one was made, that is an error, never success.
        const QString dir = TestEnvironment::makeTempDir();
        const QString locked = dir + QStringLiteral("/bloccata");
        TestEnvironment::writeFile(locked + QStringLiteral("/a"), "A");
        QDir().mkpath(dir + QStringLiteral("/libera"));
        TestEnvironment::writeFile(dir + QStringLiteral("/libera/presa"), "B");
        const QByteArray from = QFile::encodeName(locked + QStringLiteral("/a"));
        const QByteArray to = QFile::encodeName(dir + QStringLiteral("/libera/a"));
        bool linked = true;
        QCOMPARE(FileOps::renameByLink(from, QFile::encodeName(dir + QStringLiteral("/libera/presa")), &linked), EEXIST);
        QVERIFY(!linked);
        // Root ignores permissions but not the immutable flag of the folder.
        const bool root = ::geteuid() == 0;
        if (root ? !TestEnvironment::setImmutable(locked, true) : ::chmod(QFile::encodeName(locked).constData(), 0555) != 0)
            QSKIP("the folder can't be locked here");
        const int result = FileOps::renameByLink(from, to, &linked);
        if (root)
            TestEnvironment::setImmutable(locked, false);
        else
            ::chmod(QFile::encodeName(locked).constData(), 0755);
        QCOMPARE(result, root ? EPERM : EACCES);
        QVERIFY(linked);
        QVERIFY(FileOps::entryExists(QFile::decodeName(from)));
        QVERIFY(FileOps::entryExists(QFile::decodeName(to)));
        // A folder is refused rather than risked.
        QCOMPARE(FileOps::renameByLink(QFile::encodeName(locked), QFile::encodeName(dir + QStringLiteral("/x"))), EINVAL);
    }

    void renameAcrossVolumesSaysSo()
    {
        if (!QDir(QStringLiteral("/dev/shm")).exists())
            QSKIP("no /dev/shm on this machine");
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/a"), "A");
        const QString target = QStringLiteral("/dev/shm/brivel-fileops-%1").arg(::getpid());
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), target), EXDEV);
        QVERIFY(QFile::exists(dir + QStringLiteral("/a")));
        QFile::remove(target);
    }

    void exclusiveCreationNeverFollowsOrReuses()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QString victim = dir + QStringLiteral("/victim");
        TestEnvironment::writeFile(victim, "keep");
        QVERIFY(
            ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(dir + QStringLiteral("/link")).constData()) == 0);
        QVERIFY(::symlink("/nonexistent/x", QFile::encodeName(dir + QStringLiteral("/dangling")).constData()) == 0);
        QCOMPARE(FileOps::createExclusive(dir + QStringLiteral("/link")), EEXIST);
        QCOMPARE(FileOps::createExclusive(dir + QStringLiteral("/dangling")), EEXIST);
        QCOMPARE(FileOps::createExclusive(victim), EEXIST);
        QCOMPARE(FileOps::makeDirectory(dir + QStringLiteral("/dangling")), EEXIST);
        int fd = -1;
        QCOMPARE(FileOps::createExclusive(dir + QStringLiteral("/new"), &fd), 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        ::close(fd);
        QVERIFY(FileOps::entryExists(dir + QStringLiteral("/dangling")));
        QVERIFY(!FileOps::entryExists(dir + QStringLiteral("/none")));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep"));
    }

    void trashTakesLinksThemselves_data()
    {
        QTest::addColumn<QString>("target"); // what the link points to; empty: a plain file
        QTest::newRow("plain file") << QString();
        QTest::newRow("link whose target is gone") << QStringLiteral("/nonexistent/brivel-gone");
        QTest::newRow("link to another volume") << QStringLiteral("/dev/shm");
    }

    void trashTakesLinksThemselves()
    {
        QFETCH(QString, target);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("trash"));
        const QString item = dir + QStringLiteral("/-voce à");
        if (target.isEmpty())
            TestEnvironment::writeFile(item, "x");
        else
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(item).constData()), 0);
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
        const int before
            = QDir(trash + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
        QCOMPARE(FileOps::moveToTrash(item), 0);
        QVERIFY(!FileOps::entryExists(item));
        if (!target.isEmpty())
            QVERIFY(QFileInfo::exists(target) == (target == QStringLiteral("/dev/shm"))); // the target is untouched
        const QStringList kept
            = QDir(trash + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(kept.size(), before + 1);
        QVERIFY(kept.filter(QStringLiteral("-voce à")).size() >= 1);
        QCOMPARE(FileOps::moveToTrash(item), ENOENT);
    }

    void errorTextsAreItalianSentences()
    {
        QCOMPARE(FileOps::errorText(ENOENT), QStringLiteral("Il file o la cartella non esiste."));
        QCOMPARE(FileOps::errorText(ENOSPC), QStringLiteral("Spazio su disco esaurito."));
        QCOMPARE(FileOps::errorText(ETIMEDOUT), QStringLiteral("Tempo scaduto."));
        QCOMPARE(FileOps::errorText(EOPNOTSUPP), QStringLiteral("Operazione non supportata da questo volume."));
        // A number without a text of its own: no English from the system inside the sentence.
        QCOMPARE(FileOps::errorText(EBADMSG), QStringLiteral("Errore di sistema (codice %1).").arg(EBADMSG));
        QVERIFY(!FileOps::errorText(EBADMSG).contains(QString::fromLocal8Bit(std::strerror(EBADMSG))));
        QVERIFY(FileOps::knownErrorText(EBADMSG).isEmpty());
        QVERIFY(FileOps::knownErrorText(0).isEmpty());
        QCOMPARE(FileOps::knownErrorText(EROFS), FileOps::errorText(EROFS));
    }

    void resolverErrorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such name") << EAI_NONAME << 0 << "Il nome non corrisponde a nessun server.";
        QTest::newRow("no address") << EAI_NODATA << 0 << "Il nome non ha alcun indirizzo.";
        QTest::newRow("try again") << EAI_AGAIN << 0 << "Il server dei nomi non risponde: riprova più tardi.";
        QTest::newRow("server failed") << EAI_FAIL << 0 << "Il server dei nomi non ha saputo rispondere.";
        QTest::newRow("service") << EAI_SERVICE << 0 << "Porta non disponibile per questo tipo di connessione.";
        QTest::newRow("memory") << EAI_MEMORY << 0 << "Memoria insufficiente.";
        QTest::newRow("system") << EAI_SYSTEM << EMFILE << "Troppi file aperti.";
        QTest::newRow("system without errno") << EAI_SYSTEM << 0 << "Errore di risoluzione del nome.";
        QTest::newRow("unknown code") << -999 << 0 << "Errore di risoluzione del nome (codice -999).";
    }
    void resolverErrorTexts()
    {
        QFETCH(int, code);
        QFETCH(int, systemError);
        QFETCH(QString, text);
        QCOMPARE(FileOps::resolverErrorText(code, systemError), text);
        QVERIFY(!text.contains(QString::fromLocal8Bit(::gai_strerror(code)), Qt::CaseInsensitive));
    }

    // Qt keeps only the system's English text of a failure: the sentence shown is the
    // Italian one of the number behind it, from real failing calls.
    void fileErrorTexts_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing folder") << "missing" << FileOps::errorText(ENOENT);
        QTest::newRow("folder opened for writing") << "folder" << FileOps::errorText(EISDIR);
        QTest::newRow("taken name, exclusive") << "taken" << FileOps::errorText(EEXIST);
        QTest::newRow("full device") << "full" << FileOps::errorText(ENOSPC);
        QTest::newRow("save into a missing folder") << "save" << FileOps::errorText(ENOENT);
    }
    void fileErrorTexts()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/preso"), "x");
        QFile file;
        QSaveFile saved(dir + QStringLiteral("/assente/file"));
        QFileDevice* device = &file;
        if (failure == QLatin1String("missing")) {
            file.setFileName(dir + QStringLiteral("/assente/file"));
            QVERIFY(!file.open(QIODevice::ReadOnly));
        } else if (failure == QLatin1String("folder")) {
            file.setFileName(dir);
            QVERIFY(!file.open(QIODevice::WriteOnly));
        } else if (failure == QLatin1String("taken")) {
            file.setFileName(dir + QStringLiteral("/preso"));
            QVERIFY(!file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        } else if (failure == QLatin1String("full")) {
            file.setFileName(QStringLiteral("/dev/full"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            QCOMPARE(file.write("x"), qint64(-1));
        } else {
            device = &saved;
            QVERIFY(!saved.open(QIODevice::WriteOnly));
        }
        QCOMPARE(FileOps::errorText(*device), text);
        QVERIFY(!FileOps::errorText(*device).contains(device->errorString()));
    }
};

BRIVEL_TEST_MAIN(FileOpsTest)
#include "tst_fileops.moc"
