#include "TestEnvironment.h"

#include "app/LeftoverNotice.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

// At start-up the journal is swept off the GUI thread, and what it could neither put back
// nor remove is told over the first window, each item by its full path with the reason.
class LeftoverNoticeTest : public QObject
{
    Q_OBJECT

private slots:
    void leftItemsAreToldOverTheWindow()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("avanzi"));
        const QByteArray claim = QFile::encodeName(dir + QStringLiteral("/Album"));
        const QByteArray hidden = QFile::encodeName(dir + QStringLiteral("/.brivel-rename-0123456789ABCDEF"));
        const QByteArray photo = QFile::encodeName(dir + QStringLiteral("/Foto.JPG"));
        TestEnvironment::writeFile(QFile::decodeName(claim), "");
        TestEnvironment::writeFile(QFile::decodeName(hidden), "foto");
        TestEnvironment::writeFile(QFile::decodeName(photo), "un'altra foto");
        const QByteArray elsewhere = photo + ".jpg";
        TestEnvironment::writeFile(QFile::decodeName(elsewhere), "e un'altra");
        // A claim the record can't name, and a photo under a hidden name whose old and new
        // names are both taken: a killed run's, as the next start finds them.
        for (const ClaimJournal::Entry& entry : { ClaimJournal::Entry { claim, {}, std::nullopt, {} },
                 ClaimJournal::Entry { hidden, photo, ClaimJournal::identityOf(hidden), elsewhere } }) {
            ClaimJournal::Record record;
            QCOMPARE(record.open(entry.home.isEmpty() ? ClaimJournal::Kind::claim : ClaimJournal::Kind::hidden, { entry }), 0);
            record.leave();
        }
        QWidget window;
        window.show();
        LeftoverNotice::start(&window);
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox*>(QStringLiteral("leftoverNotice"))) != nullptr, 30000);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        const QString text = box->text();
        QVERIFY2(
            text.contains(QStringLiteral("«%1»: elemento vuoto con cui Brivel teneva il nome").arg(QFile::decodeName(claim))),
            qPrintable(text));
        QVERIFY2(text.contains(
                     QStringLiteral("«%1»: è «Foto.JPG», messo da parte con un nome nascosto").arg(QFile::decodeName(hidden))),
            qPrintable(text));
        QVERIFY(FileOps::entryExists(claim));
        QVERIFY(FileOps::entryExists(hidden));
    }

    void nothingLeftNothingTold() { QCOMPARE(LeftoverNotice::text({}), QString()); }
};

BRIVEL_TEST_WIDGETS_MAIN(LeftoverNoticeTest)
#include "tst_leftovernotice.moc"
