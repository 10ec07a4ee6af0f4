#include "FrozenMount.h"
#include "GuiThreadWatch.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/files/TagPalette.h"
#include "platform/BoundedCall.h"

#include <QDir>
#include <QScopeGuard>
#include <QThreadPool>

namespace
{
// Every call made off the GUI thread has answered, and its answer reached its pane.
bool callsAnswered()
{
    if (!BoundedCall::pool().waitForDone(30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}
} // namespace

// A pane on a FUSE volume whose server stopped: every command the user gives answers at
// once, the event loop keeps turning while the volume holds the pane's calls, and what was
// asked for is done once the server answers again.
class HungVolumeTest : public QObject
{
    Q_OBJECT
    FrozenMount m_mount;
    QString m_local; // a folder on the test's own disk

    static QUrl local(const QString& path) { return QUrl::fromLocalFile(path); }

    static bool settle() { return FileBrowserModel::waitForListings(); }

private slots:
    void initTestCase()
    {
        if (!m_mount.start())
            QSKIP(qPrintable(m_mount.error()));
        m_local = TestEnvironment::makeTempDir(QStringLiteral("disco"));
    }

    void cleanup() { m_mount.thaw(); }

    void cleanupTestCase() { m_mount.stop(); }

    // Each command while the server is stopped, and what it leads to once it answers.
    void commandsAnswerAtOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("enter a folder of the volume") << QStringLiteral("enter");
        QTest::newRow("reload") << QStringLiteral("reload");
        QTest::newRow("go up") << QStringLiteral("up");
        QTest::newRow("back") << QStringLiteral("back");
        QTest::newRow("open a folder item") << QStringLiteral("open");
        QTest::newRow("new folder") << QStringLiteral("newFolder");
        QTest::newRow("tag") << QStringLiteral("tag");
        QTest::newRow("leave for a local folder") << QStringLiteral("leave");
    }
    void commandsAnswerAtOnce()
    {
        QFETCH(QString, command);
        static int n = 0;
        const QString folder = QStringLiteral("cartella%1").arg(++n);
        const QString onVolume = m_mount.mountPoint() + QLatin1Char('/') + folder;
        QVERIFY(QDir().mkpath(m_mount.backing() + QLatin1Char('/') + folder + QStringLiteral("/dentro")));
        TestEnvironment::writeFile(m_mount.backing() + QLatin1Char('/') + folder + QStringLiteral("/nota.txt"), "x");

        const bool startsThere = command != QLatin1String("enter") && command != QLatin1String("back");
        FileBrowserModel pane(local(m_local));
        QVERIFY(settle());
        if (startsThere || command == QLatin1String("back")) {
            pane.navigate(local(onVolume));
            QVERIFY(settle());
            QCOMPARE(pane.currentURL(), local(onVolume));
            QCOMPARE(pane.items().size(), 2);
        }
        if (command == QLatin1String("back")) {
            pane.navigate(local(m_local));
            QVERIFY(settle());
        }
        if (command == QLatin1String("up")) {
            pane.navigate(local(onVolume + QStringLiteral("/dentro")));
            QVERIFY(settle());
        }

        GuiThreadWatch watch(m_mount);
        m_mount.freeze();
        const auto thaw = qScopeGuard([this] { m_mount.thaw(); });
        if (command == QLatin1String("enter"))
            pane.navigate(local(onVolume));
        else if (command == QLatin1String("reload"))
            pane.reload();
        else if (command == QLatin1String("up"))
            pane.goUp();
        else if (command == QLatin1String("back"))
            pane.goBack();
        else if (command == QLatin1String("open"))
            pane.open({ local(onVolume + QStringLiteral("/dentro")) });
        else if (command == QLatin1String("newFolder"))
            pane.newFolder();
        else if (command == QLatin1String("tag"))
            pane.toggleTag(TagPalette::colorIndexes().first(), { local(onVolume + QStringLiteral("/nota.txt")) });
        else if (command == QLatin1String("leave"))
            pane.navigate(local(m_local));
        QVERIFY2(watch.turns(5), qPrintable(watch.held()));
        QVERIFY(m_mount.isFrozen());

        // Once the server answers, what was asked for is done.
        m_mount.thaw();
        if (command == QLatin1String("enter") || command == QLatin1String("back") || command == QLatin1String("up")) {
            QTRY_COMPARE(pane.currentURL(), local(onVolume));
            QTRY_COMPARE(pane.items().size(), 2);
            QVERIFY2(!pane.statusText().contains(QStringLiteral("Apertura")), qPrintable(pane.statusText()));
        } else if (command == QLatin1String("open")) {
            QTRY_COMPARE(pane.currentURL(), local(onVolume + QStringLiteral("/dentro")));
        } else if (command == QLatin1String("newFolder")) {
            QTRY_VERIFY(QFileInfo::exists(m_mount.backing() + QLatin1Char('/') + folder + QStringLiteral("/Nuova cartella")));
            QTRY_COMPARE(pane.selection(), QSet<QUrl> { local(onVolume + QStringLiteral("/Nuova cartella")) });
        } else if (command == QLatin1String("tag")) {
            // The volume keeps no tags or does: either way the pane hears how it went.
            QTRY_VERIFY(!pane.isLoading());
        } else if (command == QLatin1String("leave")) {
            QTRY_COMPARE(pane.currentURL(), local(m_local));
        }
        QTRY_VERIFY(!pane.isLoading());
        QVERIFY(settle());
    }

    // A folder asked for that answers late is not entered once the user went elsewhere.
    void lateAnswerYieldsToANewerRequest()
    {
        QVERIFY(QDir().mkpath(m_mount.backing() + QStringLiteral("/tardi")));
        const QString other = TestEnvironment::makeTempDir(QStringLiteral("altrove"));
        FileBrowserModel pane(local(m_local));
        QVERIFY(settle());
        GuiThreadWatch watch(m_mount);
        m_mount.freeze();
        pane.navigate(local(m_mount.mountPoint() + QStringLiteral("/tardi")));
        QVERIFY2(watch.turns(5), qPrintable(watch.held()));
        QCOMPARE(pane.currentURL(), local(m_local));
        QVERIFY2(pane.statusText().contains(QStringLiteral("Apertura di «tardi»…")), qPrintable(pane.statusText()));
        pane.navigate(local(other));
        QCOMPARE(pane.currentURL(), local(other));
        QVERIFY2(!pane.statusText().contains(QStringLiteral("Apertura")), qPrintable(pane.statusText()));
        m_mount.thaw();
        // The late answer arrives, and changes nothing.
        QVERIFY(callsAnswered());
        QCOMPARE(pane.currentURL(), local(other));
    }
};

BRIVEL_TEST_MAIN(HungVolumeTest)
#include "tst_hungvolume.moc"
