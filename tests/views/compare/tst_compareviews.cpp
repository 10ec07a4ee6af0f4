#include "TestEnvironment.h"

#include "core/compare/DiffPair.h"
#include "core/compare/ExternalDiffTool.h"
#include "core/compare/FolderSyncModel.h"
#include "views/compare/CompareMenu.h"
#include "views/compare/CompareViews.h"
#include "views/compare/FileDiffView.h"
#include "views/compare/FolderSyncView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"
#include <QProgressBar>
#include <QPushButton>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QtTest>

class TestCompareViews : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QByteArray m_path;

    QString write(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
        return path;
    }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/') + name); }

private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.path() + QStringLiteral("/bin")));
        ExternalDiffTool::desktopFolders() = {};
        CompareViews::install();
        QByteArray a, b;
        for (int i = 1; i <= 40; ++i) {
            a += "line " + QByteArray::number(i) + "\n";
            b += (i == 5 || i == 30 ? "other " : "line ") + QByteArray::number(i) + "\n";
        }
        write(QStringLiteral("a.txt"), a);
        write(QStringLiteral("b.txt"), b);
    }
    void cleanupTestCase() { qputenv("PATH", m_path); }

    // One window per pair; the same pair brings its window forward; the window's title
    // names both files.
    void oneWindowPerPair()
    {
        QWidget* first = WindowRouter::shared().open(
            QStringLiteral("diff"), QVariant::fromValue(DiffPair { url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")) }));
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Confronto: a.txt – b.txt"));
        QCOMPARE(WindowRouter::shared().open(QStringLiteral("diff"),
                     QVariant::fromValue(DiffPair { url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")) })),
            first);
        QWidget* swapped = WindowRouter::shared().open(
            QStringLiteral("diff"), QVariant::fromValue(DiffPair { url(QStringLiteral("b.txt")), url(QStringLiteral("a.txt")) }));
        QVERIFY(swapped && swapped != first);
        QVERIFY(first->minimumWidth() >= 860 && first->minimumHeight() >= 520);
        // A server's file never reaches the window.
        QVERIFY(!WindowRouter::shared().open(QStringLiteral("diff"),
            QVariant::fromValue(DiffPair { QUrl(QStringLiteral("sftp://h/a")), url(QStringLiteral("a.txt")) })));
        delete first;
        delete swapped;
    }

    void navigationAndOnlyDifferences()
    {
        FileDiffView view(url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")));
        view.show();
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::text));
        QCOMPARE(view.shownRows().size(), 40);
        const auto counts = view.findChildren<QLabel*>();
        bool minusSign = false;
        for (QLabel* l : counts)
            minusSign = minusSign || l->text().contains(QStringLiteral("−0"));
        QVERIFY(minusSign);
        QCOMPARE(view.currentHunk(), -1);
        view.step(-1); // from none, either way goes to the first hunk
        QCOMPARE(view.currentHunk(), 0);
        view.step(+1);
        view.step(+1); // stops at the last
        QCOMPARE(view.currentHunk(), 1);
        for (QCheckBox* box : view.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Solo differenze"))
                box->setChecked(true);
        QCOMPARE(view.currentHunk(), -1);
        // 40 rows, changes at 5 and 30 with 3 rows of context: gap(1), 7 rows, gap, 7 rows, gap.
        QCOMPARE(view.shownRows().size(), 17);
        QCOMPARE(view.shownRows().first().kind, DiffRowKind::gap);
        QCOMPARE(view.shownRows().first().gapCount, 1);
        QCOMPARE(view.table()->model()->data(view.table()->model()->index(0, 0)).toString(),
            QStringLiteral("··· 1 righe invariate ···"));
        view.step(+1);
        QCOMPARE(view.currentHunk(), 0);
    }

    void identicalAndBinary()
    {
        write(QStringLiteral("same.txt"), "x\ny\n");
        FileDiffView view(url(QStringLiteral("same.txt")), url(QStringLiteral("same.txt")));
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::text));
        bool identical = false;
        for (QLabel* l : view.findChildren<QLabel*>())
            identical = identical || l->text().contains(QStringLiteral("Il contenuto è identico"));
        QVERIFY(identical);
        view.step(+1);
        QCOMPARE(view.currentHunk(), -1);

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
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Nessuno strumento trovato"));
        QScopedPointer<QMenu> compare(
            CompareMenu::build(url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")), {}, nullptr));
        QCOMPARE(compare->title(), QStringLiteral("Confronta"));
        QCOMPARE(compare->actions().size(), 1);

        // A "meld" whose interpreter is missing is found but cannot start.
        QDir().mkpath(m_dir.path() + QStringLiteral("/bin"));
        const QString meld = write(QStringLiteral("bin/meld"), "#!/nonexistent/interpreter\n");
        QFile::setPermissions(meld, QFile::ReadOwner | QFile::ExeOwner);
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Meld"));
        menu->actions().first()->trigger();
        QVERIFY(view.notice()->isVisibleTo(&view));
        QVERIFY(view.notice()->text().startsWith(QStringLiteral("Impossibile aprire Meld: ")));
        QString reported;
        QScopedPointer<QMenu> withTool(CompareMenu::build(
            url(QStringLiteral("a.txt")), url(QStringLiteral("b.txt")), [&reported](const QString& e) { reported = e; },
            nullptr));
        QCOMPARE(withTool->actions().size(), 2);
        withTool->actions().at(1)->trigger();
        QVERIFY(reported.startsWith(QStringLiteral("Impossibile aprire Meld: ")));
        QCOMPARE(MenuCommands::hooks().diffTools().size(), 1);
        QFile::remove(meld);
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
            QVERIFY(!sheet.syncButton()->isEnabled());
            QTRY_VERIFY(!sheet.model()->isAnalyzing());
            QVERIFY(sheet.placeholder()->isVisibleTo(&sheet));
            QCOMPARE(sheet.placeholder()->text(), QStringLiteral("Le cartelle sono identiche."));
            QCOMPARE(sheet.summary()->text(), QStringLiteral("0 da copiare, 0 da togliere"));
            QVERIFY(!sheet.note()->isVisibleTo(&sheet));
            QVERIFY(!sheet.syncButton()->isEnabled());
        }
        {
            FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(L));
            QTRY_COMPARE(sheet.placeholder()->text(), QStringLiteral("Le due cartelle sono la stessa."));
        }
        write(QStringLiteral("L/new.txt"), "n");
        write(QStringLiteral("R/extra.txt"), "e");
        FolderSyncView sheet(QUrl::fromLocalFile(L), QUrl::fromLocalFile(R));
        sheet.show();
        QTRY_VERIFY(!sheet.model()->isAnalyzing());
        QAbstractItemModel* rows = sheet.list()->model();
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rows->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nome"));
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
        QCOMPARE(sheet.note()->text(), QStringLiteral("I file sostituiti vanno nel Cestino."));
        QVERIFY(sheet.syncButton()->isEnabled());
        // The mode changes actions at once, without a new comparison.
        sheet.model()->setMode(SyncMode::mirrorRight);
        QVERIFY(!sheet.model()->isAnalyzing());
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 1 da togliere"));
        QCOMPARE(rows->data(rows->index(0, 3), Qt::ToolTipRole).toString(), QStringLiteral("Toglie a destra (nel Cestino)"));
        // Leaving an entry out clears its box and takes it out of the counts.
        QVERIFY(rows->setData(rows->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(rows->data(rows->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(sheet.summary()->text(), QStringLiteral("1 da copiare, 0 da togliere"));
    }
};

QTEST_MAIN(TestCompareViews)
#include "tst_compareviews.moc"
