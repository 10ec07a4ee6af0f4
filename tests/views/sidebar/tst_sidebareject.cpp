#include "core/files/FileBrowserModel.h"
#include "core/search/VolumeStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/MountTable.h"
#include "platform/VolumeEject.h"
#include "views/sidebar/SidebarView.h"

#include "../../support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest/QtTest>

#include <unistd.h>

namespace
{
// Runs a program to its end; its merged output, or none when it failed.
std::optional<QString> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << ":" << process.readAll();
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAll());
}

bool isMounted(const QString& mountPoint)
{
    const QList<MountTable::Entry> entries = MountTable::read();
    return std::any_of(
        entries.cbegin(), entries.cend(), [&](const MountTable::Entry& entry) { return entry.mountPoint == mountPoint; });
}
} // namespace

// Ejecting a volume from the sidebar: a real file system image mounted through a loop
// device where the user's removable volumes go, unmounted through GIO.
class TestSidebarEject : public QObject
{
    Q_OBJECT

    QString m_image;
    QString m_mountPoint;
    bool m_madeParent = false;
    std::unique_ptr<WorkspaceModel> m_workspace;
    std::unique_ptr<SidebarView> m_sidebar;

    // The sidebar's row of the test's volume, or none.
    static QTreeWidgetItem* rowOf(SidebarView& sidebar, const QString& mountPoint)
    {
        QTreeWidgetItem* devices = sidebar.sectionItem(SidebarView::Section::devices);
        for (int i = 0; i < devices->childCount(); ++i) {
            if (devices->child(i)->data(0, SidebarView::ValueRole).toUrl() == QUrl::fromLocalFile(mountPoint))
                return devices->child(i);
        }
        return nullptr;
    }

    // Clicks the eject button of the test's volume in the sidebar.
    void clickEject()
    {
        QTreeWidgetItem* row = rowOf(*m_sidebar, m_mountPoint);
        QVERIFY(row);
        QWidget* trailing = m_sidebar->itemWidget(row, 1);
        QVERIFY(trailing);
        auto* eject = trailing->findChild<QToolButton*>(QStringLiteral("eject"));
        QVERIFY(eject);
        eject->click();
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("mounting a volume image needs root");
        for (const char* tool : { "mke2fs", "mount", "umount" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool), { "/usr/sbin", "/sbin", "/usr/bin", "/bin" }).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        m_image = TestEnvironment::makeTempDir(QStringLiteral("image")) + QStringLiteral("/volume.img");
        QFile image(m_image);
        QVERIFY(image.open(QIODevice::WriteOnly));
        QVERIFY(image.resize(4 * 1024 * 1024));
        image.close();
        QVERIFY(run(QStringLiteral("mke2fs"), { "-q", "-F", "-t", "ext2", "--", m_image }));
        // Where the sidebar and GIO both show a user's removable volume.
        const QString parent = QStringLiteral("/media/") + MountTable::currentUser();
        m_madeParent = !QFileInfo::exists(parent);
        m_mountPoint = parent + QStringLiteral("/brivel-espelli-%1").arg(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(m_mountPoint));
        if (!run(QStringLiteral("mount"), { "-o", "loop", "--", m_image, m_mountPoint })) {
            QDir().rmdir(m_mountPoint);
            QSKIP("no loop device or no permission to mount here: the eject of a real volume cannot be tried");
        }
    }

    void cleanupTestCase()
    {
        if (m_mountPoint.isEmpty())
            return;
        if (isMounted(m_mountPoint))
            run(QStringLiteral("umount"), { "--", m_mountPoint });
        QDir().rmdir(m_mountPoint);
        if (m_madeParent)
            QDir().rmdir(QFileInfo(m_mountPoint).path());
    }

    void init()
    {
        m_workspace = std::make_unique<WorkspaceModel>();
        m_sidebar = std::make_unique<SidebarView>(m_workspace.get());
        VolumeStore::shared().refresh();
        QTRY_VERIFY(rowOf(*m_sidebar, m_mountPoint));
    }
    void cleanup()
    {
        m_sidebar.reset();
        m_workspace.reset();
    }

    // The eject fails while a file on the volume is open: the pane says why, in Italian,
    // and the volume stays.
    void busyVolumeShowsTheFailure()
    {
        QFile held(m_mountPoint + QStringLiteral("/aperto.txt"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        FileBrowserModel* pane = m_workspace->activePane();
        clickEject();
        QTRY_VERIFY_WITH_TIMEOUT(!pane->errorMessage().isEmpty(), 30000);
        QCOMPARE(pane->errorMessage(),
            QStringLiteral("Impossibile espellere «%1»: il volume è in uso: chiudi i file aperti su di esso e riprova.")
                .arg(QFileInfo(m_mountPoint).fileName()));
        QVERIFY(isMounted(m_mountPoint));
        QVERIFY(rowOf(*m_sidebar, m_mountPoint));
    }

    // Nothing holds it: the volume is unmounted and leaves the list.
    void ejectRemovesTheVolume()
    {
        FileBrowserModel* pane = m_workspace->activePane();
        clickEject();
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*m_sidebar, m_mountPoint), 30000);
        QVERIFY(!isMounted(m_mountPoint));
        QVERIFY2(pane->errorMessage().isEmpty(), qPrintable(pane->errorMessage()));
        // Gone already: another eject finds nothing to eject and says so.
        std::optional<std::optional<QString>> outcome;
        VolumeEject::eject(m_mountPoint, m_sidebar.get(), [&outcome](const std::optional<QString>& error) { outcome = error; });
        QTRY_VERIFY(outcome);
        QCOMPARE(*outcome,
            std::optional<QString>(QStringLiteral("Impossibile espellere «%1»: il sistema non gestisce questo volume.")
                                       .arg(QFileInfo(m_mountPoint).fileName())));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestSidebarEject)
#include "tst_sidebareject.moc"
