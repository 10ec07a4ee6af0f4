/*
 * Checks the built-in help as data: the pages that HelpContent builds from the current shortcuts,
 * the search over them and the splitting of a body into blocks. The page tests begin with
 * freshStore(), so they see the default keys until they change one. Keys are written into the text
 * when topics() is called, so a change shows only in pages fetched afterwards. The search and
 * block tests run once for each row of their data functions.
 */
#include "TestEnvironment.h"

#include "core/help/HelpBlock.h"
#include "core/help/HelpContent.h"
#include "core/workspace/ShortcutStore.h"
#include "platform/UserDefaults.h"

#include <QSet>
#include <QtTest/QtTest>

// Lets a list of blocks travel as a test column; addColumn() in blocks_data() and QFETCH in
// blocks() need the type to be known to Qt's meta types.
Q_DECLARE_METATYPE(QList<HelpBlock>)

class TestHelpContent : public QObject
{
    Q_OBJECT
    std::unique_ptr<UserDefaults> m_defaults;
    // Built on *m_defaults, so it is declared after it: members are destroyed in reverse order and
    // the store goes first.
    std::unique_ptr<ShortcutStore> m_store;

    // Gives a store with nothing saved in it, backed by a defaults file in a new folder. The
    // reference is valid only until the next call, which destroys the store.
    ShortcutStore& freshStore()
    {
        // The old store has to go before its defaults are replaced, or it would be left for a
        // moment with a dangling reference.
        m_store.reset();
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        m_store = std::make_unique<ShortcutStore>(*m_defaults);
        return *m_store;
    }

    // An unknown id gives an empty topic, on which a contains() check fails as it should. A check
    // that something is absent would pass, so it needs a positive check on the same page beside
    // it.
    static HelpTopic page(const QList<HelpTopic>& topics, const QString& id)
    {
        for (const HelpTopic& t : topics) {
            if (t.id == id)
                return t;
        }
        return {};
    }

    static QStringList ids(const QList<HelpTopic>& topics)
    {
        QStringList out;
        for (const HelpTopic& t : topics)
            out.append(t.id);
        return out;
    }

private slots:
    // Eighteen pages in their fixed order, each body one paragraph or one bullet item a
    // line, every placeholder filled, and no key or name that only a Mac has.
    void pages()
    {
        const QList<HelpTopic> topics = HelpContent::topics(freshStore());
        QCOMPARE(topics.size(), 18);
        QCOMPARE(ids(topics),
            QStringList({ "start", "navigation", "tabs", "selection", "transfer", "search", "tags", "info", "rename", "archives",
                "sync", "diff", "workspaces", "git", "network", "remote", "settings", "trouble" }));
        for (const HelpTopic& t : topics) {
            QVERIFY2(!t.title.isEmpty() && !t.summary.isEmpty() && !t.symbol.isEmpty(), qPrintable(t.id));
            // The settings page must have an extra part, and no other page may have one.
            QCOMPARE(t.extra.has_value(), t.id == QLatin1String("settings"));
            // A "%" followed by a digit is a QString::arg() placeholder that was never filled; a
            // percent sign on its own is allowed.
            QVERIFY2(!t.body.contains(QRegularExpression(QStringLiteral("%\\d"))), qPrintable(t.id));
            const QString all = t.title + t.summary + t.body;
            for (const char* mac : { "⌘", "⌥", "⌃", "Finder", "Spotlight", "Keychain", "Quick Look", "Terminal.app" })
                QVERIFY2(!all.contains(QString::fromUtf8(mac)), qPrintable(t.id + QLatin1Char(' ') + QString::fromUtf8(mac)));
            // "Mac" only as a kind of SMB server.
            QVERIFY2(all.count(QStringLiteral("Mac")) == all.count(QStringLiteral("NAS, Mac)")), qPrintable(t.id));
            for (const QString& line : t.body.split(QLatin1Char('\n'))) {
                // A leading blank would also break a list: HelpBlock::parse() takes " - y" as
                // plain text, not as a bullet.
                QVERIFY2(line.isEmpty() || !line.at(0).isSpace(), qPrintable(t.id + QLatin1String(": ") + line));
                // An odd number of marks means a bold run that is opened but not closed.
                // "**Ctrl+PagGiù** / **Ctrl+PagSu**" has four.
                QVERIFY2(line.count(QStringLiteral("**")) % 2 == 0, qPrintable(t.id + QLatin1String(": ") + line));
            }
        }
    }

    // Every changeable key is the user's current one, in bold; a removed one is said so.
    void currentKeys()
    {
        ShortcutStore& store = freshStore();
        QVERIFY(page(HelpContent::topics(store), QStringLiteral("start")).body.contains(QStringLiteral("(**Ctrl+Maiusc+O**)")));
        const QString tabs = page(HelpContent::topics(store), QStringLiteral("tabs")).body;
        QVERIFY(tabs.contains(QStringLiteral("**Ctrl+PagGiù** / **Ctrl+PagSu**")));
        // The dual pane's backslash is kept literal inside the bold marks.
        QVERIFY(tabs.contains(QStringLiteral("**Ctrl+\\\\**")));
        QVERIFY(
            page(HelpContent::topics(store), QStringLiteral("navigation")).body.contains(QStringLiteral("(**Alt+Sinistra**)")));

        // A result that tests false means the key was accepted. Command is shown as Ctrl, Option
        // as Alt and the letter as a capital, so this one reads Ctrl+Alt+K.
        QVERIFY(!store.set(KeyCombo { QStringLiteral("k"), KeyCombo::Command | KeyCombo::Option }, ShortcutAction::quickOpen));
        QVERIFY(page(HelpContent::topics(store), QStringLiteral("start")).body.contains(QStringLiteral("(**Ctrl+Alt+K**)")));

        // Setting no key removes the shortcut, which is different from going back to the default
        // as resetAll() does below.
        QVERIFY(!store.set(std::nullopt, ShortcutAction::invertSelection));
        const QString selection = page(HelpContent::topics(store), QStringLiteral("selection")).body;
        QVERIFY(selection.contains(QStringLiteral("**Inverti selezione** (nessuna scorciatoia)")));
        // The text for a missing key brings its own parentheses. Put inside those that surround a
        // key, it would give "((nessuna scorciatoia))".
        QVERIFY(!selection.contains(QStringLiteral("((")));
        QVERIFY(!HelpContent::keyText(ShortcutAction::invertSelection, store));
        // Another key on the same page is untouched by the removal.
        QVERIFY(selection.contains(QStringLiteral("**Selezione rapida** (**Ctrl+=**)")));

        store.resetAll();
        QVERIFY(
            page(HelpContent::topics(store), QStringLiteral("selection")).body.contains(QStringLiteral("(**Ctrl+Maiusc+I**)")));
    }

    void matching_data()
    {
        // `must` and `mustNot` hold page ids, and `count` is the exact number of hits where the
        // row can fix it.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("must");
        QTest::addColumn<QStringList>("mustNot");
        QTest::addColumn<int>("count"); // -1: any

        QTest::newRow("empty") << QString() << QStringList { "start", "trouble" } << QStringList() << 18;
        // Nothing is left after trimming, so this counts as the empty query and finds all 18
        // pages.
        QTest::newRow("blanks and tabs") << QStringLiteral(" \t  \t") << QStringList() << QStringList() << 18;
        QTest::newRow("no-break spaces trimmed")
            << QStringLiteral("\u00a0Git\u2003") << QStringList { "git" } << QStringList() << -1;
        // Accents and case are ignored on both sides: this row and the next find the same page.
        QTest::newRow("accent left out") << QStringLiteral("attivita") << QStringList { "transfer" } << QStringList() << -1;
        QTest::newRow("capitals and accent") << QStringLiteral("ATTIVITÀ") << QStringList { "transfer" } << QStringList() << -1;
        QTest::newRow("substring, not word")
            << QStringLiteral("git") << QStringList { "git", "selection" } << QStringList() << -1;
        // Both words must occur in a page, but not side by side. The double space must not add an
        // empty word, and a single page has both.
        QTest::newRow("every word, anywhere")
            << QStringLiteral("Cestino  remoto") << QStringList { "remote" } << QStringList() << 1;
        // Tabs are trimmed at the ends, but only a space separates words. This is therefore one
        // word with a tab inside, which no page contains.
        QTest::newRow("tab does not split") << QStringLiteral("Cestino\tremoto") << QStringList() << QStringList() << 0;
        QTest::newRow("line end is not trimmed") << QStringLiteral("git\n") << QStringList() << QStringList() << 0;
        QTest::newRow("markup searched") << QStringLiteral("**Doppio") << QStringList { "tabs" } << QStringList() << -1;
        // The search sees the key already filled in, so a page can be found by the user's current
        // shortcut.
        QTest::newRow("current key searched")
            << QStringLiteral("ctrl+maiusc+o") << QStringList { "start" } << QStringList() << -1;
        QTest::newRow("only one page") << QStringLiteral("node_modules") << QStringList { "search" } << QStringList() << 1;
        QTest::newRow("nothing") << QStringLiteral("zqxw") << QStringList() << QStringList() << 0;
        // "git" alone finds pages, but the second word is in none of them, so the result is empty
        // rather than partial.
        QTest::newRow("one word missing") << QStringLiteral("git zqxw") << QStringList() << QStringList { "git" } << 0;
    }

    void matching()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, must);
        QFETCH(QStringList, mustNot);
        QFETCH(int, count);
        const QList<HelpTopic> all = HelpContent::topics(freshStore());
        const QStringList found = ids(HelpContent::matching(all, query));
        for (const QString& id : must)
            QVERIFY2(found.contains(id), qPrintable(id));
        for (const QString& id : mustNot)
            QVERIFY2(!found.contains(id), qPrintable(id));
        if (count >= 0)
            QCOMPARE(found.size(), count);
        // The order of the pages is kept.
        QStringList ordered = found;
        // Sorts the hits by their position in the full list. If that changes nothing, the search
        // kept the page order; the ids are unique, so the order is unambiguous.
        std::sort(ordered.begin(), ordered.end(),
            [&all](const QString& a, const QString& b) { return ids(all).indexOf(a) < ids(all).indexOf(b); });
        QCOMPARE(found, ordered);
    }

    void blocks_data()
    {
        using K = HelpBlock::Kind;
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<HelpBlock>>("blocks");
        // Neighbouring bullets join into one block until another kind of line comes: a and b form
        // the first list, and c after the paragraph starts a new one.
        QTest::newRow("paragraph between lists")
            << QStringLiteral("- a\n- b\n\nmid\n\n- c")
            << QList<HelpBlock> { { K::bullets, {}, { "a", "b" } }, { K::text, "mid", {} }, { K::bullets, {}, { "c" } } };
        // Blank lines separate but leave no empty block, whether at the start, in the middle or at
        // the end.
        QTest::newRow("blank lines vanish") << QStringLiteral("\n\none\n\n\n\ntwo\n")
                                            << QList<HelpBlock> { { K::text, "one", {} }, { K::text, "two", {} } };
        // A bullet needs "- " at the very start of the line: "-x" lacks the blank and " - y" is
        // indented. Each text line becomes its own block, with its leading blank kept.
        QTest::newRow("not bullets") << QStringLiteral("-x\n - y")
                                     << QList<HelpBlock> { { K::text, "-x", {} }, { K::text, " - y", {} } };
        // A bullet without text stays as an empty item instead of being dropped or read as a
        // paragraph.
        QTest::newRow("empty item") << QStringLiteral("- ") << QList<HelpBlock> { { K::bullets, {}, { "" } } };
    }

    void blocks()
    {
        QFETCH(QString, body);
        QFETCH(QList<HelpBlock>, blocks);
        // One comparison covers the number of blocks, their order and their content.
        QCOMPARE(HelpBlock::parse(body), blocks);
    }
};

BRIVEL_TEST_GUI_MAIN(TestHelpContent)
#include "tst_helpcontent.moc"
