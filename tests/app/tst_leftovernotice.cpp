#include "TestEnvironment.h"

#include "app/LeftoverNotice.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTreeWidget>
#include <QWidget>

#include <unistd.h>

// At start-up the journal is swept off the GUI thread, and what it put back and what it
// had to leave are told once over the first window, one line per item: where it is, what
// it was called and what became of it, in a window that fits the screen.
class LeftoverNoticeTest : public QObject
{
    Q_OBJECT

    static QStringList rows(const QTreeWidget* list)
    {
        QStringList found;
        for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list->topLevelItem(i);
            found.append(row->text(0) + QStringLiteral(" | ") + row->text(1) + QStringLiteral(" | ") + row->text(2));
        }
        return found;
    }

private slots:
    // Each case finds only its own records.
    void init()
    {
        const QDir journal(QFile::decodeName(ClaimJournal::folder()));
        for (const QString& name : journal.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::remove(journal.filePath(name)));
    }

    // A claim the record can't name, a photo under a hidden name whose old and new names are
    // both taken, and one whose old name is free: a killed run's, as the next start finds
    // them. The free one goes back and is said to; the others are named, each on its line.
    void leftAndRestoredItemsAreToldOverTheWindow()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("avanzi"));
        const QByteArray claim = QFile::encodeName(dir + QStringLiteral("/Album"));
        const QByteArray hidden = QFile::encodeName(dir + QStringLiteral("/.brivel-rename-0123456789ABCDEF"));
        const QByteArray photo = QFile::encodeName(dir + QStringLiteral("/Foto.JPG"));
        const QByteArray elsewhere = QFile::encodeName(dir + QStringLiteral("/Foto.jpg"));
        const QByteArray back = QFile::encodeName(dir + QStringLiteral("/.brivel-rename-FEDCBA9876543210"));
        const QByteArray backHome = QFile::encodeName(dir + QStringLiteral("/Mare.JPG"));
        TestEnvironment::writeFile(QFile::decodeName(claim), "");
        TestEnvironment::writeFile(QFile::decodeName(hidden), "foto");
        TestEnvironment::writeFile(QFile::decodeName(photo), "un'altra foto");
        TestEnvironment::writeFile(QFile::decodeName(elsewhere), "e un'altra");
        TestEnvironment::writeFile(QFile::decodeName(back), "mare");
        const QList<std::pair<ClaimJournal::Kind, ClaimJournal::Entry>> records {
            { ClaimJournal::Kind::claim, { claim } },
            { ClaimJournal::Kind::hidden, { hidden, photo, ClaimJournal::identityOf(hidden), elsewhere } },
            { ClaimJournal::Kind::hidden, { back, backHome, ClaimJournal::identityOf(back), {} } },
        };
        for (const auto& [kind, entry] : records) {
            ClaimJournal::Record record;
            QCOMPARE(record.open(kind, { entry }), 0);
            record.leave();
        }
        QWidget window;
        window.show();
        LeftoverNotice::start(&window);
        QDialog* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = window.findChild<QDialog*>(QStringLiteral("leftoverNotice"))) != nullptr, 30000);
        QCOMPARE(rows(notice->findChild<QTreeWidget*>(QStringLiteral("restoredItems"))),
            QStringList { QFile::decodeName(backHome) + QStringLiteral(" | Mare.JPG | Rimesso a posto.") });
        const QStringList left = rows(notice->findChild<QTreeWidget*>(QStringLiteral("leftItems")));
        QCOMPARE(left.size(), 2);
        QVERIFY2(left.contains(QFile::decodeName(claim)
                     + QStringLiteral(" |  | Elemento vuoto che Brivel potrebbe aver creato per riservare il nome: non si "
                                      "può provare, quindi non è stato rimosso.")),
            qPrintable(left.join(QLatin1Char('\n'))));
        QVERIFY2(left.contains(QFile::decodeName(hidden)
                     + QStringLiteral(" | Foto.JPG | Messo da parte con un nome nascosto: il suo nome e quello nuovo sono "
                                      "occupati da altri elementi.")),
            qPrintable(left.join(QLatin1Char('\n'))));
        QVERIFY(FileOps::entryExists(claim));
        QVERIFY(FileOps::entryExists(hidden));
        QVERIFY(FileOps::entryExists(backHome));
        QVERIFY(!FileOps::entryExists(back));
    }

    // A stick plugged in again while the program runs: what waited for its volume is put
    // back then, and said so. (A tmpfs stands in for the stick, mounted where the record
    // expects it: root only.)
    void aVolumeThatAppearsIsSwept()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a volume needs root");
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("chiavette"));
        const QString backing = dir + QStringLiteral("/supporto");
        const QString stick = dir + QStringLiteral("/chiavetta");
        QVERIFY(QDir().mkpath(backing));
        QVERIFY(QDir().mkpath(stick));
        QCOMPARE(QProcess::execute(
                     QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("none"), backing }),
            0);
        auto unmount = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("umount"), { stick });
            QProcess::execute(QStringLiteral("umount"), { backing });
        });
        const QByteArray hidden = QFile::encodeName(stick + QStringLiteral("/.brivel-rename-0123456789ABCDEF"));
        TestEnvironment::writeFile(backing + QStringLiteral("/.brivel-rename-0123456789ABCDEF"), "foto");
        {
            ClaimJournal::Record record;
            const QByteArray onBacking = QFile::encodeName(backing + QStringLiteral("/.brivel-rename-0123456789ABCDEF"));
            QCOMPARE(
                record.open(ClaimJournal::Kind::hidden,
                    { { hidden, QFile::encodeName(stick + QStringLiteral("/Foto.JPG")), ClaimJournal::identityOf(onBacking) } }),
                0);
            record.leave();
        }
        // The stick is away: its record waits.
        QCOMPARE(JournalSweep::run().waiting, 1);
        QWidget window;
        window.show();
        LeftoverNotice::start(&window);
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), { QStringLiteral("--bind"), backing, stick }), 0);
        QDialog* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = window.findChild<QDialog*>(QStringLiteral("leftoverNotice"))) != nullptr, 30000);
        QCOMPARE(rows(notice->findChild<QTreeWidget*>(QStringLiteral("restoredItems"))),
            QStringList { stick + QStringLiteral("/Foto.JPG | Foto.JPG | Rimesso a posto.") });
        QVERIFY(QFile::exists(stick + QStringLiteral("/Foto.JPG")));
        QVERIFY(!FileOps::entryExists(hidden));
    }

    // A hundred items: the notice stays within the screen with its button on it, and the
    // lines scroll.
    void manyItemsFitTheScreen()
    {
        JournalSweep::Report report;
        for (int i = 0; i < 100; ++i)
            report.left.append({ "/media/chiavetta/DCIM/.brivel-rename-" + QByteArray::number(i),
                "/media/chiavetta/DCIM/IMG_" + QByteArray::number(i) + ".JPG", JournalSweep::Why::namesTaken, 0 });
        QWidget window;
        window.show();
        QWidget* notice = LeftoverNotice::tell(&window, report);
        QVERIFY(notice);
        QVERIFY(QTest::qWaitForWindowExposed(notice));
        const QRect room = notice->screen()->availableGeometry();
        QVERIFY2(notice->frameGeometry().height() <= room.height(), qPrintable(QString::number(notice->height())));
        QCOMPARE(rows(notice->findChild<QTreeWidget*>(QStringLiteral("leftItems"))).size(), 100);
        const auto* ok = notice->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isVisible());
        QVERIFY(room.contains(ok->mapToGlobal(ok->rect().center())));
    }

    void nothingToTellNothingTold() { QCOMPARE(LeftoverNotice::tell(nullptr, {}), nullptr); }
};

BRIVEL_TEST_WIDGETS_MAIN(LeftoverNoticeTest)
#include "tst_leftovernotice.moc"
