/*
 * Tests the activity log's view together with its list model and row delegate, on a log kept in a
 * temporary folder. A test fills the log, builds a view on it and compares what the view reports
 * with what its child widgets show; the children are found by object name, so those names are part
 * of what is tested. Filtering, durations, dates and line cutting are also checked through static
 * functions, without a window. The two tests about row heights and expanding show the view,
 * because they need real geometry.
 */
#include "views/activity/ActivityLogView.h"

#include "core/activity/ActivityLog.h"

#include "../../support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest/QtTest>

#include <memory>

namespace
{
using Outcome = ActivityEntry::Outcome;

ActivityEntry entry(const QString& title, Outcome outcome, std::optional<QString> detail = std::nullopt,
    std::optional<double> duration = std::nullopt)
{
    return ActivityEntry(title, outcome, std::move(detail), duration);
}

// Keeps the order of the entries, so a comparison of titles checks the sorting as well as the
// selection.
QStringList titles(const QList<ActivityEntry>& entries)
{
    QStringList out;
    for (const ActivityEntry& e : entries)
        out.append(e.title);
    return out;
}
} // namespace

// Each view is a local variable of its test, so it is gone before cleanup() destroys the log it
// was built on.
class TestActivityLogView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ActivityLog> m_log;

    // Entries are added oldest first, so the log lists them newest first.
    void fill(const QList<ActivityEntry>& oldestFirst)
    {
        for (const ActivityEntry& e : oldestFirst)
            m_log->add(e);
    }
    // The label reads "shown di total": "2 di 4" means that two of four entries pass the filter.
    static QString countText(ActivityLogView& view) { return view.findChild<QLabel*>("count")->text(); }
    static QPushButton* clearButton(ActivityLogView& view) { return view.findChild<QPushButton*>("clear"); }
    // Gives the title of the placeholder, or an empty string while the list is the page on
    // display. Comparing with an empty string therefore checks that the list is showing.
    static QString placeholder(ActivityLogView& view)
    {
        auto* body = view.findChild<QListView*>("list")->parentWidget();
        auto* stack = qobject_cast<QStackedWidget*>(body);
        // The stack's current page is asked for rather than the list's visibility: in a view that
        // was not shown, as in filtering(), Qt reports no child as visible.
        if (stack && stack->currentWidget() == view.findChild<QListView*>("list"))
            return {};
        return view.findChild<QLabel*>("placeholderTitle")->text();
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so entries from
    // one row do not add to the counts of the next.
    void init() { m_log = std::make_unique<ActivityLog>(TestEnvironment::makeTempDir("log")); }
    void cleanup() { m_log.reset(); }

    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("onlyProblems");
        QTest::addColumn<QStringList>("expected");
        // The reverse of the order in which filtering() adds them, since the log lists the newest
        // first.
        const QStringList all { "Nuova cartella «Città»", "Copia 3 elementi", "Sposta nel Cestino", "Rinomina «a»" };
        QTest::newRow("nothing") << "" << false << all;
        QTest::newRow("only spaces and tabs") << "  \t " << false << all;
        // Problems are the failed and the cancelled entries: the copy failed and the move to the
        // Trash was cancelled.
        QTest::newRow("problems") << "" << true << QStringList { "Copia 3 elementi", "Sposta nel Cestino" };
        // Case and accents are ignored on both sides: "CITTA" finds "Città" here, and the next row
        // has an accent in the query that the title lacks.
        QTest::newRow("accents and case") << "CITTA" << false << QStringList { "Nuova cartella «Città»" };
        QTest::newRow("accent in the query") << "cìttà" << false << QStringList { "Nuova cartella «Città»" };
        QTest::newRow("in the detail only") << "disco pieno" << false << QStringList { "Copia 3 elementi" };
        // The title holds "elementi" and the detail holds "Disco"; neither has the whole query, so
        // a search of each field by itself would find nothing.
        QTest::newRow("across title and detail") << "elementi disco" << false << QStringList { "Copia 3 elementi" };
        QTest::newRow("trimmed around") << "\t cestino  " << false << QStringList { "Sposta nel Cestino" };
        // Only spaces and tabs are trimmed. The line break stays part of the query, and no entry
        // contains "cestino" followed by one.
        QTest::newRow("line break is not trimmed") << "cestino\n" << false << QStringList {};
        // Both conditions must hold: "Rinomina «a»" matches the text, but its outcome is ok.
        QTest::newRow("problems and query") << "rinomina" << true << QStringList {};
        QTest::newRow("no match") << "zzz" << false << QStringList {};
    }

    // Runs each row twice, first through the static filter and then through a view with the same
    // settings, so that the two cannot drift apart. The view's list, count label, model and
    // placeholder must all agree with the expected titles.
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(bool, onlyProblems);
        QFETCH(QStringList, expected);
        fill({ entry("Rinomina «a»", Outcome::ok, "In /home/anna"), entry("Sposta nel Cestino", Outcome::cancelled),
            entry("Copia 3 elementi", Outcome::failed, "Disco pieno."), entry("Nuova cartella «Città»", Outcome::ok) });
        QCOMPARE(titles(ActivityLogView::filter(m_log->entries(), query, onlyProblems)), expected);

        ActivityLogView view(*m_log);
        view.setQuery(query);
        view.setOnlyProblems(onlyProblems);
        QCOMPARE(titles(view.shown()), expected);
        QCOMPARE(countText(view), QStringLiteral("%1 di 4").arg(expected.size()));
        QCOMPARE(view.findChild<QListView*>("list")->model()->rowCount(), expected.size());
        // Clearing depends on the log, not on the filter: the button stays enabled even for "zzz",
        // where no row is shown.
        QVERIFY(clearButton(view)->isEnabled());
        QCOMPARE(placeholder(view), expected.isEmpty() ? QStringLiteral("Nessun risultato") : QString());
    }

    // An empty log has its own placeholder, different from the one for a search without results,
    // and leaves nothing to clear. The new view also starts with no filter.
    void emptyLog()
    {
        ActivityLogView view(*m_log);
        QCOMPARE(countText(view), QStringLiteral("0 di 0"));
        QVERIFY(!clearButton(view)->isEnabled());
        QCOMPARE(placeholder(view), QStringLiteral("Nessuna attività registrata"));
        QCOMPARE(view.findChild<QLineEdit*>("search")->placeholderText(), QStringLiteral("Cerca"));
        QCOMPARE(view.findChild<QCheckBox*>("onlyProblems")->text(), QStringLiteral("Solo errori e annullati"));
        QVERIFY(!view.onlyProblems());
        QVERIFY(view.query().isEmpty());
    }

    // The view is built once and the log changes under it. Each comparison directly follows the
    // change, with no event loop in between, so the view has to update during add() itself.
    void followsTheLog()
    {
        fill({ entry("prima", Outcome::ok) });
        ActivityLogView view(*m_log);
        view.setOnlyProblems(true);
        // The only entry is ok and thus hidden, so the list gives way to the message for no
        // results although the log is not empty.
        QCOMPARE(placeholder(view), QStringLiteral("Nessun risultato"));
        m_log->add(entry("fallita", Outcome::failed, "Permesso negato."));
        QCOMPARE(titles(view.shown()), QStringList { "fallita" });
        QCOMPARE(countText(view), QStringLiteral("1 di 2"));
        m_log->add(entry("riuscita", Outcome::ok)); // filtered out: only the total moves
        QCOMPARE(countText(view), QStringLiteral("1 di 3"));
        view.setOnlyProblems(false);
        QCOMPARE(titles(view.shown()), QStringList({ "riuscita", "fallita", "prima" }));
        // The model's top row must carry the id of the log's first entry, which is the newest one.
        const QModelIndex top = view.model()->index(0, 0);
        QCOMPARE(top.data(ActivityLogListModel::IdRole).toUuid(), m_log->entries().first().id);
    }

    // The click must empty the log and the view at once, while the file follows later. The query
    // "a" hides entry "b", so the test also shows that clearing removes the entries the filter
    // hides.
    void clearEmptiesAtOnceAndSavesLater()
    {
        fill({ entry("a", Outcome::ok), entry("b", Outcome::failed) });
        m_log->saveNow();
        ActivityLogView view(*m_log);
        view.setQuery("a");
        // Created after saveNow(), so a signal sent during that call is not recorded.
        QSignalSpy saved(m_log.get(), &ActivityLog::saved);
        QTest::mouseClick(clearButton(view), Qt::LeftButton);
        QVERIFY(m_log->entries().isEmpty());
        QVERIFY(view.shown().isEmpty());
        QCOMPARE(countText(view), QStringLiteral("0 di 0"));
        QVERIFY(!clearButton(view)->isEnabled());
        // The query is still set, yet the text is the one for an empty log: that case comes before
        // "no results".
        QCOMPARE(placeholder(view), QStringLiteral("Nessuna attività registrata"));
        QCOMPARE(view.query(), QStringLiteral("a")); // the search stays
        // wait() needs a signal that arrives after it starts, so a save made during the click
        // would fail here.
        QVERIFY(saved.wait(5000));
        QFile file(m_log->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[]"));
    }

    // Less than one second gives no text, and 0.999 is not rounded up to "1 s". From one second
    // on, whole seconds are shown without minutes or hours: 12.4 gives "12 s" and 3600 stays "3600
    // s".
    void durations_data()
    {
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<double>() << "";
        QTest::newRow("0.6 s") << std::optional<double>(0.6) << "";
        QTest::newRow("0.999 s") << std::optional<double>(0.999) << "";
        QTest::newRow("1 s") << std::optional<double>(1.0) << "1 s";
        QTest::newRow("12.4 s") << std::optional<double>(12.4) << "12 s";
        QTest::newRow("3600 s") << std::optional<double>(3600.0) << "3600 s";
    }

    void durations()
    {
        QFETCH(std::optional<double>, seconds);
        QFETCH(QString, text);
        QCOMPARE(ActivityLogView::durationText(seconds), text);
        // The same value is read back through the model's role, so that the rows show what the
        // static function returns.
        fill({ entry("x", Outcome::ok, std::nullopt, seconds) });
        ActivityLogListModel model(*m_log);
        QCOMPARE(model.index(0, 0).data(ActivityLogListModel::DurationTextRole).toString(), text);
    }

    // The locale decides the month's name and the clock, so 14:07:09 becomes 2:07:09 PM in
    // English. The day stays before the month in both.
    void dates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("italian") << "it_IT"
                                 << "5 mar, 14:07:09";
        QTest::newRow("english, twelve hours") << "en_US"
                                               << "5 Mar, 2:07:09 PM";
    }

    void dates()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // TZ=UTC for this test: the user's time zone is UTC.
        const QDateTime when(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC);
        QCOMPARE(ActivityLogView::dateText(when, QLocale(locale)), text);
    }

    // Checks how a text is broken into at most the given number of lines for a width in pixels.
    // Two hundred words are far more than three lines of 200 pixels can hold, so both limits cut
    // the text.
    void longTextsAreCut()
    {
        const QFont font = QApplication::font();
        const QString word = QStringLiteral("parola ");
        const QString long_ = word.repeated(200).trimmed();
        const QStringList two = ActivityLogDelegate::lines(long_, font, 200, 2);
        QCOMPARE(two.size(), 2);
        QVERIFY(two.last().endsWith(QChar(0x2026)));
        // The ellipsis counts towards the width: the last line must still fit with it.
        QVERIFY(QFontMetrics(font).horizontalAdvance(two.last()) <= 200);
        const QStringList three = ActivityLogDelegate::lines(long_, font, 200, 3);
        QCOMPARE(three.size(), 3);
        // The limit affects only where the text ends, not how its first line is broken.
        QCOMPARE(three.first(), two.first());
        QCOMPARE(ActivityLogDelegate::lines("breve", font, 200, 2), QStringList { "breve" });
        // A line break in the text starts a new line, so these three short lines meet the limit of
        // two without any wrapping.
        QCOMPARE(ActivityLogDelegate::lines("riga uno\nriga due\nriga tre", font, 400, 2).size(), 2);
        // Markup is text like any other.
        QCOMPARE(ActivityLogDelegate::lines("<b>grassetto</b>", font, 400, 2), QStringList { "<b>grassetto</b>" });
    }

    // Row heights must come from the cut text, not the full one. With a line spacing of 17, the
    // long row has to be higher than 34 and lower than 2 * 17 + 3 * 17 + 12 = 97 pixels.
    void rowHeightFollowsTheCutText()
    {
        fill({ entry(QStringLiteral("titolo ").repeated(300), Outcome::failed, QStringLiteral("dettaglio ").repeated(300), 5),
            entry("breve", Outcome::ok) });
        ActivityLogView view(*m_log);
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* list = view.findChild<QListView*>("list");
        // The short entry was added last, so it is row 0 and the long one is row 1.
        const int shortRow = list->sizeHintForIndex(view.model()->index(0, 0)).height();
        const int longRow = list->sizeHintForIndex(view.model()->index(1, 0)).height();
        const QFontMetrics body(list->font());
        QVERIFY(shortRow >= body.lineSpacing());
        QVERIFY(longRow > 2 * body.lineSpacing());
        // Two title lines and three detail lines at most, however long the texts.
        QVERIFY(longRow < 2 * body.lineSpacing() + 3 * body.lineSpacing() + 12);
        const QImage shot = view.grab().toImage();
        QVERIFY(!shot.isNull());
        TestEnvironment::saveScreenshot(shot, QStringLiteral("views-activity-log.png"));
    }

    // A job that failed on many items names each of them with its reason: a row cut to its
    // few lines says so, and a click (or Return) shows it whole, down to the last item;
    // "Mostra meno" cuts it again. A row with nothing cut has nothing to show.
    void everyLineOfACutRowCanBeRead()
    {
        QStringList failures;
        for (int i = 1; i <= 200; ++i)
            failures << QStringLiteral("«documento %1.txt»: Il nome non è permesso su questo volume.").arg(i);
        // One heading and 200 failures make 201 lines, the least the expanded row must show.
        // Wrapping can only add to them.
        const QString detail = QStringLiteral("200 elementi non sono stati copiati:\n") + failures.join(QLatin1Char('\n'));
        fill({ entry("Copia 200 elementi in «Chiavetta»", Outcome::failed, detail, 3), entry("breve", Outcome::ok) });
        ActivityLogView view(*m_log);
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* list = view.findChild<QListView*>("list");
        // The cast is unchecked: it relies on the list using an ActivityLogDelegate.
        auto* delegate = static_cast<ActivityLogDelegate*>(list->itemDelegate());
        // Both indexes serve to the end of the test, which is sound only because no row is added
        // or removed after this point.
        const QModelIndex failed = view.model()->index(1, 0);
        const QModelIndex shortRow = view.model()->index(0, 0);
        // Asks the delegate for a row's lines, toggle text and height, at the list's font and
        // current width. It is computed again on each call, so the answer follows the row's
        // expanded state.
        auto rowLayout = [&](const QModelIndex& index) {
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.font = list->font();
            return delegate->layout(option, index, list->viewport()->width());
        };
        QCOMPARE(rowLayout(failed).detail.size(), 3);
        QCOMPARE(rowLayout(failed).toggle, QStringLiteral("Mostra tutto"));
        QVERIFY(rowLayout(shortRow).toggle.isEmpty());
        // Kept to check later that collapsing brings back exactly this height.
        const int cutHeight = list->visualRect(failed).height();

        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(failed).center());
        QVERIFY(failed.data(ActivityLogListModel::ExpandedRole).toBool());
        const ActivityLogDelegate::Layout whole = rowLayout(failed);
        QCOMPARE(whole.toggle, QStringLiteral("Mostra meno"));
        QVERIFY(whole.detail.size() >= 201);
        // No line may hold an ellipsis: together with the last document's name below, this shows
        // that nothing was left out.
        QVERIFY(!whole.detail.join(QLatin1Char(' ')).contains(QChar(0x2026)));
        QVERIFY2(whole.detail.last().contains(QStringLiteral("documento 200.txt")), qPrintable(whole.detail.last()));
        QVERIFY(whole.height > 20 * cutHeight);
        // The list may lay its rows out again only when events are processed, so the height is
        // polled until it matches the delegate's.
        QTRY_COMPARE(list->visualRect(failed).height(), whole.height);

        // Return on the current row cuts it again; a row with nothing cut stays as it is.
        list->setCurrentIndex(failed);
        // Keys go to the list itself, which acts on its current row; hence the row is made current
        // first.
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!failed.data(ActivityLogListModel::ExpandedRole).toBool());
        QTRY_COMPARE(list->visualRect(failed).height(), cutHeight);
        // The short row has no toggle, so a click must leave its expanded state off.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(shortRow).center());
        QVERIFY(!shortRow.data(ActivityLogListModel::ExpandedRole).toBool());
    }
};

// The startup check linked into the test programs ends one whose application is created before the
// environment is isolated; starting through this macro meets that condition.
BRIVEL_TEST_WIDGETS_MAIN(TestActivityLogView)

#include "tst_activitylogview.moc"
