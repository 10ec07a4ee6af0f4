/*
 * Drives the rename model through its whole cycle on real files: an edit of the rules or the order
 * starts a preview, the preview's results decide whether the batch may start, and a finished batch
 * is recorded in the history and announced by a signal. The init() function gives every test
 * function and data row a new folder, settings file and history, so nothing carries over. A test
 * has to wait with SETTLED between an edit and reading the results, since until then they belong
 * to the earlier rules. Batches are awaited through applied(), except where a test stops one
 * midway.
 */
#include "ByteNames.h"
#include "TestEnvironment.h"

#include "core/base/AppEvents.h"
#include "core/rename/MultiRename.h"
#include "core/rename/MultiRenameHistory.h"
#include "core/rename/MultiRenameModel.h"
#include "core/rename/RenamePresetStore.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <memory>

// QtTest stores the values of a data column by their meta type; namesThatAreNotText has a column
// of this type.
Q_DECLARE_METATYPE(RenameRule::Target)

// Every preview is made on a worker thread: the results are those of the rules once it
// has landed. The bound is generous for a loaded machine; a preview of a few names takes
// milliseconds.
#define SETTLED(m) QTRY_VERIFY_WITH_TIMEOUT(!(m)->isPreviewing(), 15000)

// The rename sheet's model on real folders, each case with its own settings and history.
class RenameModelTest : public QObject
{
    Q_OBJECT

    QString m_dir;
    // Presets are read from and written to this store. The models are locals of the tests, so they
    // are gone before init() replaces it.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MultiRenameHistory> m_history;

    // The file need not exist: the tests also use this for names they expect after a batch and for
    // a missing source.
    QUrl at(const QString& name) const { return QUrl::fromLocalFile(m_dir + QLatin1Char('/') + name); }

    QList<QUrl> make(const QStringList& names, const QList<qint64>& sizes = {})
    {
        QList<QUrl> urls;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // A file without a size in the list gets one byte. The content is all 'x', so it does
            // not tell which file ended up where; only the names do.
            TestEnvironment::writeFile(m_dir + QLatin1Char('/') + names.at(i), QByteArray(sizes.value(i, 1), 'x'));
            urls << at(names.at(i));
        }
        return urls;
    }

    std::unique_ptr<MultiRenameModel> model(const QList<QUrl>& urls, const std::optional<QString>& preset = std::nullopt)
    {
        return std::make_unique<MultiRenameModel>(urls, preset, *m_defaults, *m_history);
    }

    // In the order of the results, which follows the model's chosen order and not that of the
    // sources.
    static QStringList newNames(const MultiRenameModel& m)
    {
        QStringList out;
        for (const RenameResult& r : m.results())
            out << r.newName;
        return out;
    }

    // Each call makes a new id, so two presets may share a name and still be different presets.
    static RenamePreset preset(const QString& name, RenameRule::Kind kind)
    {
        return RenamePreset { QUuid::createUuid(), name, { RenameRule(kind) } };
    }

    // Starts the batch and waits for its end: every item's URL, or none when it did not
    // start or failed.
    static std::optional<QList<QUrl>> applied(MultiRenameModel& m)
    {
        // Must exist before the batch starts, or the signal could be missed.
        QSignalSpy done(&m, &MultiRenameModel::applied);
        if (!m.apply())
            return std::nullopt;
        // Waiting here keeps the event loop running, so the worker's end can reach the model. A
        // batch that failed or was stopped also ends isApplying, but without the signal, hence the
        // second check.
        if (!QTest::qWaitFor([&m] { return !m.isApplying(); }, 15000) || done.isEmpty())
            return std::nullopt;
        return done.first().first().value<QList<QUrl>>();
    }

private slots:
    void init()
    {
        m_dir = TestEnvironment::makeTempDir();
        // Kept in a folder of its own, so that listings of m_dir show nothing but the files being
        // renamed.
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        m_history = std::make_unique<MultiRenameHistory>();
    }

    void startsWithOneEmptyReplaceRule()
    {
        auto m = model(make({ "a", "b", "c" }));
        // Every row is there at once, before the first preview lands.
        QCOMPARE(m->results().size(), 3);
        // Refused for want of a preview; further down, with the preview landed, it is refused
        // because no name changes.
        QVERIFY(!m->canApply());
        SETTLED(m);
        QCOMPARE(m->rules().size(), 1);
        QCOMPARE(m->rules().first().kind, RenameRule::Kind::replace);
        QVERIFY(m->rules().first().find.isEmpty());
        QCOMPARE(m->results().size(), 3);
        QCOMPARE(m->changedCount(), 0);
        QVERIFY(!m->canApply());
        QCOMPARE(m->order(), MultiRenameModel::Order::name);
    }

    void presetByName()
    {
        // Two presets of the same name: the first in the list is the one taken, which the counter
        // rule tells apart from the date rule. An unknown name falls back to the default replace
        // rule.
        RenamePresetStore::save({ preset(QStringLiteral("Doppio"), RenameRule::Kind::counter),
                                    preset(QStringLiteral("Doppio"), RenameRule::Kind::date) },
            *m_defaults);
        auto unknown = model(make({ "a" }), QStringLiteral("Nessuno"));
        QCOMPARE(unknown->rules().size(), 1);
        QCOMPARE(unknown->rules().first().kind, RenameRule::Kind::replace);
        auto first = model({ at("a") }, QStringLiteral("Doppio"));
        QCOMPARE(first->rules().first().kind, RenameRule::Kind::counter);
        SETTLED(first);
        // A counter rule with its default settings adds a space and a number padded to two digits.
        QCOMPARE(first->results().first().newName, QStringLiteral("a 01"));
    }

    void loadAndSavePresets()
    {
        auto m = model(make({ "a" }));
        m->addRule(RenameRule::Kind::counter);
        m->savePreset(QStringLiteral("Uno"));
        m->savePreset(QStringLiteral("Due"));
        const RenamePreset uno = m->presets().first();
        m->load(uno);
        // The counter, after the replace rule the model started with. Loading replaces the rules
        // and gives each a new id, so the same preset loaded twice never yields the same id.
        const QUuid firstLoad = m->rules().at(1).id;
        m->load(uno);
        QVERIFY(m->rules().at(1).id != firstLoad);
        QVERIFY(m->rules().at(1).id != uno.rules.at(1).id);
        QCOMPARE(m->presets().first().rules, uno.rules); // the preset itself is untouched
        // Saving again under a name moves that preset to the end.
        m->savePreset(QStringLiteral("  Uno\t"));
        QStringList names;
        for (const RenamePreset& p : m->presets())
            names << p.name;
        QCOMPARE(names, QStringList({ "Due", "Uno" }));
        // Names are compared with their letter case, so "uno" is a third preset beside "Uno". The
        // blank name on the next line saves nothing, which leaves three.
        m->savePreset(QStringLiteral("uno"));
        m->savePreset(QStringLiteral(" \t "));
        QCOMPARE(m->presets().size(), 3);
        // Every change goes to the store at once, not only to the model's own list.
        QCOMPARE(RenamePresetStore::load(*m_defaults), m->presets());
        m->deletePreset(m->presets().first());
        QCOMPARE(RenamePresetStore::load(*m_defaults).size(), 2);
        // Deleting a preset leaves the rules in use alone.
        QCOMPARE(m->rules().size(), 2);
    }

    void order_data()
    {
        // The enum travels as an int and is cast back in the test. Sorting by name compares digits
        // as numbers, so file2 comes before file10.
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Sizes: file10 3, file2 1, b 1, a 2; "missing" does not exist (no date, size 0).
        QTest::newRow("name") << int(MultiRenameModel::Order::name)
                              << QStringList { "a 01", "b 02", "file2 03", "file10 04", "missing 05" };
        // file2 and b both have one byte; file2 was given first and so is numbered first.
        QTest::newRow("size keeps given order among equals")
            << int(MultiRenameModel::Order::size) << QStringList { "missing 01", "file2 02", "b 03", "a 04", "file10 05" };
        QTest::newRow("modified, no date first")
            << int(MultiRenameModel::Order::modified) << QStringList { "missing 01", "file10 02", "file2 03", "b 04", "a 05" };
    }
    void order()
    {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        QList<QUrl> urls = make({ "file10", "file2", "b", "a" }, { 3, 1, 1, 2 });
        // Modification times in the listed order.
        for (int i = 0; i < urls.size(); ++i) {
            // Setting a file time needs an open file. Opening for reading and writing would also
            // create a file that does not exist, so "missing" is added only after this loop.
            QFile f(urls.at(i).toLocalFile());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(2020, 1, 1 + i), QTime(12, 0)), QFileDevice::FileModificationTime));
        }
        urls << at(QStringLiteral("missing"));
        auto m = model(urls);
        // The number added to each name makes the order visible: it counts along the chosen order.
        m->addRule(RenameRule::Kind::counter);
        m->setOrder(MultiRenameModel::Order(order));
        SETTLED(m);
        QCOMPARE(newNames(*m), expected);
        QCOMPARE(m->sources().first().url, urls.first()); // the sources keep their order
    }

    void moveRules()
    {
        auto m = model(make({ "a" }));
        m->addRule(RenameRule::Kind::insert);
        m->addRule(RenameRule::Kind::counter);
        const QList<RenameRule> before = m->rules();
        // Moves beyond either end, or of an id that is not in the list, change nothing.
        m->move(before.first().id, -1);
        m->move(before.last().id, 1);
        m->move(QUuid::createUuid(), 1);
        QCOMPARE(m->rules(), before);
        // The rules are replace, insert, counter. A move by 2 exchanges the two ends and gives
        // counter, insert, replace; it does not shift the rules in between, which would put insert
        // first.
        m->move(before.first().id, 2);
        QCOMPARE(m->rules().first().id, before.last().id);
        QCOMPARE(m->rules().last().id, before.first().id);
        m->remove(before.at(1).id);
        QCOMPARE(m->rules().size(), 2);
    }

    void problemsBlockTheBatch()
    {
        auto m = model(make({ "a", "b" }));
        RenameRule rule = m->rules().first();
        rule.find = QStringLiteral("a");
        // The slash makes the new name of "a" invalid. The file still counts as changed, so the
        // batch is refused for the problem and not for lack of changes.
        rule.replacement = QStringLiteral("x/");
        m->setRule(rule);
        SETTLED(m);
        QCOMPARE(m->problemCount(), 1);
        QCOMPARE(m->changedCount(), 1);
        QVERIFY(!m->canApply());
        rule.replacement = QStringLiteral("x");
        m->setRule(rule);
        QVERIFY(!m->canApply()); // not before its preview has landed
        SETTLED(m);
        QVERIFY(m->canApply());
        m->addRule(RenameRule::Kind::replace);
        RenameRule bad = m->rules().last();
        // An unclosed character class does not compile. This is a fault of the rule and not of a
        // name, so problemCount stays 0 and canApply has to look at invalidRules as well.
        bad.find = QStringLiteral("[");
        bad.useRegex = true;
        m->setRule(bad);
        SETTLED(m);
        QCOMPARE(m->problemCount(), 0);
        QVERIFY(m->invalidRules().contains(bad.id));
        QVERIFY(!m->canApply());
    }

    void applyRenamesAndRecords()
    {
        const QList<QUrl> urls = make({ "c.txt", "a.txt", "b.md" });
        auto m = model(urls);
        RenameRule rule = m->rules().first();
        rule.find = QStringLiteral("txt");
        rule.replacement = QStringLiteral("TXT");
        rule.target = RenameRule::Target::fileExtension;
        m->setRule(rule);
        // Nothing is renamed on the results of earlier rules.
        QVERIFY(!m->apply());
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "a.txt", "b.md", "c.txt" }));
        SETTLED(m);
        QSignalSpy reloads(&AppEvents::shared(), &AppEvents::filesChanged);
        const auto finals = applied(*m);
        QVERIFY(finals);
        // One URL for every item, the unchanged b.md included, in name order although c.txt was
        // given first. The history below holds only the two pairs that really changed.
        QCOMPARE(*finals, QList<QUrl>({ at("a.TXT"), at("b.md"), at("c.TXT") }));
        QCOMPARE(m_history->last(), QList<RenamePair>({ { at("a.txt"), at("a.TXT") }, { at("c.txt"), at("c.TXT") } }));
        // One notification for the whole batch, not one for each file.
        QCOMPARE(reloads.size(), 1);
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "a.TXT", "b.md", "c.TXT" }));
        QVERIFY(!m->errorMessage());
    }

    // A name that is not UTF-8, or one in a folder whose name is not: the preview shows
    // the stray byte as U+FFFD, the batch writes the bytes the disk has (a rule's own text
    // as UTF-8), and undo gives the old bytes back.
    void namesThatAreNotText_data()
    {
        QTest::addColumn<QByteArray>("folder"); // made inside a fresh folder; "" for the fresh one
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<RenameRule::Target>("target");
        QTest::addColumn<QString>("find");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("shownAfter");
        QTest::addColumn<QByteArray>("after");
        // clang-format off
        QTest::newRow("byte kept") << QByteArray() << ByteNames::latin1Name << RenameRule::Target::name
            << "caf" << "bar" << "bar\uFFFD.txt" << QByteArray("bar\xe9.txt");
        QTest::newRow("extension changed") << QByteArray() << ByteNames::latin1Name << RenameRule::Target::fileExtension
            << "txt" << "md" << "caf\uFFFD.md" << QByteArray("caf\xe9.md");
        QTest::newRow("in a folder that is not text") << ByteNames::cp437Folder << QByteArray("nota.txt")
            << RenameRule::Target::name << "nota" << "più" << "più.txt" << QByteArray("pi\xc3\xb9.txt");
        // The expression replaces the whole stem, stray byte included, so only the rule's own text
        // is left, written as UTF-8.
        QTest::newRow("both") << ByteNames::cp437Folder << ByteNames::latin1Name << RenameRule::Target::name
            << "^.*$" << "tè" << "tè.txt" << QByteArray("t\xc3\xa8.txt");
        // The second group catches the stray byte and the replacement moves it to the front; it
        // must survive the trip through the expression as the same single byte.
        QTest::newRow("expression keeps the byte") << QByteArray() << ByteNames::latin1Name << RenameRule::Target::name
            << "^(...)(.)$" << "$2-$1" << "\uFFFD-caf.txt" << QByteArray("\xe9-caf.txt");
        // clang-format on
    }
    void namesThatAreNotText()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        QFETCH(RenameRule::Target, target);
        QFETCH(QString, find);
        QFETCH(QString, replacement);
        QFETCH(QString, shownAfter);
        QFETCH(QByteArray, after);
        const QByteArray dir = ByteNames::makeFolder(folder);
        ByteNames::writeFile(dir + '/' + name, "contenuto");
        // Built from raw bytes; at() starts from a QString, which is text, while these names are
        // not.
        const QUrl url = FileOps::childUrl(FileOps::localUrl(dir), name);
        auto m = model({ url });
        RenameRule rule = m->rules().first();
        rule.find = find;
        rule.replacement = replacement;
        // Only the patterns that start with a caret are meant as expressions, which saves a column
        // in the data.
        rule.useRegex = find.startsWith(QLatin1Char('^'));
        rule.target = target;
        m->setRule(rule);
        SETTLED(m);
        QCOMPARE(m->results().size(), 1);
        QCOMPARE(m->results().first().status.kind, RenameStatus::Kind::ok);
        // The new name carries the stray byte in an internal form, so it is turned into what the
        // user sees before comparing.
        QCOMPARE(FileOps::displayPath(m->results().first().newName), shownAfter);
        const auto finals = applied(*m);
        QVERIFY2(finals, qPrintable(m->errorMessage().value_or(QString())));
        QCOMPARE(ByteNames::entries(dir), QList<QByteArray> { after });
        QCOMPARE(ByteNames::contentOf(dir + '/' + after), QByteArray("contenuto"));
        QCOMPARE(finals->size(), 1);
        QCOMPARE(FileOps::nativePath(finals->first()), dir + '/' + after);
        QCOMPARE(m_history->undo(), 1);
        // The listing must hold the old bytes exactly; a name that merely looks the same on screen
        // would fail here.
        QCOMPARE(ByteNames::entries(dir), QList<QByteArray> { name });
    }

    void failedApply()
    {
        const QList<QUrl> urls = make({ "a", "b" });
        auto m = model(urls);
        // Stands for an earlier batch: a failed one must neither clear nor replace what can still
        // be undone.
        m_history->setLast({ { at("p"), at("q") } });
        m->addRule(RenameRule::Kind::counter);
        SETTLED(m);
        // Appears after the preview was made.
        TestEnvironment::writeFile(m_dir + QStringLiteral("/b 02"), "altro");
        // The model has not noticed the new file, as the preview is not made again. The clash with
        // "b 02" comes to light only in the batch itself.
        QVERIFY(m->canApply());
        QVERIFY(!applied(*m));
        QVERIFY(m->errorMessage());
        QVERIFY2(m->errorMessage()->startsWith(QStringLiteral("Rinomina non riuscita, non è stato cambiato nulla: ")),
            qPrintable(*m->errorMessage()));
        // "a" has its old name and the file in the way is still there, so the failure left no
        // half-renamed batch.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "a", "b", "b 02" }));
        // Still the single earlier pair; recording this batch would have made it two.
        QCOMPARE(m_history->last().size(), 1);
        QVERIFY(m->canApply());
    }

    // The batch runs on a worker thread: the window goes on while it renames, shows how far
    // it is, and can stop it, which puts back what it moved. The seam right before each
    // move holds the batch there.
    void batchRunsOffTheGuiThreadAndStops()
    {
        const QList<QUrl> urls = make({ "a", "b", "c" });
        auto m = model(urls);
        m->addRule(RenameRule::Kind::counter);
        SETTLED(m);
        // Static so that the hook, a lambda without captures, can reach them. They keep their
        // values between runs and are therefore reset below.
        static std::atomic<QThread*> s_thread { nullptr };
        static std::atomic_bool s_release { false };
        s_thread = nullptr;
        s_release = false;
        MultiRename::setBeforeMoveHook([](const QString&) {
            // The first call stores its thread and gets null back, so it waits for the release.
            // Later calls get the stored thread back and pass straight through.
            if (!s_thread.exchange(QThread::currentThread()))
                while (!s_release.load())
                    QThread::msleep(1);
        });
        QSignalSpy stopped(m.get(), &MultiRenameModel::stopped);
        QVERIFY(m->apply());
        QVERIFY(m->isApplying());
        QVERIFY(!m->canApply());
        QVERIFY(!m->apply()); // one batch at a time
        QTRY_VERIFY(s_thread.load());
        QVERIFY(s_thread.load() != QThread::currentThread());
        // Asked for while the worker is held before its first move. Releasing it first could let
        // the batch finish before the request arrives.
        m->stopApplying();
        s_release = true;
        QVERIFY(stopped.wait(15000));
        // The hook is set for all batches, not for this model, so it is taken out before the
        // second run.
        MultiRename::setBeforeMoveHook(nullptr);
        QVERIFY(!m->isApplying());
        // A stop the user asked for is not an error, and it leaves nothing in the history to undo.
        QVERIFY(!m->errorMessage());
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "a", "b", "c" }));
        QVERIFY(m_history->last().isEmpty());
        // Asked again, it runs to its end, its progress up to the whole.
        QSignalSpy progress(m.get(), &MultiRenameModel::applyProgressChanged);
        // The names are back as the preview saw them, so no new preview is needed.
        QVERIFY(m->canApply());
        const auto finals = applied(*m);
        QVERIFY2(finals, qPrintable(m->errorMessage().value_or(QString())));
        QCOMPARE(*finals, QList<QUrl>({ at("a 01"), at("b 02"), at("c 03") }));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(m->applyProgress(), 1.0);
        QCOMPARE(m_history->last().size(), 3);
    }

    // Expressions that backtrack without end: the preview is made off the GUI thread,
    // lands within a bounded wait, and every name the engine gave up on is an error.
    void catastrophicExpressions_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        QStringList words, runs;
        // The final "!" matches neither \w nor \s, so the expression can only fail, after trying
        // the many ways to divide the words into groups.
        for (int i = 0; i < 50; ++i)
            words << QStringLiteral("n%1 uno due tre quattro cinque sei sette otto nove dieci!").arg(i);
        // A "b" follows the run, so the end is never reached. Thirty letters can be divided into
        // groups in 2^29 ways, about 537 million, for each name.
        for (int i = 0; i < 300; ++i)
            runs << QString(30, QLatin1Char('a')) + QStringLiteral("b%1").arg(i);
        QTest::newRow("words, 50 names") << QStringLiteral("^(\\w+\\s?)+$") << words;
        QTest::newRow("nested quantifier, 300 names") << QStringLiteral("(a+)+$") << runs;
    }
    void catastrophicExpressions()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        auto m = model(make(names));
        SETTLED(m);
        RenameRule rule = m->rules().first();
        rule.find = pattern;
        rule.useRegex = true;
        rule.replacement = QStringLiteral("x");
        // Made after the first preview has landed, so it counts only the one that the expression
        // causes.
        QSignalSpy landed(m.get(), &MultiRenameModel::resultsChanged);
        m->setRule(rule);
        // The edit returned before any name was looked at.
        QVERIFY(m->isPreviewing());
        QCOMPARE(landed.size(), 0);
        SETTLED(m);
        QCOMPARE(landed.size(), 1);
        QCOMPARE(m->results().size(), names.size());
        for (const RenameResult& r : m->results()) {
            QCOMPARE(r.status, RenameStatus::invalid(QStringLiteral("espressione troppo complessa")));
            // A name the engine gave up on keeps its old form; no partial replacement shows.
            QCOMPARE(r.newName, r.source.name);
        }
        QCOMPARE(m->problemCount(), names.size());
        QVERIFY(!m->canApply());
    }

    // Each edit stops the preview of the one before: only the newest lands.
    void newerEditWins()
    {
        QStringList runs;
        for (int i = 0; i < 300; ++i)
            runs << QString(30, QLatin1Char('a')) + QStringLiteral("b%1").arg(i);
        auto m = model(make(runs));
        SETTLED(m);
        QSignalSpy landed(m.get(), &MultiRenameModel::resultsChanged);
        RenameRule rule = m->rules().first();
        rule.find = QStringLiteral("(a+)+$");
        rule.useRegex = true;
        m->setRule(rule);
        rule.find = QStringLiteral("^a+");
        rule.replacement = QStringLiteral("x");
        // Follows the slow rule without a return to the event loop, so the first preview has no
        // chance to deliver its results in between.
        m->setRule(rule);
        SETTLED(m);
        QCOMPARE(landed.size(), 1);
        // The run of thirty letters becomes one "x" and the rest stays, which can only come from
        // the second rule.
        QCOMPARE(m->results().first().newName, QStringLiteral("xb0"));
        QVERIFY(m->canApply());
    }

    // A lone surrogate in a stored preset (a hand-edited or damaged settings file) is an
    // error in the preview: no file is written under a name with "?" in its place.
    void presetWithALoneSurrogate()
    {
        RenameRule rule(RenameRule::Kind::insert);
        // A plain placeholder, exchanged below for the JSON escape in the finished text, so that
        // the file holds the damaged escape exactly as a hand edit would leave it.
        rule.text = QStringLiteral("SURROGATE");
        rule.position = RenameRule::Position::suffix;
        const RenamePreset preset { QUuid::createUuid(), QStringLiteral("Rotto"), { rule } };
        QByteArray json = QJsonDocument(QJsonObject { { RenamePresetStore::key(), QJsonArray { preset.toJson() } } }).toJson();
        json.replace("SURROGATE", "\\ud800");
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json");
        TestEnvironment::writeFile(path, json);
        // Opened only once the damaged file is on disk, in place of the store from init().
        m_defaults = std::make_unique<UserDefaults>(path);
        QCOMPARE(RenamePresetStore::load(*m_defaults).size(), 1);
        // Loading keeps the surrogate and does not reject the preset, so it is the preview that
        // has to catch it.
        QCOMPARE(RenamePresetStore::load(*m_defaults).first().rules.first().text, QString(QChar(0xD800)));
        auto m = model(make({ "a.txt" }), QStringLiteral("Rotto"));
        SETTLED(m);
        QCOMPARE(m->results().first().status, RenameStatus::invalid(QStringLiteral("Contiene caratteri non validi")));
        QVERIFY(!m->canApply());
    }
};

BRIVEL_TEST_MAIN(RenameModelTest)
#include "tst_renamemodel.moc"
