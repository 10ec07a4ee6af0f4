/*
 * Exercises the submenu of applications for a selection, and the message shown when a file's kind
 * has no default application. The first slot writes two desktop entries, a MIME cache and a
 * default into the XDG folders, plus the two files the other slots work on. Those slots read this
 * shared state from disk, one through OpenWithMenu and the other through a pane's open(). The
 * machine's own applications may turn up in the same lists, so titles are filtered before they are
 * compared.
 */
#include "TestEnvironment.h"
#include "core/files/FileBrowserModel.h"
#include "core/info/OpenWith.h"
#include "views/info/InfoWiring.h"
#include "views/info/OpenWithMenu.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

// The submenu against desktop entries written into the test's private data folder.
class TestOpenWithMenu : public QObject
{
    Q_OBJECT

    QString m_dir;

    static QString applications() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/"); }

    // Keeps the menu's order and writes a separator as "-", so one comparison checks both order
    // and grouping.
    static QStringList ownTitles(const QMenu& menu)
    {
        QStringList titles;
        for (const QAction* action : menu.actions()) {
            const QString text = action->isSeparator() ? QStringLiteral("-") : action->text();
            // The desktop's own applications for text are left out.
            if (text.startsWith(QLatin1String("Brivel ")) || text == QLatin1String("-") || text == QStringLiteral("Altra…"))
                titles.append(text);
        }
        return titles;
    }

private slots:
    void initTestCase()
    {
        // Without this variable applications() would point at "/applications/" in the root folder,
        // so the slot stops before writing anything.
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("files"));
        const QByteArray exec = "Exec=/bin/true %F\n";
        TestEnvironment::writeFile(applications() + QStringLiteral("brivel-text.desktop"),
            "[Desktop Entry]\nType=Application\nName=Brivel Testo\n" + exec + "MimeType=text/plain;\n");
        TestEnvironment::writeFile(applications() + QStringLiteral("brivel-other.desktop"),
            "[Desktop Entry]\nType=Application\nName=Brivel Altro\n" + exec + "MimeType=text/plain;\n");
        // Lists both entries under text/plain, so the lookup by type finds them without a tool
        // that builds the cache.
        TestEnvironment::writeFile(applications() + QStringLiteral("mimeinfo.cache"),
            "[MIME Cache]\ntext/plain=brivel-text.desktop;brivel-other.desktop;\n");
        // This default is why the first entry is expected on top, with "(predefinita)" after its
        // name.
        TestEnvironment::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
            "[Default Applications]\ntext/plain=brivel-text.desktop\n");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/a.txt"), "a\n");
        // Zero bytes are not text, and the entries above declare only text/plain.
        TestEnvironment::writeFile(m_dir + QStringLiteral("/b.bin"), QByteArray(64, '\0'));
    }

    void submenuListsTheFirstFilesApplications()
    {
        QMenu parent;
        // The files are of different kinds, with the text one first: finding the text applications
        // shows that the first file decides.
        const QList<QUrl> urls { QUrl::fromLocalFile(m_dir + QStringLiteral("/a.txt")),
            QUrl::fromLocalFile(m_dir + QStringLiteral("/b.bin")) };
        // An empty selection gives a null submenu and leaves the parent without any action.
        QVERIFY(!OpenWithMenu::addTo(&parent, {}));
        QVERIFY(parent.actions().isEmpty());
        QMenu* sub = OpenWithMenu::addTo(&parent, urls);
        QVERIFY(sub);
        QCOMPARE(sub->title(), QStringLiteral("Apri con"));
        OpenWithMenu::fill(sub, urls);
        QCOMPARE(ownTitles(*sub),
            (QStringList { QStringLiteral("Brivel Testo (predefinita)"), QStringLiteral("Brivel Altro"), QStringLiteral("-"),
                QStringLiteral("Altra…") }));
        // Read from the unfiltered menu, so the default also comes before the machine's own
        // applications.
        QCOMPARE(sub->actions().first()->text(), QStringLiteral("Brivel Testo (predefinita)"));
        // Filled again, it holds each entry once.
        OpenWithMenu::fill(sub, urls);
        QCOMPARE(ownTitles(*sub).size(), 4);
    }

    // Opening a file from a pane never fails unseen: a kind no application opens is
    // said, with the choice of one; a kind with a default opens without a word.
    void noDefaultApplicationIsSaid()
    {
        InfoWiring::install();
        const QUrl data = QUrl::fromLocalFile(m_dir + QStringLiteral("/b.bin"));
        const QList<OpenWith::AppInfo> apps = OpenWith::apps(data);
        if (!apps.isEmpty() && apps.first().isDefault)
            QSKIP("This computer has a default application for any data.");
        // Looks again on each call, so it can be polled; a box already closed but not yet deleted
        // does not count.
        auto boxes = [] {
            QList<QMessageBox*> shown;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    shown.append(box);
            return shown;
        };
        FileBrowserModel pane(QUrl::fromLocalFile(m_dir));
        pane.open({ data });
        QTRY_COMPARE(boxes().size(), 1);
        QMessageBox* box = boxes().first();
        QCOMPARE(box->objectName(), QStringLiteral("noDefaultApplication"));
        // The text contains a file name, and as plain text a name with markup in it is shown
        // literally.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), QStringLiteral("Nessuna applicazione predefinita apre «b.bin»."));
        QStringList buttons;
        for (QAbstractButton* b : box->buttons())
            buttons.append(b->text());
        QVERIFY(buttons.contains(QStringLiteral("Scegli un'applicazione…")));
        // Refuses the choice and waits until the box is gone, or the last check would count it.
        box->reject();
        QTRY_VERIFY(boxes().isEmpty());

        pane.open({ QUrl::fromLocalFile(m_dir + QStringLiteral("/a.txt")) });
        QVERIFY(boxes().isEmpty());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestOpenWithMenu)
#include "tst_openwithmenu.moc"
