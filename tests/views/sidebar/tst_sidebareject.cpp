#include "core/files/FileBrowserModel.h"
#include "core/search/VolumeStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/MountTable.h"
#include "platform/VolumeEject.h"
#include "views/sidebar/SidebarView.h"

#include "../../support/TestEnvironment.h"

#include <QMap>
#include <QMenu>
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

// Ejecting a volume from the sidebar: real file system images mounted through loop
// devices, one where the user's removable volumes go (unmounted through GIO) and one under
// /mnt, which GIO does not manage (unmounted by umount).
class TestSidebarEject : public QObject
{
    Q_OBJECT

    QMap<QString, QString> m_mountPoints; // place -> mount point
    QStringList m_madeParents;
    std::unique_ptr<WorkspaceModel> m_workspace;
    std::unique_ptr<SidebarView> m_sidebar;

    // The sidebar's row of a volume, or none.
    static QTreeWidgetItem* rowOf(SidebarView& sidebar, const QString& mountPoint)
    {
        QTreeWidgetItem* devices = sidebar.sectionItem(SidebarView::Section::devices);
        for (int i = 0; i < devices->childCount(); ++i) {
            if (devices->child(i)->data(0, SidebarView::ValueRole).toUrl() == QUrl::fromLocalFile(mountPoint))
                return devices->child(i);
        }
        return nullptr;
    }

    // Clicks the eject button of a volume in the sidebar, or, with `keyboard`, makes its
    // row the current one and chooses "Espelli" from its menu with the Menu key.
    void clickEject(const QString& mountPoint, bool keyboard = false)
    {
        if (keyboard) {
            m_sidebar->show();
            m_sidebar->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_sidebar.get()));
            m_sidebar->setFocus();
            // Looked up now: the volumes read while the window came up may have rebuilt the rows.
            QTreeWidgetItem* row = rowOf(*m_sidebar, mountPoint);
            QVERIFY(row);
            m_sidebar->setCurrentItem(row);
            QTest::keyClick(m_sidebar.get(), Qt::Key_Menu);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().first()->text(), QStringLiteral("Espelli"));
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
        QTreeWidgetItem* row = rowOf(*m_sidebar, mountPoint);
        QVERIFY(row);
        QWidget* trailing = m_sidebar->itemWidget(row, 1);
        QVERIFY(trailing);
        auto* eject = trailing->findChild<QToolButton*>(QStringLiteral("eject"));
        QVERIFY(eject);
        eject->click();
    }

    static void places()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("removable, through GIO") << QStringLiteral("media");
        QTest::newRow("under /mnt, through umount") << QStringLiteral("mnt");
    }

    // Mounts a new image at a new folder in `parent`; false when mounting is impossible here.
    bool mount(const QString& place, const QString& parent)
    {
        const QString image = TestEnvironment::makeTempDir(QStringLiteral("image-") + place) + QStringLiteral("/volume.img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(4 * 1024 * 1024))
            return false;
        file.close();
        if (!run(QStringLiteral("mke2fs"), { "-q", "-F", "-t", "ext2", "--", image }))
            return false;
        if (!QFileInfo::exists(parent))
            m_madeParents.append(parent);
        const QString mountPoint = parent + QStringLiteral("/brivel-espelli-%1").arg(QCoreApplication::applicationPid());
        if (!QDir().mkpath(mountPoint))
            return false;
        if (!run(QStringLiteral("mount"), { "-o", "loop", "--", image, mountPoint })) {
            QDir().rmdir(mountPoint);
            return false;
        }
        m_mountPoints.insert(place, mountPoint);
        return true;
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
        // Where the sidebar and GIO both show a user's removable volume, and where the
        // system mounts disks of its own.
        if (!mount(QStringLiteral("media"), QStringLiteral("/media/") + MountTable::currentUser())
            || !mount(QStringLiteral("mnt"), QStringLiteral("/mnt")))
            QSKIP("no loop device or no permission to mount here: the eject of a real volume cannot be tried");
    }

    void cleanupTestCase()
    {
        for (const QString& mountPoint : std::as_const(m_mountPoints)) {
            if (isMounted(mountPoint))
                run(QStringLiteral("umount"), { "--", mountPoint });
            QDir().rmdir(mountPoint);
        }
        for (const QString& parent : std::as_const(m_madeParents))
            QDir().rmdir(parent);
    }

    void init()
    {
        m_workspace = std::make_unique<WorkspaceModel>();
        m_sidebar = std::make_unique<SidebarView>(m_workspace.get());
        VolumeStore::shared().refresh();
        for (const QString& mountPoint : std::as_const(m_mountPoints)) {
            if (isMounted(mountPoint))
                QTRY_VERIFY(rowOf(*m_sidebar, mountPoint));
        }
    }
    void cleanup()
    {
        m_sidebar.reset();
        m_workspace.reset();
    }

    // The eject fails while a file on the volume is open: the pane says why, in Italian,
    // and the volume stays.
    // The keyboard reaches the eject as the button does: the Menu key on the row.
    void busyVolumeShowsTheFailure_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("removable, through GIO") << QStringLiteral("media") << false;
        QTest::newRow("removable, from the keyboard") << QStringLiteral("media") << true;
        QTest::newRow("under /mnt, through umount") << QStringLiteral("mnt") << false;
        QTest::newRow("under /mnt, from the keyboard") << QStringLiteral("mnt") << true;
    }
    void busyVolumeShowsTheFailure()
    {
        QFETCH(QString, place);
        QFETCH(bool, keyboard);
        const QString mountPoint = m_mountPoints.value(place);
        QFile held(mountPoint + QStringLiteral("/aperto.txt"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        FileBrowserModel* pane = m_workspace->activePane();
        clickEject(mountPoint, keyboard);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!pane->errorMessage().isEmpty(), 30000);
        QCOMPARE(pane->errorMessage(),
            QStringLiteral("Impossibile espellere «%1»: il volume è in uso: chiudi i file aperti su di esso e riprova.")
                .arg(QFileInfo(mountPoint).fileName()));
        QVERIFY(isMounted(mountPoint));
        QVERIFY(rowOf(*m_sidebar, mountPoint));
    }

    // Nothing holds it: the volume is unmounted and leaves the list.
    void ejectRemovesTheVolume_data() { places(); }
    void ejectRemovesTheVolume()
    {
        QFETCH(QString, place);
        const QString mountPoint = m_mountPoints.value(place);
        FileBrowserModel* pane = m_workspace->activePane();
        clickEject(mountPoint);
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*m_sidebar, mountPoint), 30000);
        QVERIFY(!isMounted(mountPoint));
        QVERIFY2(pane->errorMessage().isEmpty(), qPrintable(pane->errorMessage()));
        // Gone already: another eject finds nothing to eject and says so.
        std::optional<std::optional<QString>> outcome;
        VolumeEject::eject(mountPoint, m_sidebar.get(), [&outcome](const std::optional<QString>& error) { outcome = error; });
        QTRY_VERIFY(outcome);
        QCOMPARE(*outcome,
            std::optional<QString>(QStringLiteral("Impossibile espellere «%1»: il volume non è più montato.")
                                       .arg(QFileInfo(mountPoint).fileName())));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestSidebarEject)
#include "tst_sidebareject.moc"
