#include "RenameFolder.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/base/AppEvents.h"
#include "core/rename/MultiRename.h"
#include "core/rename/MultiRenameError.h"
#include "core/rename/MultiRenameHistory.h"

#include <QDir>
#include <QSignalSpy>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// Batches on real folders.
class RenamePerformTest : public QObject
{
    Q_OBJECT

    QString m_dir;

    QUrl at(const QString& name) const { return QUrl::fromLocalFile(m_dir + QLatin1Char('/') + name); }
    RenamePair pair(const QString& from, const QString& to) const { return { at(from), at(to) }; }

    void make(const QStringList& names) const { RenameFolder::make(m_dir, names); }
    QStringList state() const { return RenameFolder::state(m_dir); }

    // "a" and "b" renamed to "x" and "y" (or exchanged), and recorded for undo.
    QList<RenamePair> renameTwo(MultiRenameHistory& history, bool exchange = false)
    {
        make({ "a", "b" });
        const QList<RenamePair> batch = exchange ? QList<RenamePair> { pair("a", "b"), pair("b", "a") }
                                                 : QList<RenamePair> { pair("a", "x"), pair("b", "y") };
        MultiRename::perform(batch);
        history.setLast(batch);
        return batch;
    }

    // A batch goes straight to its new names, or through temporary names when its names
    // are exchanged: the rows of a case that must hold both ways.
    static void bothWays()
    {
        QTest::addColumn<bool>("exchange");
        QTest::newRow("straight") << false;
        QTest::newRow("through temporary names") << true;
    }

private slots:
    void init() { m_dir = TestEnvironment::makeTempDir(); }

    void exchangeNames()
    {
        make({ "a", "b", "c" });
        MultiRename::perform({ pair("a", "b"), pair("b", "c"), pair("c", "a") });
        QCOMPARE(state(), QStringList({ "a=c", "b=a", "c=b" }));
    }

    void caseOnlyChange()
    {
        make({ "readme" });
        MultiRename::perform({ pair("readme", "README") });
        QCOMPARE(state(), QStringList({ "README=readme" }));
    }

    void emptyBatchAndSameName()
    {
        make({ "a" });
        MultiRename::perform({});
        MultiRename::perform({ pair("a", "a") });
        QCOMPARE(state(), QStringList({ "a=a" }));
    }

    void vanishedSourceInPhaseOne()
    {
        make({ "1", "2", "4", "5" });
        try {
            MultiRename::perform({ pair("1", "x1"), pair("2", "x2"), pair("3", "x3"), pair("4", "x4"), pair("5", "x5") });
            QFAIL("the batch should fail");
        } catch (const MultiRenameError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("«3»")), qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("non esiste")));
            QVERIFY(e.leftBehind().isEmpty());
        }
        QCOMPARE(state(), QStringList({ "1=1", "2=2", "4=4", "5=5" }));
    }

    // A name taken by a file outside the batch: phase two fails there, and the items
    // already renamed (an exchange among them) go back.
    void takenTargetInPhaseTwo()
    {
        make({ "a", "b", "c", "z" });
        try {
            MultiRename::perform({ pair("a", "b"), pair("b", "a"), pair("c", "z") });
            QFAIL("the batch should fail");
        } catch (const MultiRenameError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("Esiste già")), qPrintable(e.message()));
            QVERIFY(e.leftBehind().isEmpty());
        }
        QCOMPARE(state(), QStringList({ "a=a", "b=b", "c=c", "z=z" }));
    }

    // No move ever replaces an item, even one the preview did not see.
    void neverReplaces()
    {
        make({ "a", "b" });
        QVERIFY_THROWS_EXCEPTION(MultiRenameError, MultiRename::perform({ pair("a", "b") }));
        QCOMPARE(state(), QStringList({ "a=a", "b=b" }));
    }

    // A link at a new name, there before or put there between the two passes, is never
    // replaced nor written through: the batch goes back, the link stays, and the file it
    // leads to keeps every byte.
    void aLinkAtANewNameIsLeftAlone_data()
    {
        QTest::addColumn<bool>("meanwhile");
        QTest::addColumn<bool>("exchange"); // the batch goes through temporary names
        QTest::newRow("there before, direct moves") << false << false;
        QTest::newRow("there before, two passes") << false << true;
        QTest::newRow("put there between the passes") << true << true;
    }
    void aLinkAtANewNameIsLeftAlone()
    {
        QFETCH(bool, meanwhile);
        QFETCH(bool, exchange);
        make({ "a", "b", "c" });
        const QString home = TestEnvironment::makeTempDir(QStringLiteral("casa"));
        const QString target = home + QStringLiteral("/.bashrc");
        TestEnvironment::writeFile(target, "alias ll='ls -l'\n");
        const QByteArray link = QFile::encodeName(m_dir + QStringLiteral("/x"));
        const QString before = TestFiles::itemState(target);
        if (!meanwhile)
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
        QList<RenamePair> pairs { pair("c", "x") };
        if (exchange)
            pairs = { pair("a", "b"), pair("b", "a"), pair("c", "x") };
        int moves = 0;
        QVERIFY_THROWS_EXCEPTION(MultiRenameError, MultiRename::perform(pairs, [&](const QString&, const QString&) {
            // The first pass is over once every item has its temporary name.
            if (meanwhile && ++moves == pairs.size())
                QCOMPARE(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
        }));
        QCOMPARE(state(), QStringList({ "a=a", "b=b", "c=c", "x=alias ll='ls -l'\n" }));
        QCOMPARE(QFile::symLinkTarget(QFile::decodeName(link)), target);
        QCOMPARE(TestFiles::itemState(target), before);
    }

    void immutableItemInTheMiddle()
    {
        make({ "a", "b", "c" });
        if (!TestEnvironment::setImmutable(m_dir + QStringLiteral("/b"), true))
            QSKIP("this volume or user cannot set the immutable attribute");
        try {
            MultiRename::perform({ pair("a", "x"), pair("b", "y"), pair("c", "z") });
            TestEnvironment::setImmutable(m_dir + QStringLiteral("/b"), false);
            QFAIL("the batch should fail");
        } catch (const MultiRenameError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("Permesso negato")), qPrintable(e.message()));
        }
        QVERIFY(TestEnvironment::setImmutable(m_dir + QStringLiteral("/b"), false));
        QCOMPARE(state(), QStringList({ "a=a", "b=b", "c=c" }));
    }

    // A name that appears meanwhile blocks the way back: the error says which item is left
    // under which temporary name instead of claiming that nothing changed.
    void rollbackThatCannotFinish()
    {
        make({ "a", "b" });
        int moves = 0;
        try {
            MultiRename::perform({ pair("a", "b"), pair("b", "a") }, [&](const QString&, const QString& to) {
                // After the first move of phase two, someone creates "a".
                if (++moves == 3 && to.endsWith(QStringLiteral("/b")))
                    TestEnvironment::writeFile(m_dir + QStringLiteral("/a"), "intruso");
            });
            QFAIL("the batch should fail");
        } catch (const MultiRenameError& e) {
            QCOMPARE(e.leftBehind().size(), 1);
            QVERIFY(e.leftBehind().first().path.contains(QStringLiteral("/.brivel-rename-")));
            QCOMPARE(e.leftBehind().first().formerPath, m_dir + QStringLiteral("/a"));
            QVERIFY(e.leftBehindText().contains(QStringLiteral("(prima «a»)")));
        }
        QCOMPARE(state(), QStringList({ "TEMP=a", "a=intruso", "b=b" }));
    }

    // A batch whose new names are none of its old ones moves each item straight to its
    // new name; when that fails and the way back is blocked, the error says where the item
    // stands (under its new name, not a temporary one).
    void directBatchThatCannotBePutBack()
    {
        make({ "a", "b" });
        try {
            MultiRename::perform({ pair("a", "x"), pair("b", "y") }, [&](const QString&, const QString& to) {
                if (to.endsWith(QStringLiteral("/x"))) {
                    TestEnvironment::writeFile(m_dir + QStringLiteral("/a"), "intruso");
                    TestEnvironment::writeFile(m_dir + QStringLiteral("/y"), "altro");
                }
            });
            QFAIL("the batch should fail");
        } catch (const MultiRenameError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("Esiste già")), qPrintable(e.message()));
            QCOMPARE(e.leftBehind().size(), 1);
            QCOMPARE(e.leftBehind().first().path, m_dir + QStringLiteral("/x"));
            QCOMPARE(e.leftBehind().first().formerPath, m_dir + QStringLiteral("/a"));
        }
        QCOMPARE(state(), QStringList({ "a=intruso", "b=b", "x=a", "y=altro" }));
    }

    void notLocal()
    {
        QVERIFY_THROWS_EXCEPTION(MultiRenameError,
            MultiRename::perform({ { QUrl(QStringLiteral("sftp://host/a")), QUrl(QStringLiteral("sftp://host/b")) } }));
    }

    void undo()
    {
        make({ "a", "b", "c" });
        MultiRenameHistory history;
        const QList<RenamePair> batch { pair("a", "b"), pair("b", "c"), pair("c", "d") };
        MultiRename::perform(batch);
        history.setLast(batch);
        QSignalSpy reloads(&AppEvents::shared(), &AppEvents::filesChanged);
        QCOMPARE(history.undo(), 3);
        QCOMPARE(state(), QStringList({ "a=a", "b=b", "c=c" }));
        QVERIFY(history.last().isEmpty());
        QCOMPARE(reloads.size(), 1);
        QCOMPARE(history.undo(), 0);
        QCOMPARE(reloads.size(), 2);
    }

    // Undo gives an old name back only to the item the batch renamed (its device and
    // inode, read when the batch was recorded): another item put under a new name since
    // (the renamed one moved aside, or saved anew by an editor) keeps its name and is
    // named; the others are put back.
    void undoLeavesAnotherItemUnderTheName_data()
    {
        QTest::addColumn<bool>("savedAnew"); // the new item replaced the renamed one by a rename
        QTest::newRow("moved aside, another put there") << false;
        QTest::newRow("saved anew over it") << true;
    }
    void undoLeavesAnotherItemUnderTheName()
    {
        QFETCH(bool, savedAnew);
        MultiRenameHistory history;
        renameTwo(history);
        // The renamed item stays on the disk under another name, so its inode can't be
        // given to the newcomer.
        const QByteArray y = QFile::encodeName(m_dir + QStringLiteral("/y"));
        QCOMPARE(::link(y.constData(), QFile::encodeName(m_dir + QStringLiteral("/spostato")).constData()), 0);
        if (savedAnew) {
            const QString saved = m_dir + QStringLiteral("/.y.salvataggio");
            TestEnvironment::writeFile(saved, "intruso");
            QCOMPARE(::rename(QFile::encodeName(saved).constData(), y.constData()), 0);
        } else {
            QCOMPARE(::unlink(y.constData()), 0);
            TestEnvironment::writeFile(m_dir + QStringLiteral("/y"), "intruso");
        }
        QSignalSpy reloads(&AppEvents::shared(), &AppEvents::filesChanged);
        QStringList left;
        QCOMPARE(history.undo(&left), 1);
        QCOMPARE(left, QStringList { QStringLiteral("y") });
        QCOMPARE(state(), QStringList({ "a=a", "spostato=b", "y=intruso" }));
        QVERIFY(history.last().isEmpty());
        QCOMPARE(reloads.size(), 1);
        QCOMPARE(MultiRenameHistory::leftText(left),
            QStringLiteral("«y» è cambiato dopo la rinomina, o al suo posto ora c'è un altro elemento: è rimasto com'è."));
    }

    // The inode number alone proves nothing: ext4 gives a freed number to the next file
    // made (an editor's "save" removes the file and writes a new one), and an item may be
    // rewritten where it stands. Either is left and named; the other item gets its name
    // back.
    void undoKnowsAnItemByMoreThanItsNumber_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("removed, and its number given to a new file") << "numberReused";
        QTest::newRow("rewritten where it stands") << "rewritten";
        QTest::newRow("its permissions changed") << "chmod";
    }
    void undoKnowsAnItemByMoreThanItsNumber()
    {
        QFETCH(QString, change);
        MultiRenameHistory history;
        renameTwo(history);
        const QByteArray y = QFile::encodeName(m_dir + QStringLiteral("/y"));
        QString kept = QStringLiteral("b");
        if (change == QLatin1String("numberReused")) {
            struct stat was {
            };
            QCOMPARE(::lstat(y.constData(), &was), 0);
            QCOMPARE(::unlink(y.constData()), 0);
            // New files, until one gets the freed number (a few at most on ext4): then
            // under the old name, as an editor's save leaves it.
            bool reused = false;
            QStringList tried;
            for (int i = 0; i < 64 && !reused; ++i) {
                const QString candidate = m_dir + QStringLiteral("/.salvataggio%1").arg(i);
                TestEnvironment::writeFile(candidate, "intruso");
                struct stat now {
                };
                QCOMPARE(::lstat(QFile::encodeName(candidate).constData(), &now), 0);
                reused = now.st_ino == was.st_ino && now.st_dev == was.st_dev;
                if (reused)
                    QCOMPARE(::rename(QFile::encodeName(candidate).constData(), y.constData()), 0);
                else
                    tried << candidate;
            }
            for (const QString& other : std::as_const(tried))
                QVERIFY(QFile::remove(other));
            if (!reused)
                QSKIP("this file system gives no freed inode number again soon");
            kept = QStringLiteral("intruso");
        } else if (change == QLatin1String("rewritten")) {
            QFile file(QString::fromLocal8Bit(y));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write("riscritto"), qint64(9));
            file.close();
            kept = QStringLiteral("riscritto");
        } else {
            QCOMPARE(::chmod(y.constData(), 0600), 0);
        }
        QStringList left;
        QCOMPARE(history.undo(&left), 1);
        QCOMPARE(left, QStringList { QStringLiteral("y") });
        QCOMPARE(state(), QStringList({ "a=a", "y=" + kept }));
        QVERIFY(history.last().isEmpty());
    }

    // An item that another takes the place of in the instant between its check and its move
    // (forced open here through the seam right before the move) is not given the old name:
    // the newcomer is put back under the name it took, the renamed item keeps its place,
    // and both are intact. Straight moves and moves through temporary names alike.
    void undoLeavesAnItemSwappedAsItMoves_data() { bothWays(); }
    void undoLeavesAnItemSwappedAsItMoves()
    {
        QFETCH(bool, exchange);
        MultiRenameHistory history;
        renameTwo(history, exchange);
        // The item now under the second pair's new name.
        static QString s_swapped;
        static QString s_aside;
        s_swapped = m_dir + (exchange ? QStringLiteral("/a") : QStringLiteral("/y"));
        s_aside = m_dir + QStringLiteral("/spostato");
        MultiRename::setBeforeMoveHook([](const QString& path) {
            if (path != s_swapped)
                return;
            QVERIFY(QFile::rename(s_swapped, s_aside));
            TestEnvironment::writeFile(s_swapped, "intruso");
        });
        QStringList left;
        int undone = -1;
        try {
            undone = history.undo(&left);
        } catch (const MultiRenameError& e) {
            MultiRename::setBeforeMoveHook(nullptr);
            // An exchange can't be undone by half: the other item finds its old name taken
            // by the newcomer, and everything is put back.
            QVERIFY(exchange);
            QVERIFY(e.leftBehind().isEmpty());
            QCOMPARE(state(), QStringList({ "a=intruso", "b=a", "spostato=b" }));
            return;
        }
        MultiRename::setBeforeMoveHook(nullptr);
        QVERIFY(!exchange);
        QCOMPARE(undone, 1);
        QCOMPARE(left, QStringList { QStringLiteral("y") });
        QCOMPARE(state(), QStringList({ "a=a", "spostato=b", "y=intruso" }));
    }

    // A failed undo puts its items back, which changes them in the eyes of the system; they
    // are still the items of the batch, and the next undo gives them their names.
    void undoAgainAfterAFailure()
    {
        MultiRenameHistory history;
        const QList<RenamePair> batch = renameTwo(history);
        TestEnvironment::writeFile(m_dir + QStringLiteral("/b"), "occupa");
        QVERIFY_THROWS_EXCEPTION(MultiRenameError, history.undo());
        QCOMPARE(state(), QStringList({ "b=occupa", "x=a", "y=b" }));
        QCOMPARE(history.last(), batch);
        QVERIFY(QFile::remove(m_dir + QStringLiteral("/b")));
        QStringList left;
        QCOMPARE(history.undo(&left), 2);
        QVERIFY(left.isEmpty());
        QCOMPARE(state(), QStringList({ "a=a", "b=b" }));
    }

    // A batch asked to stop stops before its next move and puts back what it moved.
    void stopPutsBack_data() { bothWays(); }
    void stopPutsBack()
    {
        QFETCH(bool, exchange);
        make({ "a", "b", "c" });
        std::atomic_bool stop { false };
        MultiRename::PerformControl control;
        control.cancelled = &stop;
        qsizetype lastDone = 0;
        qsizetype lastTotal = 0;
        control.progress = [&](qsizetype done, qsizetype total) {
            lastDone = done;
            lastTotal = total;
            stop = true; // after the first move
        };
        const QList<RenamePair> batch = exchange ? QList<RenamePair> { pair("a", "b"), pair("b", "c"), pair("c", "a") }
                                                 : QList<RenamePair> { pair("a", "x"), pair("b", "y"), pair("c", "z") };
        try {
            MultiRename::perform(batch, {}, control);
            QFAIL("the batch should stop");
        } catch (const MultiRenameError& e) {
            QVERIFY(e.cancelled());
            QVERIFY(e.leftBehind().isEmpty());
        }
        QCOMPARE(lastDone, 1);
        QCOMPARE(lastTotal, exchange ? 6 : 3);
        QCOMPARE(state(), QStringList({ "a=a", "b=b", "c=c" }));
    }

    void undoAfterAFileWentAway()
    {
        MultiRenameHistory history;
        const QList<RenamePair> batch = renameTwo(history);
        QVERIFY(QFile::remove(m_dir + QStringLiteral("/y")));
        QSignalSpy reloads(&AppEvents::shared(), &AppEvents::filesChanged);
        QVERIFY_THROWS_EXCEPTION(MultiRenameError, history.undo());
        QCOMPARE(history.last(), batch);
        QCOMPARE(state(), QStringList({ "x=a" }));
        QCOMPARE(reloads.size(), 0);
    }
};

BRIVEL_TEST_MAIN(RenamePerformTest)
#include "tst_renameperform.moc"
