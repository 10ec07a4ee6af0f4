#include "TestEnvironment.h"
#include "views/info/OpenWithMenu.h"

#include <QAction>
#include <QMenu>
#include <QTest>

// The submenu against desktop entries written into the test's private data folder.
class TestOpenWithMenu : public QObject
{
    Q_OBJECT

    QString m_dir;

    static QString applications() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/"); }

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
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("files"));
        const QByteArray exec = "Exec=/bin/true %F\n";
        TestEnvironment::writeFile(applications() + QStringLiteral("brivel-text.desktop"),
            "[Desktop Entry]\nType=Application\nName=Brivel Testo\n" + exec + "MimeType=text/plain;\n");
        TestEnvironment::writeFile(applications() + QStringLiteral("brivel-other.desktop"),
            "[Desktop Entry]\nType=Application\nName=Brivel Altro\n" + exec + "MimeType=text/plain;\n");
        TestEnvironment::writeFile(applications() + QStringLiteral("mimeinfo.cache"),
            "[MIME Cache]\ntext/plain=brivel-text.desktop;brivel-other.desktop;\n");
        TestEnvironment::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
            "[Default Applications]\ntext/plain=brivel-text.desktop\n");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/a.txt"), "a\n");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/b.bin"), QByteArray(64, '\0'));
    }

    void submenuListsTheFirstFilesApplications()
    {
        QMenu parent;
        const QList<QUrl> urls { QUrl::fromLocalFile(m_dir + QStringLiteral("/a.txt")),
            QUrl::fromLocalFile(m_dir + QStringLiteral("/b.bin")) };
        QVERIFY(!OpenWithMenu::addTo(&parent, {}));
        QVERIFY(parent.actions().isEmpty());
        QMenu* sub = OpenWithMenu::addTo(&parent, urls);
        QVERIFY(sub);
        QCOMPARE(sub->title(), QStringLiteral("Apri con"));
        OpenWithMenu::fill(sub, urls);
        QCOMPARE(ownTitles(*sub),
            (QStringList { QStringLiteral("Brivel Testo (predefinita)"), QStringLiteral("Brivel Altro"), QStringLiteral("-"),
                QStringLiteral("Altra…") }));
        QCOMPARE(sub->actions().first()->text(), QStringLiteral("Brivel Testo (predefinita)"));
        // Filled again, it holds each entry once.
        OpenWithMenu::fill(sub, urls);
        QCOMPARE(ownTitles(*sub).size(), 4);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestOpenWithMenu)
#include "tst_openwithmenu.moc"
