#include "RenameFolder.h"
#include "TestEnvironment.h"

#include "core/rename/MultiRename.h"
#include "core/rename/MultiRenameError.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace
{
QString tool(const QString& name)
{
    return QStandardPaths::findExecutable(
        name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
}

// Runs a program to its end; its output on success, nothing (and `why` filled) otherwise.
std::optional<QString> run(const QString& program, const QStringList& arguments, QString* why)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("%1 %2: %3")
                       .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()).trimmed());
        return std::nullopt;
    }
    return QString::fromLocal8Bit(p.readAll()).trimmed();
}

RenameRule replace(const QString& find, const QString& with)
{
    RenameRule r(RenameRule::Kind::replace);
    r.find = find;
    r.replacement = with;
    r.caseSensitive = true;
    return r;
}
} // namespace

// Batch renames on a volume that ignores letter case (a memory stick formatted FAT or
// exFAT), mounted from a small image: the kernel's vfat through a loop device, or exFAT
// through FUSE on one. Where this machine lets no test mount a volume, the test skips.
class RenameCaseInsensitiveTest : public QObject
{
    Q_OBJECT

    QString m_mount;
    QString m_loop; // the loop device under a FUSE volume
    bool m_mounted = false;
    QString m_dir;

    QUrl at(const QString& name) const { return QUrl::fromLocalFile(m_dir + QLatin1Char('/') + name); }

    void make(const QStringList& names) const { RenameFolder::make(m_dir, names); }
    QStringList state() const { return RenameFolder::state(m_dir); }

    // A failed batch fails the test with its message (the volume must still be unmounted).
    static bool performs(const QList<RenamePair>& pairs)
    {
        try {
            MultiRename::perform(pairs);
            return true;
        } catch (const MultiRenameError& e) {
            qWarning("%s", qPrintable(e.message()));
            return false;
        }
    }

    QList<RenameResult> preview(const QStringList& names, const QList<RenameRule>& rules) const
    {
        QList<QUrl> urls;
        for (const QString& n : names)
            urls << at(n);
        return MultiRename::preview(MultiRename::sources(urls), rules, QDateTime::currentDateTime()).results;
    }

    // Empty when a volume that ignores case is mounted at m_mount; else why not.
    QString mountVolume()
    {
        if (!TestEnvironment::isRoot())
            return QStringLiteral("mounting an image needs root");
        const QString image = TestEnvironment::root() + QStringLiteral("/volume.img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 * 1024 * 1024))
            return QStringLiteral("cannot make the image file");
        file.close();
        QStringList reasons;
        QString why;
        const QString mkfsVfat = tool(QStringLiteral("mkfs.vfat"));
        const QString mount = tool(QStringLiteral("mount"));
        if (!mkfsVfat.isEmpty() && !mount.isEmpty()) {
            if (run(mkfsVfat, { QStringLiteral("--"), image }, &why)
                && run(mount,
                    { QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"), QStringLiteral("loop"),
                        QStringLiteral("--"), image, m_mount },
                    &why))
                return {};
            reasons << why;
        } else {
            reasons << QStringLiteral("no mkfs.vfat (dosfstools)");
        }
        const QString mkfsExfat = tool(QStringLiteral("mkfs.exfat"));
        const QString fuse = tool(QStringLiteral("mount.exfat-fuse"));
        const QString losetup = tool(QStringLiteral("losetup"));
        if (mkfsExfat.isEmpty() || fuse.isEmpty() || losetup.isEmpty() || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            reasons << QStringLiteral("no exFAT through FUSE (exfatprogs, exfat-fuse, /dev/fuse)");
            return reasons.join(QStringLiteral("; "));
        }
        if (!run(mkfsExfat, { image }, &why)) {
            reasons << why;
            return reasons.join(QStringLiteral("; "));
        }
        const std::optional<QString> loop = run(losetup, { QStringLiteral("--find"), QStringLiteral("--show"), image }, &why);
        if (!loop || !loop->startsWith(QStringLiteral("/dev/"))) {
            reasons << why;
            return reasons.join(QStringLiteral("; "));
        }
        m_loop = *loop;
        if (!run(fuse, { m_loop, m_mount }, &why)) {
            reasons << why;
            unmount();
            return reasons.join(QStringLiteral("; "));
        }
        return {};
    }

    // Whether or not the test case got to its end (a skipped initTestCase has none).
    void unmount()
    {
        if (m_mounted)
            run(tool(QStringLiteral("umount")), { QStringLiteral("--"), m_mount }, nullptr);
        m_mounted = false;
        if (!m_loop.isEmpty())
            run(tool(QStringLiteral("losetup")), { QStringLiteral("--detach"), m_loop }, nullptr);
        m_loop.clear();
    }

private slots:
    void initTestCase()
    {
        m_mount = TestEnvironment::makeTempDir(QStringLiteral("volume"));
        const QString why = mountVolume();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no volume that ignores letter case can be mounted here: ") + why));
        m_mounted = true;
        const QString probe = m_mount + QStringLiteral("/probe");
        TestEnvironment::writeFile(probe, "x");
        if (!QFileInfo::exists(m_mount + QStringLiteral("/PROBE"))) {
            unmount();
            QSKIP("the mounted volume tells letter cases apart");
        }
        QFile::remove(probe);
    }

    void cleanupTestCase() { unmount(); }

    void init()
    {
        static int count = 0;
        m_dir = m_mount + QStringLiteral("/t%1").arg(++count);
        QVERIFY(QDir().mkpath(m_dir));
    }

    // A rename that changes only the letter case finds the file itself under the new
    // name: it is no conflict, and it happens.
    void caseOnlyChange()
    {
        make({ "readme.txt" });
        const QList<RenameResult> results = preview({ "readme.txt" }, { replace("readme", "README") });
        QCOMPARE(results.at(0).newName, QStringLiteral("README.txt"));
        QCOMPARE(results.at(0).status, RenameStatus::ok());
        QVERIFY(performs({ { at("readme.txt"), at("README.txt") } }));
        QCOMPARE(state(), QStringList({ "README.txt=readme.txt" }));
    }

    // A new name that another file holds under another letter case is taken: the preview
    // says so, and a move asked for all the same replaces nothing.
    void nameTakenUpToCase()
    {
        make({ "a", "b" });
        const QList<RenameResult> results = preview({ "a" }, { replace("a", "B") });
        QCOMPARE(results.at(0).status, RenameStatus::conflict(QStringLiteral("Esiste già un file con questo nome")));
        try {
            MultiRename::perform({ { at("a"), at("B") } });
            QFAIL("the move replaced a file");
        } catch (const MultiRenameError& e) {
            QVERIFY(e.leftBehind().isEmpty());
        }
        QCOMPARE(state(), QStringList({ "a=a", "b=b" }));
    }

    // Two names exchanged with new letter cases: each new name is the other member's
    // old one, so both are free once the batch has moved them away.
    void exchangeWithNewCase()
    {
        make({ "x", "y" });
        const QList<RenameResult> results = preview({ "x", "y" }, { replace("x", "Y"), replace("y", "X") });
        QCOMPARE(results.at(0).newName, QStringLiteral("Y"));
        QCOMPARE(results.at(1).newName, QStringLiteral("X"));
        QCOMPARE(results.at(0).status, RenameStatus::ok());
        QCOMPARE(results.at(1).status, RenameStatus::ok());
        QVERIFY(performs({ { at("x"), at("Y") }, { at("y"), at("X") } }));
        QCOMPARE(state(), QStringList({ "X=y", "Y=x" }));
    }
};

BRIVEL_TEST_MAIN(RenameCaseInsensitiveTest)
#include "tst_renamecaseinsensitive.moc"
