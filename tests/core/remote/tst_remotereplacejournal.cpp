#include "TestEnvironment.h"

#include "core/remote/RemoteReplaceJournal.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QJsonDocument>

// The records of replacements on servers: a record is seen by the next connection only
// once its replacement let it go, whole, and never after it was finished.
namespace
{
const QString kServer
    = RemoteReplaceJournal::serverKey(QStringLiteral("sftp"), QStringLiteral("anna"), QStringLiteral("Server.Example"), 22);

RemoteReplaceRecord sample(const QString& target = QStringLiteral("/home/anna/notes.txt"))
{
    RemoteReplaceRecord record;
    record.server = kServer;
    record.target = target;
    record.fresh = QStringLiteral("/home/anna/.notes.txt.brivel-1.part");
    record.old = QStringLiteral("/home/anna/.notes.txt.brivel-2.old");
    record.original = { 9, 1700000000, 0100644, 1000, 1000 };
    record.written = { 15, 1700000100, 0100644, 1000, 1000 };
    record.made = 1700000101;
    return record;
}

QStringList recordNames()
{
    return QDir(AppPaths::dataDir() + QStringLiteral("/replaces")).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

class RemoteReplaceJournalTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        RemoteReplaceJournal::setOpenHook({});
        QDir(AppPaths::dataDir() + QStringLiteral("/replaces")).removeRecursively();
    }

    // A record comes back as it was written, a name that is not UTF-8 with its bytes.
    void recordRoundTrip()
    {
        RemoteReplaceRecord record = sample(FileOps::pathText(QByteArray("/home/anna/caf\xe9.txt")));
        record.hadOriginal = false;
        const auto back = RemoteReplaceRecord::fromJson(record.toJson());
        QVERIFY(back);
        QCOMPARE(FileOps::pathBytes(back->target), QByteArray("/home/anna/caf\xe9.txt"));
        QCOMPARE(back->fresh, record.fresh);
        QCOMPARE(back->old, record.old);
        QVERIFY(back->original == record.original);
        QVERIFY(back->written == record.written);
        QCOMPARE(back->hadOriginal, false);
        QCOMPARE(back->made, record.made);
        QCOMPARE(back->server, QStringLiteral("sftp://anna@server.example:22/"));
        QJsonObject broken = record.toJson();
        broken.remove(QStringLiteral("old"));
        QVERIFY(!RemoteReplaceRecord::fromJson(broken));
    }

    // While its replacement holds it, a record is nobody else's; let go, it is the next
    // connection's, once; removed, it is gone.
    void heldRecordsAreLeftAlone()
    {
        RemoteReplaceJournal::Entry held = RemoteReplaceJournal::write(sample());
        QVERIFY(held.isValid());
        QVERIFY(RemoteReplaceJournal::left(kServer).empty());
        held.release();
        {
            std::vector<RemoteReplaceJournal::Entry> found = RemoteReplaceJournal::left(kServer);
            QCOMPARE(found.size(), size_t(1));
            QCOMPARE(found.front().record().target, sample().target);
            // Taken up by one connection, the record is not another's at the same time.
            QVERIFY(RemoteReplaceJournal::left(kServer).empty());
            QVERIFY(RemoteReplaceJournal::left(RemoteReplaceJournal::serverKey(QStringLiteral("sftp"), QStringLiteral("bruno"),
                                                   QStringLiteral("server.example"), 22))
                        .empty());
            found.front().remove();
        }
        QVERIFY(RemoteReplaceJournal::left(kServer).empty());
        QVERIFY(recordNames().isEmpty());
    }

    // A record its replacement finishes between a reader's opening and its lock is not
    // taken up: the reader finds it removed.
    void recordFinishedMeanwhileIsNotTaken()
    {
        RemoteReplaceJournal::Entry held = RemoteReplaceJournal::write(sample());
        QVERIFY(held.isValid());
        int opened = 0;
        RemoteReplaceJournal::setOpenHook([&](const QByteArray&) {
            ++opened;
            held.remove();
        });
        QVERIFY(RemoteReplaceJournal::left(kServer).empty());
        QCOMPARE(opened, 1);
        QVERIFY(recordNames().isEmpty());
    }

    // Several left records come oldest first; one that can't be read stays where it is.
    void oldestFirstAndUnreadableKept()
    {
        RemoteReplaceRecord later = sample(QStringLiteral("/b.txt"));
        later.made = 2000;
        RemoteReplaceRecord earlier = sample(QStringLiteral("/a.txt"));
        earlier.made = 1000;
        RemoteReplaceJournal::write(later).release();
        RemoteReplaceJournal::write(earlier).release();
        const QString folder = AppPaths::dataDir() + QStringLiteral("/replaces/");
        const QString damaged = folder + recordNames().constFirst().left(17) + QStringLiteral("danneggiato");
        TestEnvironment::writeFile(damaged, "{ non è un record");
        std::vector<RemoteReplaceJournal::Entry> found = RemoteReplaceJournal::left(kServer);
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found[0].record().target, QStringLiteral("/a.txt"));
        QCOMPARE(found[1].record().target, QStringLiteral("/b.txt"));
        for (RemoteReplaceJournal::Entry& entry : found)
            entry.remove();
        QCOMPARE(recordNames(), QStringList { QFileInfo(damaged).fileName() });
    }
};

BRIVEL_TEST_MAIN(RemoteReplaceJournalTest)
#include "tst_remotereplacejournal.moc"
