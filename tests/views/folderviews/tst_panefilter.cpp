// The pane's filter as it is typed key by key: each key shows the same items, in the same
// order, as the whole folder filtered afresh would; what the filter hides leaves the
// selection and never comes back; the table keeps its rows and selection when a key
// changes nothing it shows; a new listing under a typed filter is filtered anew.
#include "TestEnvironment.h"
#include "core/base/ByteCountFormatter.h"
#include "core/base/TextFolding.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>

#include <sys/time.h>
#include <utime.h>

namespace
{
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& i : items)
        out << i.name;
    return out;
}

// What a filter shows, worked out from scratch: the names holding the text without the
// blanks and tabs around it, case and accents ignored, in the listing's order.
QStringList matching(const QList<FileItem>& items, const QString& filter)
{
    QString typed = filter;
    while (!typed.isEmpty() && (typed.front() == QLatin1Char(' ') || typed.front() == QLatin1Char('\t')))
        typed.remove(0, 1);
    while (!typed.isEmpty() && (typed.back() == QLatin1Char(' ') || typed.back() == QLatin1Char('\t')))
        typed.chop(1);
    QStringList out;
    for (const FileItem& item : items) {
        if (typed.isEmpty() || TextFolding::folded(item.name).contains(TextFolding::folded(typed)))
            out << item.name;
    }
    return out;
}

QSet<QString> nameSet(const QSet<QUrl>& urls)
{
    QSet<QString> out;
    for (const QUrl& url : urls)
        out.insert(url.fileName());
    return out;
}
} // namespace

class TestPaneFilter : public QObject
{
    Q_OBJECT

    QString m_dir;
    std::unique_ptr<TabState> m_tab;

    FileBrowserModel* pane() const { return m_tab->pane(0); }

    void setTime(const QString& name, qint64 secs)
    {
        const struct utimbuf t {
            static_cast<time_t>(secs), static_cast<time_t>(secs)
        };
        QVERIFY(::utime(QFile::encodeName(m_dir + QLatin1Char('/') + name).constData(), &t) == 0);
    }

    QUrl urlOf(const QString& name) const { return QUrl::fromLocalFile(m_dir + QLatin1Char('/') + name); }

    QSet<QUrl> urlsOf(const QStringList& list) const
    {
        QSet<QUrl> out;
        for (const QString& name : list)
            out.insert(urlOf(name));
        return out;
    }

    // The URLs of the rows the table shows selected.
    static QSet<QUrl> tableSelection(FileListView& view)
    {
        QSet<QUrl> out;
        for (const QModelIndex& row : view.tableView()->selectionModel()->selectedRows())
            out.insert(view.itemModel()->urlAt(row.row()));
        return out;
    }

private slots:
    void initTestCase()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("filter"));
        // Names that fold: accents, case, a ligature, a decomposed accent; sizes and times
        // set, so that every order is fixed.
        const QStringList files { QStringLiteral("Città.txt"), QStringLiteral("citta vecchia.md"), QStringLiteral("CITTADINO"),
            QStringLiteral("ﬁle uno.txt"), QStringLiteral("file 2.txt"), QStringLiteral("Élan"), QStringLiteral("elan 9.csv"),
            QStringLiteral("zeta.png"), QStringLiteral("cafe\u0301 nero"), QStringLiteral("beta 10.txt") };
        qint64 time = 1'600'000'000;
        int size = 10;
        for (const QString& name : files) {
            TestEnvironment::writeFile(m_dir + QLatin1Char('/') + name, QByteArray(size, 'x'));
            setTime(name, time);
            time -= 86'400;
            size += 7;
        }
        QDir(m_dir).mkdir(QStringLiteral("Cartella città"));
        setTime(QStringLiteral("Cartella città"), 1'400'000'000);
        m_tab = std::make_unique<TabState>(QUrl::fromLocalFile(m_dir));
        QVERIFY(QTest::qWaitFor([&] { return pane()->items().size() == files.size() + 1; }));
    }

    void cleanup()
    {
        pane()->setFilter(QString());
        pane()->setSelection({});
        pane()->setViewMode(ViewMode::list);
    }

    // Each key of a sequence shows what the filter shows when worked out afresh, and the
    // table lists it in the order a new table over the pane gives, in two orders.
    void keysShowWhatTheWholeFolderFilteredShows_data()
    {
        QTest::addColumn<QStringList>("keys");
        // clang-format off
        QTest::newRow("typing narrows") << QStringList { "c", "ci", "cit", "citt", "citta", "citta " };
        QTest::newRow("backspace widens") << QStringList { "citta", "citt", "ci", "c", "" };
        QTest::newRow("accents and case") << QStringList { "É", "él", "ELA", "elan 9" };
        QTest::newRow("blanks around") << QStringList { " ", "\t", "  c", "c ", "c\t", "ca" };
        QTest::newRow("a new text, then one holding it") << QStringList { "ta", "eta", "zeta", "x", "e" };
        QTest::newRow("ligature and decomposed accent") << QStringList { "fi", "ﬁ", "file", "café", "cafe" };
        QTest::newRow("marks only") << QStringList { "\u0301", "\u0301a", "a" };
        QTest::newRow("matches everything, then fewer") << QStringList { "", "e", "t", "ta" };
        QTest::newRow("nothing, then something") << QStringList { "qqq", "q", "" , "z" };
        // clang-format on
    }

    void keysShowWhatTheWholeFolderFilteredShows()
    {
        QFETCH(QStringList, keys);
        FileListView byName(nullptr, m_tab.get(), 0);
        FileListView byDate(nullptr, m_tab.get(), 0);
        byDate.itemModel()->sort(FileItemModel::ModifiedColumn, Qt::DescendingOrder);
        for (const QString& key : keys) {
            pane()->setFilter(key);
            const QStringList expected = matching(pane()->items(), key);
            QCOMPARE(names(pane()->visibleItems()), expected);
            for (FileListView* view : { &byName, &byDate }) {
                FileItemModel fresh(pane());
                fresh.sort(view->itemModel()->sortColumn(), view->itemModel()->sortOrder());
                QCOMPARE(names(view->sortedItems()), names(fresh.sortedItems()));
            }
        }
    }

    // What the filter hides leaves the selection and does not come back when the text
    // widens again; a selection of everything stays everything shown while it narrows.
    // The table shows the pane's selection after each key, and the status line its size.
    void selectionFollowsTheKeys_data()
    {
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("expected");
        const int list = int(ViewMode::list);
        // clang-format off
        QTest::newRow("hidden items leave") << false << QStringList { "Città.txt", "zeta.png" } << list
            << QStringList { "c", "cit" } << QStringList { "Città.txt" };
        QTest::newRow("widening brings nothing back") << false << QStringList { "Città.txt", "zeta.png" } << list
            << QStringList { "cit", "ci", "" } << QStringList { "Città.txt" };
        QTest::newRow("nothing shown, nothing selected") << false << QStringList { "zeta.png" } << list
            << QStringList { "qqq", "" } << QStringList {};
        QTest::newRow("all, then narrowing") << true << QStringList {} << list
            << QStringList { "c", "ci", "citta" } << QStringList { "Città.txt", "citta vecchia.md", "CITTADINO", "Cartella città" };
        QTest::newRow("all, narrowing, then widening") << true << QStringList {} << list
            << QStringList { "citta", "cit", "" } << QStringList { "Città.txt", "citta vecchia.md", "CITTADINO", "Cartella città" };
        QTest::newRow("all, then a text everything holds") << true << QStringList {} << list
            << QStringList { " ", "" } << QStringList { "Città.txt", "citta vecchia.md", "CITTADINO", "ﬁle uno.txt",
                "file 2.txt", "Élan", "elan 9.csv", "zeta.png", "cafe\u0301 nero", "beta 10.txt", "Cartella città" };
        QTest::newRow("all, then another text") << true << QStringList {} << list
            << QStringList { "zeta", "beta" } << QStringList {};
        QTest::newRow("all in icons") << true << QStringList {} << int(ViewMode::icons)
            << QStringList { "e", "el", "ela" } << QStringList { "Élan", "elan 9.csv" };
        QTest::newRow("columns keep their picks") << false << QStringList { "zeta.png" } << int(ViewMode::columns)
            << QStringList { "c", "cit" } << QStringList { "zeta.png" };
        // clang-format on
    }

    void selectionFollowsTheKeys()
    {
        QFETCH(bool, selectAll);
        QFETCH(QStringList, selected);
        QFETCH(int, mode);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, expected);
        pane()->setViewMode(ViewMode(mode));
        FileListView view(nullptr, m_tab.get(), 0);
        if (selectAll)
            view.selectAll();
        else
            pane()->setSelection(urlsOf(selected));
        for (const QString& key : keys) {
            pane()->setFilter(key);
            if (ViewMode(mode) != ViewMode::columns)
                QCOMPARE(tableSelection(view), pane()->selection());
        }
        QCOMPARE(nameSet(pane()->selection()), QSet<QString>(expected.begin(), expected.end()));
        if (ViewMode(mode) == ViewMode::columns || expected.isEmpty())
            return;
        // The status line adds up the sizes of what is selected now.
        qint64 bytes = 0;
        for (const FileItem& item : pane()->items())
            if (expected.contains(item.name) && item.size)
                bytes += *item.size;
        QVERIFY2(pane()->statusText().contains(ByteCountFormatter::file(bytes)), qPrintable(pane()->statusText()));
        QVERIFY2(
            pane()->statusText().startsWith(QStringLiteral("%1 di %2 ").arg(expected.size()).arg(pane()->visibleItems().size())),
            qPrintable(pane()->statusText()));
    }

    // A key that changes nothing the table shows (a blank typed after the text, a letter
    // every shown name holds) leaves its rows, their order and the selection as they are.
    void keysThatShowTheSameRowsKeepTheTable()
    {
        FileListView view(nullptr, m_tab.get(), 0);
        pane()->setFilter(QStringLiteral("citta"));
        pane()->setSelection({ urlOf(QStringLiteral("CITTADINO")) });
        QSignalSpy resets(view.itemModel(), &QAbstractItemModel::modelAboutToBeReset);
        const QStringList before = names(view.sortedItems());
        for (const QString& key : { QStringLiteral("citta "), QStringLiteral(" citta "), QStringLiteral("citt") }) {
            pane()->setFilter(key);
            QCOMPARE(names(view.sortedItems()), before);
        }
        QCOMPARE(resets.count(), 0);
        QCOMPARE(tableSelection(view), QSet<QUrl> { urlOf(QStringLiteral("CITTADINO")) });
        // A key that does change them resets the table once and puts the selection back.
        pane()->setFilter(QStringLiteral("cittad"));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(names(view.sortedItems()), QStringList { "CITTADINO" });
        QCOMPARE(tableSelection(view), QSet<QUrl> { urlOf(QStringLiteral("CITTADINO")) });
    }

    // A listing that arrives under a typed filter is filtered anew (its names, not the
    // last listing's matches), and the keys after it narrow from there.
    void aNewListingUnderAFilterIsFilteredAnew()
    {
        FileListView view(nullptr, m_tab.get(), 0);
        pane()->setFilter(QStringLiteral("cit"));
        const QString added = QStringLiteral("citadel.txt");
        TestEnvironment::writeFile(m_dir + QLatin1Char('/') + added, "x");
        QFile::remove(m_dir + QStringLiteral("/CITTADINO"));
        pane()->reload();
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(QTest::qWaitFor([&] { return !pane()->isLoading(); }));
        QCOMPARE(names(pane()->visibleItems()), matching(pane()->items(), QStringLiteral("cit")));
        QVERIFY(names(view.sortedItems()).contains(added));
        QVERIFY(!names(view.sortedItems()).contains(QStringLiteral("CITTADINO")));
        pane()->setFilter(QStringLiteral("cita"));
        QCOMPARE(names(pane()->visibleItems()), QStringList { added });
        QCOMPARE(names(view.sortedItems()), QStringList { added });
        // Put back as it was for the other cases.
        QFile::remove(m_dir + QLatin1Char('/') + added);
        TestEnvironment::writeFile(m_dir + QStringLiteral("/CITTADINO"), QByteArray(24, 'x'));
        setTime(QStringLiteral("CITTADINO"), 1'600'000'000 - 2 * 86'400);
        pane()->reload();
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(QTest::qWaitFor([&] { return !pane()->isLoading(); }));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestPaneFilter)
#include "tst_panefilter.moc"
