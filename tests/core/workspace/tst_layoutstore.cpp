/*
 * Checks how named window layouts are kept in the settings: saving, replacing by name, sorting,
 * reading back and refusing damaged text. Each test fills a settings file of its own and puts one
 * or more stores on it. A second store on the same settings shows what was really written, as
 * opposed to what the first holds in memory. The stored value is a JSON array in a single string
 * under one key.
 */
#include "TestEnvironment.h"

#include "core/workspace/WorkspaceLayoutStore.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

class LayoutStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;

    // A call builds a new settings object on a new file and destroys the previous one, so call it
    // once per test and let no store use a reference from an earlier call.
    UserDefaults& freshDefaults()
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        return *m_defaults;
    }
    // The two panes differ in every field and the second is the active one, so a mixed-up or
    // dropped field shows when layouts are compared.
    static WorkspaceLayout layout(const QString& name, int tabs = 1)
    {
        WorkspaceLayout l;
        l.id = QUuid::createUuid();
        l.name = name;
        for (int i = 0; i < tabs; ++i)
            l.tabs.append(TabLayout { { PaneLayout { QStringLiteral("/tmp"), QStringLiteral("icons"), 96, true },
                                          PaneLayout { QStringLiteral("/"), QStringLiteral("list"), 72, false } },
                true, 1 });
        return l;
    }
    static QStringList names(const WorkspaceLayoutStore& store)
    {
        QStringList out;
        for (const auto& l : store.layouts())
            out << l.name;
        return out;
    }

private slots:
    // Names are matched without regard to case: three saves leave two layouts, and the kept entry
    // has the new spelling and the new id.
    void sameNameInOtherCaseReplaces()
    {
        WorkspaceLayoutStore store(freshDefaults());
        store.save(layout(QStringLiteral("Lavoro")));
        store.save(layout(QStringLiteral("alfa")));
        const WorkspaceLayout replacement = layout(QStringLiteral("lavoro"), 2);
        store.save(replacement);
        QCOMPARE(names(store), (QStringList { QStringLiteral("alfa"), QStringLiteral("lavoro") }));
        QCOMPARE(store.layouts().last().id, replacement.id);
    }

    // Case is ignored and digits compare as numbers, so 9 comes before 10. A plain character
    // comparison would put Beta before alfa and Progetto 10 before Progetto 9.
    void sortsInFileManagerOrder()
    {
        WorkspaceLayoutStore store(freshDefaults());
        for (const char* n : { "Progetto 10", "Beta", "Progetto 9", "alfa" })
            store.save(layout(QString::fromUtf8(n)));
        QCOMPARE(names(store),
            (QStringList {
                QStringLiteral("alfa"), QStringLiteral("Beta"), QStringLiteral("Progetto 9"), QStringLiteral("Progetto 10") }));
    }

    void roundTripsThroughSettings()
    {
        UserDefaults& defaults = freshDefaults();
        WorkspaceLayout saved = layout(QStringLiteral("Lavoro"), 2);
        saved.selectedTab = 1;
        {
            WorkspaceLayoutStore store(defaults);
            store.save(saved);
        }
        const QJsonArray stored = QJsonDocument::fromJson(defaults.stringValue(WorkspaceLayoutStore::key()).toUtf8()).array();
        QCOMPARE(stored.size(), 1);
        const QString id = stored.at(0).toObject().value(QStringLiteral("id")).toString();
        // QUuid prints lower-case digits, so the upper-case form is a storage format to keep.
        // extraKeysIgnored shows that lower case is read too.
        QCOMPARE(id, saved.id.toString(QUuid::WithoutBraces).toUpper());
        WorkspaceLayoutStore again(defaults);
        QCOMPARE(again.layouts(), QList<WorkspaceLayout> { saved });
        QCOMPARE(again.layouts().first().menuTitle(), QStringLiteral("Lavoro (2 schede)"));
        QCOMPARE(layout(QStringLiteral("Uno")).menuTitle(), QStringLiteral("Uno (1 scheda)"));

        again.remove(saved);
        QVERIFY(again.layouts().isEmpty());
        // Read through a fresh store, so the removal must have reached the settings.
        QCOMPARE(WorkspaceLayoutStore(defaults).layouts().size(), 0);
    }

    // One bad field makes the whole value unreadable: no default is filled in and no text is
    // turned into a number.
    void unreadable_data()
    {
        QTest::addColumn<QString>("stored");
        const QString pane = QStringLiteral(R"({"path":"/","viewMode":"list","iconSize":72,"showHidden":false})");
        const QString idText = QStringLiteral("\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"");
        QTest::newRow("missing showHidden") << QStringLiteral(
            R"([{%1,"name":"A","tabs":[{"panes":[{"path":"/","viewMode":"list","iconSize":72}],"isDual":false,"activePane":0}],"selectedTab":0}])")
                                                   .arg(idText);
        QTest::newRow("not json") << QStringLiteral("[{");
        QTest::newRow("object, not array") << QStringLiteral("{}");
        QTest::newRow("id not a uuid") << QStringLiteral(
            R"([{"id":"x","name":"A","tabs":[{"panes":[%1],"isDual":false,"activePane":0}],"selectedTab":0}])")
                                              .arg(pane);
        QTest::newRow("selectedTab as text")
            << QStringLiteral(R"([{%1,"name":"A","tabs":[{"panes":[%2],"isDual":false,"activePane":0}],"selectedTab":"0"}])")
                   .arg(idText, pane);
    }
    void unreadable()
    {
        QFETCH(QString, stored);
        UserDefaults& defaults = freshDefaults();
        defaults.setString(WorkspaceLayoutStore::key(), stored);
        WorkspaceLayoutStore store(defaults);
        QVERIFY(store.layouts().isEmpty());
        // Building a store on unreadable text must not overwrite it; the save below is what
        // replaces it.
        QCOMPARE(defaults.stringValue(WorkspaceLayoutStore::key()), stored);
        store.save(layout(QStringLiteral("Nuovo")));
        // The value that could not be read is kept aside before being replaced.
        QCOMPARE(defaults.stringValue(WorkspaceLayoutStore::key() + QStringLiteral(".unreadable")), stored);
        QCOMPARE(WorkspaceLayoutStore(defaults).layouts().size(), 1);
    }

    void extraKeysIgnored()
    {
        UserDefaults& defaults = freshDefaults();
        defaults.setString(WorkspaceLayoutStore::key(),
            QStringLiteral(
                R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"A","extra":1,"tabs":[{"panes":[],"isDual":true,"activePane":5,"x":[]}],"selectedTab":-1}])"));
        WorkspaceLayoutStore store(defaults);
        QCOMPARE(store.layouts().size(), 1);
        // Indices are loaded as stored, even when out of range. WorkspaceModel::apply limits them
        // when the layout is used.
        QCOMPARE(store.layouts().first().tabs.first().activePane, 5);
        QCOMPARE(store.layouts().first().selectedTab, -1);
    }
};

BRIVEL_TEST_MAIN(LayoutStoreTest)
#include "tst_layoutstore.moc"
