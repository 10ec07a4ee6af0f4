/*
 * Exercises the two compare surfaces, the window for a pair of files and the sheet that
 * synchronises two folders, through real widgets and real files in a temporary folder. Each test
 * writes its inputs, builds a view or opens one through the router or a ContentView, waits for the
 * model's background work, then checks labels, table cells, menus or the disk. PATH, the transfer
 * queue and the window router are shared by the whole process, so setup narrows PATH before any
 * test runs and cleanup puts it back. The unreadable-files test may start this same program again
 * as an unprivileged user; that child prints a report instead of running the tests.
 */
#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/compare/DiffPair.h"
#include "core/compare/ExternalDiffTool.h"
#include "core/compare/FolderSyncModel.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/TransferQueue.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/FileOps.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/compare/CompareMenu.h"
#include "views/compare/CompareWiring.h"
#include "views/compare/FileDiffView.h"
#include "views/compare/FolderSyncView.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"
#include <QProgressBar>
#include <QPushButton>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRandomGenerator>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What an unprivileged user sees of a pair of folders whose files can't be read: the
// sync sheet's rows once "Confronta il contenuto" is ticked, then the compare window of
// one such pair. One line each.
QStringList unreadableReport(const QString& dir)
{
    // Problems are added to the report as lines instead of being asserted here, because the
    // function may run in a child process whose printed output is all the parent compares.
    QStringList out;
    const QUrl left = QUrl::fromLocalFile(dir + QStringLiteral("/L"));
    const QUrl right = QUrl::fromLocalFile(dir + QStringLiteral("/R"));
    FolderSyncView sheet(left, right);
    sheet.show();
    // Waits up to 30 seconds for the comparison to end. A timeout leaves an extra line in the
    // report, which then no longer matches the expected list.
    auto analysed = [&sheet, &out] {
        if (!QTest::qWaitFor([&sheet] { return !sheet.model()->isAnalyzing(); }, 30000))
            out << QStringLiteral("tempo scaduto");
    };
    // This first wait covers the comparison without contents, so the placeholder read next tells
    // what sizes and dates alone give.
    analysed();
    out << QStringLiteral("senza contenuto: ") + sheet.placeholder()->text();
    // The box is found by its visible label, so a change of wording would leave it unticked and
    // the report would lack the error rows.
    for (QCheckBox* box : sheet.findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Confronta il contenuto"))
            box->setChecked(true);
    // The wait returns at once if nothing is being analysed, so it relies on ticking the box
    // having already started the new comparison.
    analysed();
    // Column 1 holds the name and column 3 the action, whose tooltip carries the reason an entry
    // can't be compared.
    const QAbstractItemModel* rows = sheet.list()->model();
    for (int r = 0; r < rows->rowCount(); ++r)
        out << rows->data(rows->index(r, 1)).toString() + QStringLiteral(": ")
                + rows->data(rows->index(r, 3), Qt::ToolTipRole).toString();
    out << sheet.summary()->text();

    // a.txt is the pair with one readable side: the left file opens and the right one doesn't, so
    // a single failing side must be enough for the error.
    FileDiffView window(
        QUrl::fromLocalFile(dir + QStringLiteral("/L/a.txt")), QUrl::fromLocalFile(dir + QStringLiteral("/R/a.txt")));
    window.show();
    // Any kind other than loading ends the wait, so a failed read counts as finished too.
    if (!QTest::qWaitFor([&window] { return window.model()->content().kind != FileDiffModel::Content::loading; }, 30000))
        out << QStringLiteral("tempo scaduto");
    // Only labels that would be seen and that speak of a failure are reported, in the order
    // findChildren gives them. The expected list in the test depends on that order.
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisibleTo(&window)
            && (label->text().startsWith(QStringLiteral("Impossibile")) || label->text().contains(QStringLiteral("Permesso"))))
            out << label->text();
    return out;
}

// How far a picture is from a plain colour: the sum of every pixel's channel distances.
qint64 distanceFrom(const QImage& image, QColor base)
{
    // Alpha is left out and one pixel adds at most 765. On white, a pixel of (255, 149, 0) adds 0
    // + 106 + 255 = 361. Drawing at partial opacity scales each distance by that opacity, which
    // lets a test measure fading as a ratio of two sums.
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sum += qAbs(c.red() - base.red()) + qAbs(c.green() - base.green()) + qAbs(c.blue() - base.blue());
        }
    return sum;
}

// Texts of the labels that show whenever the window does. isVisibleTo looks only at the widgets
// between label and window, so labels hidden by the view are skipped without depending on the
// window being on screen.
QStringList visibleTexts(QWidget* window)
{
    QStringList out;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window) && !label->text().isEmpty())
            out << label->text();
    return out;
}
} // namespace

// The tests share one temporary folder, so each uses file and folder names of its own, apart from
// a.txt and b.txt, which initTestCase writes for several of them.
class TestCompareViews : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // PATH as it was before initTestCase replaced it, kept for cleanupTestCase.
    QByteArray m_path;

    // Makes the missing parent folders, replaces what the file held and returns its full path. The
    // file is closed on return, so a view can read it straight away.
    QString write(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
        return path;
    }
    // Builds the address only; the file need not exist yet.
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/') + name); }

private slots:
    void initTestCase()
    {
        // Must be read before the next line overwrites the variable.
        m_path = qgetenv("PATH");
        // The bin folder doesn't exist yet, so no diff tool installed on the machine can be found
        // through PATH. externalToolMenus puts its own tool there later.
        qputenv("PATH", QFile::encodeName(m_dir.path() + QStringLiteral("/bin")));
        // Emptied through the returned reference, so that desktop entries of the machine can't add
        // tools either.
        ExternalDiffTool::desktopFolders() = {};
        CompareWiring::install();
        QByteArray a, b;
        // Two single-line changes, at 5 and 30, far enough apart for three rows of context around
        // each to leave unchanged rows between them.
        for (int i = 1; i <= 40; ++i) {
            a += "line " + QByteArray::number(i) + "\n";
            b += (i == 5 || i == 30 ? "other " : "line ") + QByteArray::number(i) + "\n";
        }
        write(QStringLiteral("a.txt"), a);
        write(QStringLiteral("b.txt"), b);
    }
    // Later code in the same process gets the real PATH back.
    void cleanupTestCase() { qputenv("PATH", m_path); }

    // One window per pair; the same pair brings its window forward; the window's title
    // names both files.
    void oneWindowPerPair()
    {
        QWidget* first = WindowRouter::shared().open(
            QStringLiteral("diff"), QVariant::fromValue(DiffPair { url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")) }));
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Confronto: a.txt – b.txt"));
        // The second request builds a new but equal DiffPair, so the window must be found by the
        // pair's value.
        QCOMPARE(WindowRouter::shared().open(QStringLiteral("diff"),
                     QVariant::fromValue(DiffPair { url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")) })),
            first);
        // The order of the two files is part of the pair: b against a is another window, with its
        // sides the other way round.
        QWidget* swapped = WindowRouter::shared().open(
            QStringLiteral("diff"), QVariant::fromValue(DiffPair { url(QStringLiteral("b.txt")), url(QStringLiteral("a.txt")) }));
        QVERIFY(swapped && swapped != first);
        QVERIFY(first->minimumWidth() >= 860 && first->minimumHeight() >= 520);
        // A server's file never reaches the window.
        QVERIFY(!WindowRouter::shared().open(QStringLiteral("diff"),
            QVariant::fromValue(DiffPair { QUrl(QStringLiteral("sftp://h/a")), url(QStringLiteral("a.txt")) })));
        // The windows outlive the calls that opened them, so the test deletes them and no later
        // test finds them still open.
        delete first;
        delete swapped;
    }

    void navigationAndOnlyDifferences()
    {
        FileDiffView view(url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")));
        view.show();
        // The files are read in the background, so the kind has to be awaited before rows or hunks
        // mean anything.
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::text));
        // A changed line takes one row with both versions side by side: 40 lines on each side give
        // 40 rows, not 42.
        QCOMPARE(view.shownRows().size(), 40);
        const auto counts = view.findChildren<QLabel*>();
        bool minusSign = false;
        // The count is written with the minus sign U+2212, not a hyphen. It is zero although two
        // lines differ, because a changed line isn't counted as a removed one.
        for (QLabel* l : counts)
            minusSign = minusSign || l->text().contains(QStringLiteral("−0"));
        QVERIFY(minusSign);
        // -1 means that no hunk is selected, which is how a freshly loaded pair starts.
        QCOMPARE(view.currentHunk(), -1);
        view.step(-1); // from none, either way goes to the first hunk
        QCOMPARE(view.currentHunk(), 0);
        // With two hunks the index goes from 0 to 1, and the further step leaves it at 1 instead
        // of wrapping round to 0.
        view.step(+1);
        view.step(+1); // stops at the last
        QCOMPARE(view.currentHunk(), 1);
        for (QCheckBox* box : view.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Solo differenze"))
                box->setChecked(true);
        // Hiding the unchanged rows rebuilds the list, so the selected hunk is dropped rather than
        // left pointing at a row that has moved.
        QCOMPARE(view.currentHunk(), -1);
        // 40 rows, changes at 5 and 30 with 3 rows of context: gap(1), 7 rows, gap, 7 rows, gap.
        QCOMPARE(view.shownRows().size(), 17);
        // Rows 2 to 8 surround the change at 5 and rows 27 to 33 the one at 30. The gaps therefore
        // hide row 1, rows 9 to 26 and rows 34 to 40.
        QCOMPARE(view.shownRows().first().kind, DiffRowKind::gap);
        QCOMPARE(view.shownRows().first().gapCount, 1);
        // A gap of one row has its own singular wording.
        QCOMPARE(view.table()->model()->data(view.table()->model()->index(0, 0)).toString(),
            QStringLiteral("··· 1 riga invariata ···"));
        view.step(+1);
        QCOMPARE(view.currentHunk(), 0);
    }

    void identicalAndBinary()
    {
        write(QStringLiteral("same.txt"), "x\ny\n");
        // The view isn't shown here: loading starts without the window being on screen.
        FileDiffView view(url(QStringLiteral("same.txt")), url(QStringLiteral("same.txt")));
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::text));
        bool identical = false;
        for (QLabel* l : view.findChildren<QLabel*>())
            identical = identical || l->text().contains(QStringLiteral("Il contenuto è identico"));
        QVERIFY(identical);
        // With no hunks to go to, stepping must leave the index at -1.
        view.step(+1);
        QCOMPARE(view.currentHunk(), -1);

        // The length is passed because the data starts with a zero byte, which would otherwise end
        // the string and leave the array empty. Both files have two bytes, so only their contents
        // can tell them apart.
        write(QStringLiteral("bin1"), QByteArray("\0\1", 2));
        write(QStringLiteral("bin2"), QByteArray("\0\2", 2));
        FileDiffView binary(url(QStringLiteral("bin1")), url(QStringLiteral("bin2")));
        QTRY_COMPARE(int(binary.model()->content().kind), int(FileDiffModel::Content::binary));
        QStringList texts;
        for (QLabel* l : binary.findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("I due file sono diversi.")));
        QVERIFY(texts.contains(
            QStringLiteral("File non di testo: 2 byte contro 2 byte. Per vedere le differenze usa uno strumento esterno.")));
    }

    // No tool: the menus say so. A tool that cannot start: the window says so.
    void externalToolMenus()
    {
        FileDiffView view(url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")));
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::text));
        QMenu* menu = view.findChild<QToolButton*>(QStringLiteral("externalTools"))->menu();
        // Emitted by hand to have the menu filled without popping it up, which would need a user
        // to close it.
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Nessuno strumento trovato"));
        // Built without a parent, so the scoped pointer is what deletes the menu.
        QScopedPointer<QMenu> compare(
            CompareMenu::build(url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")), {}, nullptr));
        QCOMPARE(compare->title(), QStringLiteral("Confronta"));
        QCOMPARE(compare->actions().size(), 1);

        // A "meld" whose interpreter is missing is found but cannot start.
        QDir().mkpath(m_dir.path() + QStringLiteral("/bin"));
        // The file is executable, so a search of PATH finds it, but the system refuses to run it
        // because the interpreter named on its first line doesn't exist.
        const QString meld = write(QStringLiteral("bin/meld"), "#!/nonexistent/interpreter\n");
        QFile::setPermissions(meld, QFile::ReadOwner | QFile::ExeOwner);
        // The menu is filled anew each time it is about to show, so the tool just added appears
        // without rebuilding the view.
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Meld"));
        menu->actions().first()->trigger();
        // The failure is expected by the time trigger() returns: there is no waiting here.
        QVERIFY(view.notice()->isVisibleTo(&view));
        QVERIFY(view.notice()->text().startsWith(QStringLiteral("Impossibile aprire Meld: ")));
        QString reported;
        // This menu belongs to no view that could show a notice, so the error goes to the callback
        // given to build.
        QScopedPointer<QMenu> withTool(CompareMenu::build(
            url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")), [&reported](const QString& e) { reported = e; },
            nullptr));
        // The tool comes second, after the one action that was there without any tool.
        QCOMPARE(withTool->actions().size(), 2);
        withTool->actions().at(1)->trigger();
        QVERIFY(reported.startsWith(QStringLiteral("Impossibile aprire Meld: ")));
        QCOMPARE(MenuCommands::hooks().diffTools().size(), 1);
        // Removed so that the tests after this one again find no tool on PATH.
        QFile::remove(meld);
    }

    // Past the cost limit of the shortest script the window says its pairing is
    // approximate; when "Ignora gli spazi" makes the files alike, the notice goes.
    void approximateDiffIsTold()
    {
        // The fixed seed gives the same two files on each run, so the test can't pass or fail by
        // chance.
        QRandomGenerator rng(7);
        QByteArray a, b;
        // Drawing 40000 lines from 50 values makes the lines repeat a great deal, and about 20000
        // of them differ by their trailing blanks. Many edits among many equal lines are what
        // takes the shortest script past its limit.
        for (int i = 0; i < 40000; ++i) {
            const QByteArray line = "line " + QByteArray::number(rng.bounded(50));
            a += line + '\n';
            // Half the lines end in blanks: without them, both files are the same.
            b += line + (rng.bounded(2) ? "  " : "") + '\n';
        }
        write(QStringLiteral("far-a.txt"), a);
        write(QStringLiteral("far-b.txt"), b);
        FileDiffView view(url(QStringLiteral("far-a.txt")), url(QStringLiteral("far-b.txt")));
        view.show();
        // Comparing files of this size can outlast the default wait of five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(int(view.model()->content().kind), int(FileDiffModel::Content::text), 60000);
        QVERIFY(view.model()->content().result.approximate);
        QVERIFY(view.notice()->isVisibleTo(&view));
        QCOMPARE(view.notice()->text(),
            QStringLiteral(
                "I file sono molto diversi: le righe sono appaiate in modo approssimato, non con il minimo di modifiche."));
        for (QCheckBox* box : view.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Ignora gli spazi"))
                box->setChecked(true);
        // Waits for the flag, not for the kind: the kind may still be text from the previous
        // result, and the checks below would then read that one.
        QTRY_VERIFY_WITH_TIMEOUT(!view.model()->content().result.approximate, 60000);
        QCOMPARE(view.model()->content().result.changed, 0);
        QVERIFY(!view.notice()->isVisibleTo(&view));
    }

    // An image pair: both file labels, the verdict and the two panels with their pixel
    // sizes; no counts, no options, no external tool menu.
    void imagePair()
    {
        // The two images differ in colour and in size, so each panel has a pixel size of its own
        // to look for.
        QImage red(4, 3, QImage::Format_RGB32);
        red.fill(Qt::red);
        QImage blue(6, 2, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        QVERIFY(red.save(m_dir.path() + QStringLiteral("/rosso.png")));
        // Saving the same image twice in the same format gives two files with equal bytes under
        // different names, for the identical case below.
        QVERIFY(red.save(m_dir.path() + QStringLiteral("/rosso-copia.png")));
        QVERIFY(blue.save(m_dir.path() + QStringLiteral("/blu.png")));
        FileDiffView view(url(QStringLiteral("rosso.png")), url(QStringLiteral("blu.png")));
        view.show();
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::image));
        // Hidden labels are left out, so a text widget that is merely hidden for images doesn't
        // count as shown.
        const QStringList texts = visibleTexts(&view);
        for (const char* text :
            { "Sinistra", "Destra", "rosso.png", "blu.png", "Le due immagini sono diverse.", "4 × 3 pixel", "6 × 2 pixel" })
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        // The minus sign would betray a count of removed lines, and "identico" the verdict worded
        // for text files.
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QStringLiteral("−")) && !text.contains(QStringLiteral("identico")), qPrintable(text));
        for (QCheckBox* box : view.findChildren<QCheckBox*>())
            QVERIFY(!box->isVisibleTo(&view));
        QVERIFY(!view.findChild<QToolButton*>(QStringLiteral("externalTools"))->isVisibleTo(&view));
        QVERIFY(!view.findChild<QToolButton*>(QStringLiteral("openWithTool"))->isVisibleTo(&view));
        QVERIFY(!view.findChild<QToolButton*>(QStringLiteral("nextDifference"))->isVisibleTo(&view));
        QVERIFY(!view.notice()->isVisibleTo(&view));

        FileDiffView same(url(QStringLiteral("rosso.png")), url(QStringLiteral("rosso-copia.png")));
        same.show();
        QTRY_COMPARE(int(same.model()->content().kind), int(FileDiffModel::Content::image));
        QVERIFY(visibleTexts(&same).contains(QStringLiteral("Le due immagini sono identiche (stessi byte).")));
    }

    // Files the user may not read are never "identical", in the sheet with content
    // comparison on, nor copied (the copy would fail after the readable side had been
    // replaced): each is an error with its reason. The compare window says why in
    // Italian. Run as an unprivileged user: root reads everything.
    void unreadableFilesAsUnprivilegedUser()
    {
        // A folder of its own, because its permissions are opened to other users below, which the
        // shared folder doesn't need.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/brivel-unreadable-XXXXXX"));
        // One modification time for all six files. With equal sizes too, each pair looks the same
        // until its contents are read.
        const QDateTime when(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
        for (const char* side : { "L", "R" }) {
            for (const char* name : { "a.txt", "b.txt", "same.txt" }) {
                const QString path = dir.path() + QLatin1Char('/') + QLatin1String(side) + QLatin1Char('/') + QLatin1String(name);
                TestEnvironment::writeFile(path, "stesso testo\n");
                QFile file(path);
                // Setting a file's time needs it open, and ReadWrite opens it without emptying
                // what was just written.
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
            }
        }
        // The child run as another user isn't the owner, so others need to list the folders and
        // pass through them. The owner keeps write access, which removing the folder at the end
        // requires.
        const auto folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        for (const QString& p : { QString(), QStringLiteral("/L"), QStringLiteral("/R") })
            QVERIFY(QFile::setPermissions(dir.path() + p, folder));
        for (const QString& p : { QStringLiteral("/L/same.txt"), QStringLiteral("/R/same.txt") })
            QVERIFY(QFile::setPermissions(dir.path() + p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // a.txt unreadable on the right only, b.txt on both sides.
        for (const QString& p : { QStringLiteral("/R/a.txt"), QStringLiteral("/L/b.txt"), QStringLiteral("/R/b.txt") })
            QVERIFY(QFile::setPermissions(dir.path() + p, QFileDevice::Permissions()));
        // With no permission bits at all the owner is refused as well, so the same files serve
        // when the test already runs as an ordinary user.
        QStringList report;
        // Root ignores the permission bits, so there the report has to come from a second process
        // that has given up its privileges. runChild answers the option passed to it.
        if (TestEnvironment::isRoot()) {
            QProcess child;
            // PATH holds only this test's tools here.
            child.start(QStringLiteral("/usr/bin/setpriv"),
                TestEnvironment::asUnprivileged(
                    QCoreApplication::applicationFilePath(), { QStringLiteral("--child-unreadable"), dir.path() }));
            // A child that couldn't start fails here, before its exit code and output are looked
            // at.
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitCode(), 0);
            // Each report entry is one line of output, so splitting gives back the list that the
            // direct call returns.
            report = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        } else {
            report = unreadableReport(dir.path());
        }
        // same.txt has no row, since its contents were read and found equal. The two unreadable
        // pairs add nothing to either count. The last two entries come from the compare window.
        QCOMPARE(report,
            QStringList({ QStringLiteral("senza contenuto: Le cartelle sono identiche."),
                QStringLiteral("a.txt: ") + PlainText::toolTip(QStringLiteral("Impossibile leggere il file: Permesso negato.")),
                QStringLiteral("b.txt: ") + PlainText::toolTip(QStringLiteral("Impossibile leggere il file: Permesso negato.")),
                QStringLiteral("0 da copiare, 0 da togliere"), QStringLiteral("Impossibile confrontare"),
                QStringLiteral("Impossibile leggere il file: Permesso negato.") }));
    }

    // The rows of the sheet: a name that is a folder on one side and a file on the other
    // (no checkbox, the orange warning), a folder with changes inside (semibold, no
    // checkbox, no action), and a row left out (drawn faded, whole).
    void syncSheetRows()
    {
        const QString L = m_dir.path() + QStringLiteral("/rowsL");
        const QString R = m_dir.path() + QStringLiteral("/rowsR");
        // "tipo" is a folder on the left and a file on the right, "sotto" is on both sides with a
        // new file inside on the left, and "tieni.txt" is on the left alone.
        QDir().mkpath(L + QStringLiteral("/tipo"));
        write(QStringLiteral("rowsR/tipo"), "file");
        write(QStringLiteral("rowsL/sotto/nuovo.txt"), "n");
        QDir().mkpath(R + QStringLiteral("/sotto"));
        write(QStringLiteral("rowsL/tieni.txt"), "t");
        FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(R));
        // Large enough for the rows to be on screen, since their pixels are grabbed further down.
        sheet.resize(900, 600);
        sheet.show();
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        QAbstractItemModel* rows = sheet.list()->model();
        // Rows are looked up by name so that the test doesn't depend on how the model sorts them.
        // The result is -1 when no row has the name.
        auto rowOf = [rows](const QString& name) {
            for (int r = 0; r < rows->rowCount(); ++r)
                if (rows->data(rows->index(r, 1)).toString() == name)
                    return r;
            return -1;
        };
        const int mismatch = rowOf(QStringLiteral("tipo"));
        const int folder = rowOf(QStringLiteral("sotto"));
        const int inside = rowOf(QStringLiteral("nuovo.txt"));
        const int kept = rowOf(QStringLiteral("tieni.txt"));
        // A row of -1 gives an invalid index, on which several of the negated checks below could
        // pass without testing anything.
        QVERIFY(mismatch >= 0 && folder >= 0 && inside >= 0 && kept >= 0);

        QVERIFY(!(rows->flags(rows->index(mismatch, 0)) & Qt::ItemIsUserCheckable));
        // An invalid check state, unlike Qt::Unchecked, makes the list draw no box at all.
        QVERIFY(!rows->data(rows->index(mismatch, 0), Qt::CheckStateRole).isValid());
        // The folder's side has no size: the entry is not a folder.
        QVERIFY(rows->data(rows->index(mismatch, 2)).toString().startsWith(QStringLiteral("—\n")));
        // The right side is the file "tipo", whose content is the four letters of "file".
        QVERIFY(rows->data(rows->index(mismatch, 4)).toString().startsWith(QStringLiteral("4 byte")));
        QVERIFY(!rows->data(rows->index(mismatch, 3), Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(rows->data(rows->index(mismatch, 3), Qt::ToolTipRole).toString(),
            QStringLiteral("Da una parte è un file, dall'altra una cartella: va risolto a mano"));
        QCOMPARE(rows->data(rows->index(mismatch, 3), Qt::ForegroundRole).value<QColor>(), QColor(255, 149, 0));

        QCOMPARE(rows->data(rows->index(folder, 1), Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
        QCOMPARE(rows->data(rows->index(inside, 1), Qt::FontRole).value<QFont>().weight(), QFont::Normal);
        QVERIFY(!(rows->flags(rows->index(folder, 0)) & Qt::ItemIsUserCheckable));
        QVERIFY(rows->data(rows->index(folder, 3)).toString().isEmpty());
        QVERIFY(rows->data(rows->index(folder, 3), Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(rows->data(rows->index(folder, 3), Qt::ToolTipRole).toString().isEmpty());
        // An entry with an action starts out ticked, that is, included in the sync.
        QCOMPARE(rows->data(rows->index(inside, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // A row without an action has no tint: its cells show the list's own background.
        const QColor base = sheet.list()->palette().color(QPalette::Base);
        // Grabs a cell from the viewport as it is really painted, background and symbols included,
        // which the model's roles alone couldn't show.
        auto cell = [&sheet, rows](int row, int column) {
            const QRect rect = sheet.list()->visualRect(rows->index(row, column));
            return sheet.list()->viewport()->grab(rect).toImage();
        };
        const QImage folderName = cell(folder, 1);
        // Three pixels from the right edge at mid height, clear of the name drawn at the left.
        QCOMPARE(folderName.pixelColor(folderName.width() - 3, folderName.height() / 2), base);

        // Left out, the row is drawn at 45% opacity, its tint and symbols too.
        QCOMPARE(sheet.summary()->text(), QStringLiteral("2 da copiare, 0 da togliere"));
        const qint64 shown = distanceFrom(cell(kept, 3), base);
        QVERIFY(shown > 0);
        QVERIFY(rows->setData(rows->index(kept, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
        const qint64 faded = distanceFrom(cell(kept, 3), base);
        // The margin around 45% leaves room for rounding. If the ticked cell sums to 10000, the
        // faded one must lie between 3500 and 5500.
        QVERIFY2(faded > shown * 0.35 && faded < shown * 0.55, qPrintable(QStringLiteral("%1 of %2").arg(faded).arg(shown)));
        // Another row keeps its tint, so the fading belongs to the unticked row and not to the
        // whole list.
        QCOMPARE(distanceFrom(cell(inside, 3), base) > 0, true);
    }

    void syncSheet()
    {
        QVERIFY(ContentView::hasSheet(ContentView::Sheet::sync));
        const QString L = m_dir.path() + QStringLiteral("/L");
        const QString R = m_dir.path() + QStringLiteral("/R");
        write(QStringLiteral("L/same.txt"), "s");
        QDir().mkpath(R);
        QFile::copy(L + QStringLiteral("/same.txt"), R + QStringLiteral("/same.txt"));
        QFile(R + QStringLiteral("/same.txt"))
            .setFileTime(QFileInfo(L + QStringLiteral("/same.txt")).lastModified(), QFileDevice::FileModificationTime);
        {
            FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(R));
            sheet.show();
            // Checked right after construction, while the comparison is still running: there is no
            // plan to run yet.
            QVERIFY(!sheet.syncButton()->isEnabled());
            QTRY_VERIFY(!sheet.model()->isAnalyzing());
            QVERIFY(sheet.placeholder()->isVisibleTo(&sheet));
            QCOMPARE(sheet.placeholder()->text(), QStringLiteral("Le cartelle sono identiche."));
            QCOMPARE(sheet.summary()->text(), QStringLiteral("0 da copiare, 0 da togliere"));
            QVERIFY(!sheet.note()->isVisibleTo(&sheet));
            QVERIFY(!sheet.syncButton()->isEnabled());
        }
        // The same folder, also through a link: said in the list, not in the footer.
        QVERIFY(QFile::link(L, m_dir.path() + QStringLiteral("/link-to-L")));
        // The link has another path but leads to the same folder, so comparing the two paths as
        // text wouldn't be enough.
        for (const QString& other : { L, m_dir.path() + QStringLiteral("/link-to-L") }) {
            FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(other));
            sheet.show();
            QTRY_COMPARE(sheet.placeholder()->text(), QStringLiteral("Le due cartelle sono la stessa."));
            QVERIFY(sheet.placeholder()->isVisibleTo(&sheet));
            QVERIFY(!sheet.note()->isVisibleTo(&sheet));
            QCOMPARE(sheet.summary()->text(), QStringLiteral("0 da copiare, 0 da togliere"));
            QVERIFY(!sheet.syncButton()->isEnabled());
        }
        // One new file on each side: the default mode copies the left one and leaves the right one
        // alone, while a mirror removes the latter.
        write(QStringLiteral("L/new.txt"), "n");
        write(QStringLiteral("R/extra.txt"), "e");
        FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(R));
        sheet.show();
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        QAbstractItemModel* rows = sheet.list()->model();
        // same.txt is on both sides and needs no action, so it has no row.
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rows->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nome"));
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
        QCOMPARE(sheet.note()->text(), QStringLiteral("I file sostituiti vanno nel Cestino."));
        QVERIFY(sheet.syncButton()->isEnabled());
        // The mode changes actions at once, without a new comparison.
        sheet.model()->setMode(SyncMode::mirrorRight);
        QVERIFY(!sheet.model()->isAnalyzing());
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 1 da togliere"));
        // Row 0 is extra.txt, which the mirror removes because the left side lacks it.
        QCOMPARE(rows->data(rows->index(0, 3), Qt::ToolTipRole).toString(), QStringLiteral("Toglie a destra (nel Cestino)"));
        // Leaving an entry out clears its box and takes it out of the counts.
        QVERIFY(rows->setData(rows->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(rows->data(rows->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Only the removal that was unticked leaves the counts; the copy of new.txt stays.
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
    }

    // A server folder can't be synchronised: the sync is not offered beside one, and a
    // sheet opened on one names the side that is on a server and shows where it is.
    void syncRefusalNamesTheServerSide_data()
    {
        QTest::addColumn<bool>("leftOnServer");
        QTest::addColumn<bool>("rightOnServer");
        QTest::addColumn<QString>("why");
        const QString tail = QStringLiteral(" su un server: si possono sincronizzare solo cartelle di questo computer.");
        QTest::newRow("left") << true << false << QStringLiteral("La cartella di sinistra è") + tail;
        QTest::newRow("right") << false << true << QStringLiteral("La cartella di destra è") + tail;
        QTest::newRow("both") << true << true << QStringLiteral("Le due cartelle sono") + tail;
        // Without a server side there is nothing to refuse, and the empty text stands for that
        // case.
        QTest::newRow("neither") << false << false << QString();
    }
    void syncRefusalNamesTheServerSide()
    {
        QFETCH(bool, leftOnServer);
        QFETCH(bool, rightOnServer);
        QFETCH(QString, why);
        const QUrl server(QStringLiteral("sftp://anna@127.0.0.1:1/home/anna"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/refusedL"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/refusedR"));
        const QUrl left = leftOnServer ? server : QUrl::fromLocalFile(m_dir.path() + QStringLiteral("/refusedL"));
        const QUrl right = rightOnServer ? server : QUrl::fromLocalFile(m_dir.path() + QStringLiteral("/refusedR"));
        // No refusal and an empty reason compare equal here, so a single column covers the
        // accepted case too.
        QCOMPARE(CompareWiring::syncRefusal(left, right).value_or(QString()), why);

        ContentView content;
        TabState* tab = content.workspace()->currentTab();
        tab->toggleDual();
        tab->pane(0)->navigate(left);
        tab->pane(1)->navigate(right);
        // The command must be offered exactly when there is no reason to refuse, so the two
        // functions can't disagree.
        QCOMPARE(CompareWiring::canSync(tab), why.isEmpty());
        tab->toggleDual();
        QVERIFY(!CompareWiring::canSync(tab)); // one pane: nothing to sync with
        // The rest is about the message of a refused sheet, which two local folders don't get.
        if (why.isEmpty())
            return;
        // Built directly, past canSync, since the sheet has to explain itself however it was
        // opened.
        FolderSyncView sheet(left, right);
        sheet.show();
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        QCOMPARE(sheet.placeholder()->text(), why);
        QVERIFY(!sheet.syncButton()->isEnabled());
        // Each side shows where it is: a server folder as its location, never blank.
        QCOMPARE(sheet.leftFolder()->text(), leftOnServer ? server.toString() : left.toLocalFile());
        QCOMPARE(sheet.rightFolder()->text(), rightOnServer ? server.toString() : right.toLocalFile());
    }

    // With the right pane active, the sheet still calls the left pane "Sinistra": the
    // default mode writes into the folder shown on the right, and a mirror removes there.
    void syncSheetNamesTheSidesAsSeen()
    {
        const QString L = m_dir.path() + QStringLiteral("/seenL");
        const QString R = m_dir.path() + QStringLiteral("/seenR");
        write(QStringLiteral("seenL/da sinistra.txt"), "s");
        write(QStringLiteral("seenR/in più.txt"), "d");
        ContentView content;
        content.resize(1000, 700);
        content.show();
        WorkspaceModel* w = content.workspace();
        TabState* tab = w->currentTab();
        tab->toggleDual();
        tab->pane(0)->navigate(QUrl::fromLocalFile(L));
        tab->pane(1)->navigate(QUrl::fromLocalFile(R));
        // Makes the right pane active, the case in which a sheet that put the active pane first
        // would swap its sides.
        tab->setActivePane(1);
        // Asks for the sheet as the window does and waits for it and for its comparison. It
        // returns null on a timeout, or when the sheet is of another type, because QVERIFY can't
        // be used in a function that returns a value. Callers must check the result.
        auto openSheet = [&]() -> FolderSyncView* {
            w->requestSync();
            if (!QTest::qWaitFor([&content] { return content.currentSheet() != nullptr; }, 5000))
                return nullptr;
            auto* sheet = qobject_cast<FolderSyncView*>(content.currentSheet());
            if (sheet && !QTest::qWaitFor([sheet] { return !sheet->model()->isAnalyzing(); }, 20000))
                return nullptr;
            return sheet;
        };
        FolderSyncView* sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->leftFolder()->text(), L);
        QCOMPARE(sheet->rightFolder()->text(), R);
        QCOMPARE(sheet->model()->mode(), SyncMode::updateRight);
        QCOMPARE(sheet->summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
        sheet->syncButton()->click();
        QTRY_VERIFY(!content.currentSheet()); // closed once the copies are queued
        // The sheet closes when the copies are queued, not when they are done, so the disk is
        // checked only once the queue is idle.
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(QFile::exists(R + QStringLiteral("/da sinistra.txt")));
        QVERIFY(!QFile::exists(L + QStringLiteral("/in più.txt")));

        // The first sheet is gone, so its pointer is replaced, and the new sheet compares the
        // folders as the sync left them: the copied file is now equal on both sides and one
        // removal remains.
        sheet = openSheet();
        QVERIFY(sheet);
        sheet->model()->setMode(SyncMode::mirrorRight);
        QCOMPARE(sheet->summary()->text(), QStringLiteral("0 da copiare, 1 da togliere"));
        sheet->syncButton()->click();
        QTRY_VERIFY(!content.currentSheet());
        // No wait for the queue here: the removal is expected to be done by the time the sheet has
        // closed.
        QVERIFY(!QFile::exists(R + QStringLiteral("/in più.txt")));
        QVERIFY(QFile::exists(L + QStringLiteral("/da sinistra.txt")));
        QVERIFY(QFile::exists(R + QStringLiteral("/da sinistra.txt")));
    }

    // A comparison that has something to say (here a pair it could not read) does not
    // keep the sheet open after a sync: the sheet closes, and its plan ran once.
    // A removal that failed keeps the sheet open and says, in red, which item and why.
    void syncSheetNamesAFailedRemoval()
    {
        const QString L = m_dir.path() + QStringLiteral("/failL");
        const QString R = m_dir.path() + QStringLiteral("/failR");
        // The left folder is empty, so the mirror's whole plan is to remove via.txt.
        QDir().mkpath(L);
        write(QStringLiteral("failR/via.txt"), "v");
        FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(R));
        sheet.show();
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        sheet.model()->setMode(SyncMode::mirrorRight);
        QCOMPARE(sheet.summary()->text(), QStringLiteral("0 da copiare, 1 da togliere"));
        QVERIFY(QFile::remove(R + QStringLiteral("/via.txt"))); // gone before the sync comes to it
        // Set up before the click, so that a close during the click itself would be caught as
        // well.
        QSignalSpy closed(&sheet, &QDialog::finished);
        sheet.syncButton()->click();
        QTRY_VERIFY(sheet.model()->syncProblems().has_value());
        // The sync is followed by a new comparison. Waiting for it shows that the message survives
        // the refresh, which would otherwise find two equal, empty folders.
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        QCOMPARE(sheet.placeholder()->text(),
            QStringLiteral("1 elemento non è stato tolto:\n«via.txt»: %1").arg(FileOps::errorText(ENOENT)));
        QCOMPARE(sheet.placeholder()->foregroundRole(), QPalette::WindowText);
        // In red, deep enough to read on the sheet.
        const QColor red = sheet.placeholder()->palette().color(QPalette::WindowText);
        // Red lies at both ends of the hue circle, hence the two ranges. A grey has hue -1 and
        // would pass the first one, so the saturation is checked too.
        QVERIFY2((red.hsvHue() <= 10 || red.hsvHue() >= 350) && red.hsvSaturation() > 150, qPrintable(red.name()));
        QVERIFY(AppearanceManager::contrast(red, sheet.palette().color(QPalette::Window)) >= 4.5);
        QVERIFY(closed.isEmpty());
    }

    void syncSheetClosesAfterASyncWithAMessage()
    {
        const QString L = m_dir.path() + QStringLiteral("/noteL");
        const QString R = m_dir.path() + QStringLiteral("/noteR");
        write(QStringLiteral("noteL/nuovo.txt"), "n");
        QDir().mkpath(R);
        // A named pipe on both sides is a pair that can't be compared by content: it isn't a
        // regular file, and opening one to read would wait for a writer.
        for (const QString& side : { L, R })
            QVERIFY(::mkfifo(QFile::encodeName(side + QStringLiteral("/coda")).constData(), 0600) == 0);
        FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(R));
        sheet.show();
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        // The pipes are reported as unreadable only once contents are compared, so the option has
        // to be on for the note to appear.
        sheet.model()->setCompareContent(true);
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        QCOMPARE(sheet.note()->text(), QStringLiteral("1 file non si può leggere: resta com'è."));
        QAbstractItemModel* rows = sheet.list()->model();
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rows->data(rows->index(0, 1)).toString(), QStringLiteral("coda"));
        QCOMPARE(rows->data(rows->index(0, 3), Qt::ToolTipRole).toString(),
            PlainText::toolTip(QStringLiteral("Impossibile leggere il file: non è un file normale.")));
        QVERIFY(!(rows->flags(rows->index(0, 0)) & Qt::ItemIsUserCheckable));
        // The unreadable pair isn't counted, so nuovo.txt is the one action, as in the job title
        // below.
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
        const QString title = QStringLiteral("Sincronizza «noteL» ↔ «noteR» (1 azione)");
        // The queue is shared with the other tests and may still list their jobs, so only those
        // with this sync's exact title are counted.
        auto queued = [&title] {
            int n = 0;
            for (const auto& job : TransferQueue::shared().jobs())
                n += job->title() == title ? 1 : 0;
            return n;
        };
        QSignalSpy closed(&sheet, &QDialog::finished);
        sheet.syncButton()->click();
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!sheet.syncButton()->isEnabled()); // the plan has run
        // A click on a disabled button does nothing, so execute() is then called directly to show
        // that the model itself refuses to run the plan again.
        sheet.syncButton()->click();
        sheet.model()->execute();
        QCOMPARE(queued(), 1);
        // Wait for the copy before looking for its file.
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(QFile::exists(R + QStringLiteral("/nuovo.txt")));
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    // The argument count is checked first because argv[1] and argv[2] may not exist. An empty
    // result means that this isn't a helper call.
    if (!(argc >= 3 && qstrcmp(argv[1], "--child-unreadable") == 0))
        return std::nullopt;
    // The report builds widgets, which need an application object first.
    QApplication app(argc, argv);
    // The temporary stream writes out its buffer when it is destroyed at the end of this
    // statement, so the parent gets the whole report before the process ends.
    QTextStream(stdout) << unreadableReport(QString::fromLocal8Bit(argv[2])).join(QLatin1Char('\n')) << '\n';
    return 0;
}
} // namespace

// runChild is handed over with the test class, so one program serves both as the test and as the
// helper that the test starts.
BRIVEL_TEST_PROGRAM_MAIN_CHILD(TestCompareViews, runChild)
#include "tst_compareviews.moc"
