/*
 * Drives the help window as a reader would, through the menu, the search field, the topic list and
 * the keyboard, and then reads back the widgets and the page's document. A HelpView keeps the
 * chosen page apart from the shown one, since a search may show another page for a while. Key
 * names in the pages come from the shared ShortcutStore, so a change there must reach an open
 * window. The store outlives the single tests and is therefore reset before each of them. The last
 * test checks the small markup language on its own.
 */
#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/workspace/ShortcutStore.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextTone.h"
#include "views/help/HelpMarkup.h"
#include "views/help/HelpView.h"
#include "views/help/HelpWiring.h"
#include "views/help/TopicView.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QtTest/QtTest>

// The widgets are found by object name ("topics", "search", "noResults", "noPage"), so renaming
// one in the view breaks these tests at run time, not when they are compiled.
class TestHelpView : public QObject
{
    Q_OBJECT

    static QStringList visibleRows(const HelpView& view)
    {
        auto* list = view.findChild<QListWidget*>(QStringLiteral("topics"));
        QStringList out;
        // A search hides rows and leaves them in the list, so hidden ones have to be skipped here.
        // What is collected is the topic's ID from Qt::UserRole, not its title.
        for (int row = 0; row < list->count(); ++row) {
            if (!list->item(row)->isHidden())
                out.append(list->item(row)->data(Qt::UserRole).toString());
        }
        return out;
    }

    // Reads the row selected in the list, which can differ from both shownID() and selectedID();
    // empty when no row is selected.
    static QString highlighted(const HelpView& view)
    {
        auto* list = view.findChild<QListWidget*>(QStringLiteral("topics"));
        const QList<QListWidgetItem*> selected = list->selectedItems();
        return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    }

    // The text of the page shown.
    static QString pageText(const HelpView& view)
    {
        // There is no TopicView while a search finds nothing, hence the check before the document
        // is read.
        auto* page = view.findChild<TopicView*>();
        return page ? page->document()->toPlainText() : QString();
    }

    // Whether the page shows `text`, in bold.
    static bool showsBold(const HelpView& view, const QString& text)
    {
        auto* page = view.findChild<TopicView*>();
        // find() ignores case by default and stops at the first match, leaving the cursor at its
        // end. charFormat() then gives the format of the last matched character, so one bold
        // letter there is enough.
        const QTextCursor found = page ? page->document()->find(text) : QTextCursor();
        return !found.isNull() && found.charFormat().fontWeight() >= QFont::Bold;
    }

    // Collects the second column of the page's top-level tables, row after row. An index into the
    // result therefore counts across tables, not within one.
    static QStringList tableKeys(const HelpView& view)
    {
        QStringList keys;
        auto* page = view.findChild<TopicView*>();
        if (!page)
            return keys;
        for (QTextFrame* frame : page->document()->rootFrame()->childFrames()) {
            // Frames that are not tables give null here and are passed over.
            if (auto* table = qobject_cast<QTextTable*>(frame)) {
                for (int row = 0; row < table->rows(); ++row)
                    keys.append(table->cellAt(row, 1).firstCursorPosition().block().text());
            }
        }
        return keys;
    }

private slots:
    // Runs before each test. Some of them clear or change shortcuts in the shared store, and the
    // next test would otherwise start with those keys.
    void init() { ShortcutStore::shared().resetAll(); }

    // "Guida di Brivel" waits for the window, then opens it once, at its size, over "start".
    void openFromMenu()
    {
        QMenuBar bar;
        MenuCommands::shared().populateMenuBar(&bar);
        QAction* guide = nullptr;
        for (QAction* menu : bar.actions()) {
            // Each entry of the bar is expected to have a submenu; menu() is used without a check.
            for (QAction* a : menu->menu()->actions()) {
                if (a->text() == QLatin1String("Guida di Brivel"))
                    guide = a;
            }
        }
        QVERIFY(guide);
        // Has to be checked before install(), which enables the action for the rest of the run, as
        // nothing in these tests undoes it.
        QVERIFY(!guide->isEnabled());
        HelpWiring::install();
        QVERIFY(guide->isEnabled());
        guide->trigger();
        QWidget* window = nullptr;
        // topLevelWidgets() also lists hidden windows, so visibility is part of the test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && qobject_cast<HelpView*>(w))
                window = w;
        }
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Guida di Brivel"));
        QCOMPARE(window->size(), QSize(900, 600));
        auto* view = qobject_cast<HelpView*>(window);
        QCOMPARE(view->shownID(), QStringLiteral("start"));
        QCOMPARE(highlighted(*view), QStringLiteral("start"));
        QCOMPARE(view->findChild<QLineEdit*>(QStringLiteral("search"))->placeholderText(), QStringLiteral("Cerca nella guida"));
        // Opened again: the same window.
        guide->trigger();
        int windows = 0;
        // Adds 1 for each visible HelpView, since && binds tighter than the conditional operator.
        // A second window opened by the second trigger would make it 2.
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += w->isVisible() && qobject_cast<HelpView*>(w) ? 1 : 0;
        QCOMPARE(windows, 1);
        // This window was opened through the menu and does not live on the test's stack, so it is
        // removed by hand.
        delete window;
    }

    // A page open while the look changes is written again in it: its summary takes the
    // new palette's secondary colour, and the reader stays where they were.
    void pageFollowsThePalette()
    {
        HelpView view;
        view.resize(900, 400);
        view.show();
        view.select(QStringLiteral("tabs"));
        auto* page = view.findChild<TopicView*>();
        QVERIFY(page);
        // Block 0 is the title and block 1 the summary. The lambda goes through the document at
        // each call, so it also sees the text after it has been rewritten.
        const auto summaryColour
            = [page] { return page->document()->findBlockByNumber(1).begin().fragment().charFormat().foreground().color(); };
        QCOMPARE(summaryColour(), TextTones::secondaryText(page->palette()));
        // Half way down, because a jump to either end would then change the value.
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum() / 2);
        const int at = page->verticalScrollBar()->value();
        QPalette dark;
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Text, QColor(232, 232, 232));
        page->setPalette(dark);
        // The expected colour is worked out anew from the palette just set, so a page that kept
        // its old text colours would fail.
        QCOMPARE(summaryColour(), TextTones::secondaryText(page->palette()));
        QVERIFY(pageText(view).contains(QStringLiteral("Schede e doppio pannello\n")));
        QCOMPARE(page->verticalScrollBar()->value(), at);
    }

    // A search that hides the chosen page shows the first match without choosing it;
    // clearing the search brings the chosen page back.
    void selectAndSearch()
    {
        HelpView view;
        view.resize(900, 600);
        view.show();
        view.select(QStringLiteral("tabs"));
        QCOMPARE(view.shownID(), QStringLiteral("tabs"));
        QVERIFY(view.findChild<TopicView*>()->isVisible());
        QVERIFY(pageText(view).contains(QStringLiteral("Schede e doppio pannello\n")));

        view.findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("node_modules"));
        // "tabs" is now hidden and "search" is the one match. The page shown follows the match
        // while selectedID() keeps "tabs", which is what lets the cleared search return to it.
        QCOMPARE(visibleRows(view), QStringList { "search" });
        QCOMPARE(view.shownID(), QStringLiteral("search"));
        QCOMPARE(view.selectedID(), QStringLiteral("tabs"));
        // The match is merely shown, not chosen, so no row may look selected.
        QCOMPARE(highlighted(view), QString());
        QVERIFY(!view.findChild<QLabel*>(QStringLiteral("noResults"))->isVisible());

        view.setQuery(QString());
        // The full number of topics; it has to be changed when one is added or removed.
        QCOMPARE(visibleRows(view).size(), 18);
        QCOMPARE(view.shownID(), QStringLiteral("tabs"));
        QCOMPARE(highlighted(view), QStringLiteral("tabs"));

        // Nothing found: the placeholder names the query over the list, the detail is empty.
        view.setQuery(QStringLiteral("zqxw"));
        QVERIFY(visibleRows(view).isEmpty());
        auto* none = view.findChild<QLabel*>(QStringLiteral("noResults"));
        QVERIFY(none->isVisible());
        QVERIFY(none->text().contains(QStringLiteral("«zqxw»")));
        QVERIFY(!view.shownID());
        // The old page is removed, not just hidden, so findChild() must come back empty.
        QVERIFY(!view.findChild<TopicView*>());
        // The detail says so too, rather than stay blank.
        auto* noPage = view.findChild<QLabel*>(QStringLiteral("noPage"));
        QVERIFY(noPage && noPage->isVisible());
        QCOMPARE(noPage->text(), QStringLiteral("Nessun risultato"));

        // A click on a row chooses its page.
        view.setQuery(QStringLiteral("git"));
        auto* list = view.findChild<QListWidget*>(QStringLiteral("topics"));
        const QStringList rows = visibleRows(view);
        QVERIFY(rows.contains(QStringLiteral("selection")) && rows.contains(QStringLiteral("git")));
        // Compares the whole title, so other rows that merely match the search are not taken.
        // value(0) gives null for an empty list, where first() would not be allowed.
        QListWidgetItem* git = list->findItems(QStringLiteral("Git"), Qt::MatchExactly).value(0);
        QVERIFY(git);
        // visualItemRect() is in viewport coordinates, so the click must go to the viewport and
        // not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(git).center());
        QCOMPARE(view.selectedID(), QStringLiteral("git"));
        QCOMPARE(view.shownID(), QStringLiteral("git"));
        QVERIFY(view.findChild<TopicView*>()->isVisible());
    }

    // Escape empties the search first, then closes the window.
    void escapeClearsThenCloses()
    {
        HelpView view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* search = view.findChild<QLineEdit*>(QStringLiteral("search"));
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("zqxw"));
        QTest::keyClick(search, Qt::Key_Escape);
        // The first Escape is used up by the search text; the window stays open and the notice
        // about missing results goes away.
        QVERIFY(search->text().isEmpty());
        QVERIFY(view.isVisible());
        QVERIFY(!view.findChild<QLabel*>(QStringLiteral("noPage"))->isVisible());
        QTest::keyClick(search, Qt::Key_Escape);
        QVERIFY(!view.isVisible());
        // Closing has only hidden the window, which lives on the stack, so the same object can be
        // shown again. The search is still empty, so one Escape from the list is enough this time.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* topics = view.findChild<QListWidget*>(QStringLiteral("topics"));
        topics->setFocus();
        QTest::keyClick(topics, Qt::Key_Escape);
        QVERIFY(!view.isVisible());
    }

    // Another page starts at the top.
    void newPageAtTop()
    {
        HelpView view;
        view.resize(900, 480);
        view.show();
        view.select(QStringLiteral("remote"));
        auto* bar = view.findChild<TopicView*>()->verticalScrollBar();
        // The scroll range is known after the text has been laid out, so it is waited for before
        // the bar is moved to its end.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        view.select(QStringLiteral("settings"));
        // The TopicView is looked up again after a change of page instead of reusing the old bar,
        // which may belong to a page that is gone.
        QCOMPARE(view.findChild<TopicView*>()->verticalScrollBar()->value(), 0);
        // New keys leave the page where it was.
        QScrollBar* settings = view.findChild<TopicView*>()->verticalScrollBar();
        QTRY_VERIFY(settings->maximum() > 0);
        settings->setValue(settings->maximum() / 2);
        const int position = settings->value();
        // Passing no key removes the shortcut. set() gives a result that tests false when the
        // change was accepted, so the negation means success.
        QVERIFY(!ShortcutStore::shared().set(std::nullopt, ShortcutAction::newTab));
        QTRY_COMPARE(view.findChild<TopicView*>()->verticalScrollBar()->value(), position);
    }

    // The open window follows the shortcut store: the page's texts and the table.
    void followsShortcuts()
    {
        ShortcutStore& store = ShortcutStore::shared();
        HelpView view;
        view.show();
        view.select(QStringLiteral("settings"));
        QStringList keys = tableKeys(view);
        QCOMPARE(keys.size(), 21);
        QCOMPARE(keys.first(), QStringLiteral("Ctrl+T"));
        // Row 9, counted from 0, belongs to "invert selection": clearing that action just below
        // turns this very cell into a dash.
        QCOMPARE(keys.at(9), QStringLiteral("Ctrl+Maiusc+I"));

        QVERIFY(!store.set(std::nullopt, ShortcutAction::invertSelection));
        keys = tableKeys(view);
        QCOMPARE(keys.at(9), QStringLiteral("—"));

        view.select(QStringLiteral("start"));
        QVERIFY(pageText(view).contains(QStringLiteral("(Ctrl+Maiusc+O)")));
        QVERIFY(showsBold(view, QStringLiteral("Ctrl+Maiusc+O")));
        // The modifiers are stored under neutral names and written for the reader: Command becomes
        // "Ctrl", Option becomes "Alt", and the "k" is shown as a capital.
        QVERIFY(!store.set(KeyCombo { QStringLiteral("k"), KeyCombo::Command | KeyCombo::Option }, ShortcutAction::quickOpen));
        QVERIFY(pageText(view).contains(QStringLiteral("(Ctrl+Alt+K)")));
        QVERIFY(showsBold(view, QStringLiteral("Ctrl+Alt+K")));
        QVERIFY(!pageText(view).contains(QStringLiteral("Ctrl+Maiusc+O")));

        view.select(QStringLiteral("selection"));
        QVERIFY(pageText(view).contains(QStringLiteral("Inverti selezione (nessuna scorciatoia)")));
        // A real key is set in bold, but the words that stand in for a missing one are plain text.
        QVERIFY(!showsBold(view, QStringLiteral("nessuna scorciatoia")));
        // The dual pane's backslash shows as it is typed.
        view.select(QStringLiteral("tabs"));
        QVERIFY(pageText(view).contains(QStringLiteral("Doppio pannello Ctrl+\\:")));
        // The search reads the current keys too.
        view.setQuery(QStringLiteral("ctrl+alt+k"));
        // The query is in lower case and the page says "Ctrl+Alt+K", so the search ignores case.
        // It must also use the key set above, not the default.
        QVERIFY(visibleRows(view).contains(QStringLiteral("start")));
    }

    void markup_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("html");
        // The single star inside the code marks is ordinary text; bold needs two.
        QTest::newRow("bold and code") << QStringLiteral("**Apri** con `*.pdf`")
                                       << QStringLiteral("<b>Apri</b> con <code>*.pdf</code>");
        // After C++ has read the literals, the line holds two backslashes in the first bold part
        // and a backslash with a star in the second. A backslash makes the next character literal,
        // which gives "Ctrl+\" and "Ctrl+*" and leaves the closing stars intact.
        QTest::newRow("escaped key") << QStringLiteral("(**Ctrl+\\\\**) e **Ctrl+\\***")
                                     << QStringLiteral("(<b>Ctrl+\\</b>) e <b>Ctrl+*</b>");
        QTest::newRow("unpaired marks stay") << QStringLiteral("a ** b ` c") << QStringLiteral("a ** b ` c");
        // Text from the line is escaped, while the tags made from the marks are not: the outer <b>
        // is real and the inner one is shown as typed.
        QTest::newRow("markup escaped") << QStringLiteral("<img src=x> & **<b>**")
                                        << QStringLiteral("&lt;img src=x&gt; &amp; <b>&lt;b&gt;</b>");
    }

    void markup()
    {
        QFETCH(QString, line);
        QFETCH(QString, html);
        // The comparison is exact, so toHtml() returns the bare fragment, with no paragraph tag
        // around it.
        QCOMPARE(HelpMarkup::toHtml(line), html);
    }
};

BRIVEL_TEST_PROGRAM_MAIN(TestHelpView)
#include "tst_helpview.moc"
