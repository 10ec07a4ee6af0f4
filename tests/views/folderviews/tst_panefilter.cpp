// The pane's filter as it is typed key by key: each key shows the same items, in the same
// order, as the whole folder filtered afresh would; what the filter hides leaves the
// selection and never comes back; the table keeps its rows and selection when a key
// changes nothing it shows; a new listing under a typed filter is filtered anew.
#include "TestEnvironment.h"
#include "core/base/ByteCountFormatter.h"
#include "core/base/QueryFolding.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>

#include <functional>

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
        if (typed.isEmpty() || QueryFolding::folded(item.name).contains(QueryFolding::folded(typed)))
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

    // Each case runs twice: filtered at once, as in a small folder, and on a worker, as
    // in a large one (the pane then shows the result when it arrives).
    static void twice(const std::function<void(const QString& variant, bool background)>& rows)
    {
        rows(QString(), false);
        rows(QStringLiteral(" (worker)"), true);
    }

    // Sets the filter, and waits for the worker when it has one.
    void type(const QString& key)
    {
        pane()->setFilter(key);
        QVERIFY(FileBrowserModel::waitForListings());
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
        pane()->setBackgroundFilterFrom(20000);
        pane()->setFilter(QString());
        pane()->setSelection({});
        pane()->setViewMode(ViewMode::list);
    }

    // Each key of a sequence shows what the filter shows when worked out afresh, and the
    // table lists it in the order a new table over the pane gives, in two orders.
    void keysShowWhatTheWholeFolderFilteredShows_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("background");
        twice([](const QString& variant, bool background) {
            auto row = [&](const char* name, const QStringList& keys) {
                QTest::newRow(qPrintable(QString::fromUtf8(name) + variant)) << keys << background;
            };
            // clang-format off
            row("typing narrows", { "c", "ci", "cit", "citt", "citta", "citta " });
            row("backspace widens", { "citta", "citt", "ci", "c", "" });
            row("accents and case", { "É", "él", "ELA", "elan 9" });
            row("blanks around", { " ", "\t", "  c", "c ", "c\t", "ca" });
            row("a new text, then one holding it", { "ta", "eta", "zeta", "x", "e" });
            row("ligature and decomposed accent", { "fi", "ﬁ", "file", "café", "cafe" });
            row("marks only", { "\u0301", "\u0301a", "a" });
            row("matches everything, then fewer", { "", "e", "t", "ta" });
            row("nothing, then something", { "qqq", "q", "", "z" });
            // clang-format on
        });
    }

    void keysShowWhatTheWholeFolderFilteredShows()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, background);
        pane()->setBackgroundFilterFrom(background ? 0 : 20000);
        FileListView byName(nullptr, m_tab.get(), 0);
        FileListView byDate(nullptr, m_tab.get(), 0);
        byDate.itemModel()->sort(FileItemModel::ModifiedColumn, Qt::DescendingOrder);
        for (const QString& key : keys) {
            type(key);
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
        QTest::addColumn<bool>("background");
        twice([](const QString& variant, bool background) {
            auto row = [&](const char* name, bool all, const QStringList& selected, ViewMode mode, const QStringList& keys,
                           const QStringList& expected) {
                QTest::newRow(qPrintable(QString::fromUtf8(name) + variant))
                    << all << selected << int(mode) << keys << expected << background;
            };
            const QStringList citta { "Città.txt", "citta vecchia.md", "CITTADINO", "Cartella città" };
            const ViewMode list = ViewMode::list;
            // clang-format off
            row("hidden items leave", false, { "Città.txt", "zeta.png" }, list, { "c", "cit" }, { "Città.txt" });
            row("widening brings nothing back", false, { "Città.txt", "zeta.png" }, list, { "cit", "ci", "" }, { "Città.txt" });
            row("nothing shown, nothing selected", false, { "zeta.png" }, list, { "qqq", "" }, {});
            row("all, then narrowing", true, {}, list, { "c", "ci", "citta" }, citta);
            row("all, narrowing, then widening", true, {}, list, { "citta", "cit", "" }, citta);
            row("all, then a text everything holds", true, {}, list, { " ", "" }, { "Città.txt", "citta vecchia.md",
                "CITTADINO", "ﬁle uno.txt", "file 2.txt", "Élan", "elan 9.csv", "zeta.png", "cafe\u0301 nero", "beta 10.txt",
                "Cartella città" });
            row("all, then another text", true, {}, list, { "zeta", "beta" }, {});
            row("all in icons", true, {}, ViewMode::icons, { "e", "el", "ela" }, { "Élan", "elan 9.csv" });
            row("columns keep their picks", false, { "zeta.png" }, ViewMode::columns, { "c", "cit" }, { "zeta.png" });
            // clang-format on
        });
    }

    void selectionFollowsTheKeys()
    {
        QFETCH(bool, selectAll);
        QFETCH(QStringList, selected);
        QFETCH(int, mode);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, expected);
        QFETCH(bool, background);
        pane()->setBackgroundFilterFrom(background ? 0 : 20000);
        pane()->setViewMode(ViewMode(mode));
        FileListView view(nullptr, m_tab.get(), 0);
        if (selectAll)
            view.selectAll();
        else
            pane()->setSelection(urlsOf(selected));
        for (const QString& key : keys) {
            type(key);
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

    // Keys typed faster than the worker answers: only the last key's matches are ever
    // shown. The earlier keys' results are out of date before any of them can arrive
    // (each key counts one generation on at once), so whatever order the worker ends
    // them in, none is taken.
    void resultsOfEarlierKeysAreNeverShown()
    {
        pane()->setBackgroundFilterFrom(0);
        FileListView view(nullptr, m_tab.get(), 0);
        QList<QStringList> shown;
        connect(pane(), &FileBrowserModel::filterChanged, &view, [&] { shown.append(names(pane()->visibleItems())); });
        const QStringList all = names(pane()->visibleItems());
        const quint64 before = pane()->filterGeneration();
        for (const QString& key : { QStringLiteral("c"), QStringLiteral("ci"), QStringLiteral("e"), QStringLiteral("zeta") })
            pane()->setFilter(key);
        QCOMPARE(pane()->filterGeneration(), before + 4);
        QVERIFY(FileBrowserModel::waitForListings());
        const QStringList last = matching(pane()->items(), QStringLiteral("zeta"));
        QCOMPARE(names(pane()->visibleItems()), last);
        QCOMPARE(names(view.sortedItems()), last);
        for (const QStringList& state : std::as_const(shown))
            QVERIFY2(state == all || state == last, qPrintable(state.join(QLatin1Char('|'))));
    }

    // A key filtered at once after one handed to the worker (the folder became small)
    // passes its generation: the worker's result, arriving later, is dropped.
    void aResultOvertakenByAKeyFilteredAtOnceIsDropped()
    {
        pane()->setBackgroundFilterFrom(0);
        pane()->setFilter(QStringLiteral("cit"));
        pane()->setBackgroundFilterFrom(20000);
        pane()->setFilter(QStringLiteral("beta"));
        QCOMPARE(names(pane()->visibleItems()), QStringList { "beta 10.txt" });
        QVERIFY(FileBrowserModel::waitForListings());
        QCOMPARE(names(pane()->visibleItems()), QStringList { "beta 10.txt" });
    }

    // A selection made while the worker filters is the one the result is checked against:
    // the worker's view of the old selection is not taken.
    void aSelectionMadeWhileFilteringIsKeptToTheMatches()
    {
        pane()->setBackgroundFilterFrom(0);
        FileListView view(nullptr, m_tab.get(), 0);
        pane()->setSelection(urlsOf({ QStringLiteral("Città.txt"), QStringLiteral("zeta.png") }));
        pane()->setFilter(QStringLiteral("cit"));
        pane()->setSelection(urlsOf({ QStringLiteral("zeta.png"), QStringLiteral("CITTADINO") }));
        QVERIFY(FileBrowserModel::waitForListings());
        QCOMPARE(nameSet(pane()->selection()), QSet<QString> { QStringLiteral("CITTADINO") });
        QCOMPARE(tableSelection(view), pane()->selection());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestPaneFilter)
#include "tst_panefilter.moc"
