#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace
{
// A server package as Debian makes them: an init script and a systemd unit, each enabled
// and started by its maintainer script, and a socket enabled for every user's session.
// Started, it leaves a mark.
const char* const kControl = "Package: brivel-test-peer\n"
                             "Version: 1.0\n"
                             "Architecture: all\n"
                             "Maintainer: Brivel <tests@brivel.invalid>\n"
                             "Description: a server that must not start at install\n";
const char* const kInitScript = "#!/bin/sh\n"
                                "### BEGIN INIT INFO\n"
                                "# Provides:          brivel-test-peer\n"
                                "# Required-Start:\n"
                                "# Required-Stop:\n"
                                "# Default-Start:     2 3 4 5\n"
                                "# Default-Stop:      0 1 6\n"
                                "# Short-Description: Brivel test peer\n"
                                "### END INIT INFO\n"
                                "[ \"$1\" = start ] && touch /var/lib/brivel-test-peer-started\n"
                                "exit 0\n";
const char* const kUnit = "[Unit]\nDescription=Brivel test peer\n[Service]\nExecStart=/bin/sleep infinity\n"
                          "[Install]\nWantedBy=multi-user.target\n";
const char* const kUserSocket = "[Socket]\nListenStream=%t/brivel-test-peer\n[Install]\nWantedBy=sockets.target\n";
// What debhelper writes into a server's postinst.
const char* const kPostinst = "#!/bin/sh\n"
                              "set -e\n"
                              "if [ \"$1\" = configure ]; then\n"
                              "  update-rc.d brivel-test-peer defaults >/dev/null\n"
                              "  invoke-rc.d --skip-systemd-native brivel-test-peer start || exit 1\n"
                              "  deb-systemd-helper unmask brivel-test-peer.service >/dev/null || true\n"
                              "  if deb-systemd-helper --quiet was-enabled brivel-test-peer.service; then\n"
                              "    deb-systemd-helper enable brivel-test-peer.service >/dev/null || true\n"
                              "  fi\n"
                              "  deb-systemd-helper --user enable brivel-test-peer.socket >/dev/null || true\n"
                              "  if [ -d /run/systemd/system ]; then\n"
                              "    systemctl --system daemon-reload >/dev/null || true\n"
                              "    deb-systemd-invoke start brivel-test-peer.service >/dev/null || true\n"
                              "  fi\n"
                              "fi\n";

// Runs in a mount namespace of its own, where /etc, /usr and /var are overlays whose changes
// land in the test's folder, and /run is empty (no systemd runs): the machine stands for a
// fresh one, in runlevel 2 of sysvinit, and never sees any of it. Its arguments: the overlay
// folder, the policy-rc.d there before (or "none"), then the command the guard runs.
const char* const kScenario = R"SH(set -eu
overlay=$1 before=$2
shift 2
for d in etc usr var; do
  mkdir -p "$overlay/$d-up" "$overlay/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$overlay/$d-up,workdir=$overlay/$d-work" "/$d"
done
mount -t tmpfs tmpfs /run
rm -f /sbin/runlevel /usr/sbin/policy-rc.d /usr/sbin/.policy-rc.d.brivel-* /var/lib/brivel-test-peer-started
printf '#!/bin/sh\necho N 2\n' >/sbin/runlevel
chmod 755 /sbin/runlevel
if [ "$before" != none ]; then
  cp -- "$before" /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi
# A service the administrator enabled before: it stays so.
printf '[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' >/lib/systemd/system/brivel-test-kept.service
mkdir -p /etc/systemd/system/multi-user.target.wants
ln -sf /lib/systemd/system/brivel-test-kept.service /etc/systemd/system/multi-user.target.wants/
echo "policy-before=$(stat -c %i /usr/sbin/policy-rc.d 2>/dev/null || echo none)"
status=0
( . "$GUARD"; service_guard_run "$@" ) || status=$?
echo "status=$status"
echo "started=$([ -e /var/lib/brivel-test-peer-started ] && echo yes || echo no)"
echo "policy-after=$(stat -c %i /usr/sbin/policy-rc.d 2>/dev/null || echo none)"
if [ -e /usr/sbin/policy-rc.d ]; then echo "policy-text=$(sed -n 2p /usr/sbin/policy-rc.d)"; fi
for f in /usr/sbin/.policy-rc.d.brivel-*; do
  if [ -e "$f" ]; then echo "aside=$(sed -n 2p "$f")"; fi
done
cd /etc
for link in systemd/system/*.wants/* systemd/user/*.wants/* rc2.d/S*; do
  case $link in *brivel-test*) echo "enabled=$link" ;; esac
done
)SH";

QString runIn(const QString& folder, const QStringList& arguments, QByteArray* error = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForFinished(120000))
        return QStringLiteral("(did not end)");
    if (error)
        *error = process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

// The packages the setup installs, test servers among them, neither start nor stay enabled as
// system services, and whatever policy-rc.d the administrator had is back afterwards. A real
// package, installed by dpkg with its maintainer script, in a private copy of the system.
class InstallPackagesTest : public QObject
{
    Q_OBJECT
    QString m_package;
    QString m_guard;

private slots:
    void initTestCase()
    {
        if (!TestEnvironment::isRoot())
            QSKIP("installing a package into a private copy of the system needs root");
        m_guard = TestEnvironment::sourceDir() + QStringLiteral("/scripts/service-guard.sh");
        QVERIFY(QFile::exists(m_guard));
        if (QProcess::execute(QStringLiteral("unshare"),
                { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("true") })
            != 0)
            QSKIP("no private mount namespace here");
        const QString probe = TestEnvironment::makeTempDir(QStringLiteral("probe"));
        QDir().mkpath(probe + QStringLiteral("/up"));
        QDir().mkpath(probe + QStringLiteral("/work"));
        QDir().mkpath(probe + QStringLiteral("/on"));
        const QString options = QStringLiteral("lowerdir=/etc,upperdir=%1/up,workdir=%1/work").arg(probe);
        if (QProcess::execute(QStringLiteral("unshare"),
                { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("mount"),
                    QStringLiteral("-t"), QStringLiteral("overlay"), QStringLiteral("overlay"), QStringLiteral("-o"), options,
                    probe + QStringLiteral("/on") })
            != 0)
            QSKIP("no overlay mounts here");
        const QString tree = TestEnvironment::makeTempDir(QStringLiteral("package"));
        TestEnvironment::writeFile(tree + QStringLiteral("/DEBIAN/control"), kControl);
        TestEnvironment::writeFile(tree + QStringLiteral("/DEBIAN/conffiles"), "/etc/init.d/brivel-test-peer\n");
        TestEnvironment::writeFile(tree + QStringLiteral("/DEBIAN/postinst"), kPostinst);
        TestEnvironment::writeFile(tree + QStringLiteral("/etc/init.d/brivel-test-peer"), kInitScript);
        TestEnvironment::writeFile(tree + QStringLiteral("/lib/systemd/system/brivel-test-peer.service"), kUnit);
        TestEnvironment::writeFile(tree + QStringLiteral("/usr/lib/systemd/user/brivel-test-peer.socket"), kUserSocket);
        for (const char* script : { "/DEBIAN/postinst", "/etc/init.d/brivel-test-peer" })
            QFile::setPermissions(tree + QLatin1String(script),
                QFile::permissions(tree + QLatin1String(script)) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        m_package = TestEnvironment::root() + QStringLiteral("/brivel-test-peer.deb");
        QCOMPARE(QProcess::execute(QStringLiteral("dpkg-deb"),
                     { QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree, m_package }),
            0);
    }

    void serversNeitherStartNorStayEnabled_data()
    {
        QTest::addColumn<QByteArray>("before"); // the policy-rc.d there before, empty: none
        QTest::addColumn<QByteArray>("seam"); // what another process does at the guard's steps
        QTest::addColumn<bool>("installs");
        QTest::addColumn<QString>("after"); // the second line of the policy-rc.d there after, or "none"
        QTest::addColumn<QStringList>("aside"); // the second lines of those left beside it
        QTest::addColumn<QString>("warning");

        const QByteArray permissive = "#!/bin/sh\n# the administrator's\nexit 0\n";
        const QString admin = QStringLiteral("# the administrator's");
        const QString marker = QStringLiteral("# Written by Brivel's scripts/install-packages.sh while it installs packages.");
        const QByteArray interrupted = "#!/bin/sh\n" + marker.toUtf8() + "\nexit 101\n";
        // Another program's policy, which refuses starts too.
        const QString another = QStringLiteral("# another");
        const QByteArray write = "printf '#!/bin/sh\\n# another\\nexit 101\\n' >/usr/sbin/.new && chmod 755 /usr/sbin/.new "
                                 "&& mv /usr/sbin/.new /usr/sbin/policy-rc.d";
        const QByteArray replace = "installed) " + write + " ;;";
        const QByteArray appear = "putting-back) " + write + " ;;";
        // clang-format off
        QTest::newRow("none before") << QByteArray() << QByteArray() << true << "none" << QStringList() << QString();
        QTest::newRow("the administrator's before") << permissive << QByteArray() << true << admin << QStringList() << QString();
        QTest::newRow("left by an interrupted run") << interrupted << QByteArray() << true << marker << QStringList()
            << "was left by an interrupted run";
        QTest::newRow("ours removed meanwhile") << QByteArray() << QByteArray("restoring) rm /usr/sbin/policy-rc.d ;;") << true
            << "none" << QStringList() << QString();
        QTest::newRow("ours replaced meanwhile") << QByteArray() << replace << true << another << QStringList()
            << "was replaced while packages installed: the new one is left as it is";
        QTest::newRow("ours replaced, the administrator's waiting") << permissive << replace << true << another
            << QStringList { admin } << "its name is taken";
        QTest::newRow("another appears before the administrator's is back") << permissive << appear << true << another
            << QStringList { admin } << "its name is taken";
        QTest::newRow("the installation fails") << permissive << QByteArray() << false << admin << QStringList() << QString();
        // clang-format on
    }

    void serversNeitherStartNorStayEnabled()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, seam);
        QFETCH(bool, installs);
        QFETCH(QString, after);
        QFETCH(QStringList, aside);
        QFETCH(QString, warning);

        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("system"));
        QString policy = QStringLiteral("none");
        if (!before.isEmpty()) {
            policy = folder + QStringLiteral("/policy-before");
            TestEnvironment::writeFile(policy, before);
        }
        const QString seamScript = folder + QStringLiteral("/seam");
        TestEnvironment::writeFile(seamScript, "#!/bin/sh\ncase $1 in\n" + seam + "\nesac\nexit 0\n");
        QFile::setPermissions(seamScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString package = installs ? m_package : folder + QStringLiteral("/missing.deb");
        qputenv("GUARD", QFile::encodeName(m_guard));
        qputenv("BRIVEL_GUARD_SEAM", QFile::encodeName(seamScript));
        QByteArray error;
        const QString report = runIn(folder,
            { QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("bash"), QStringLiteral("-c"), QString::fromUtf8(kScenario), QStringLiteral("bash"),
                folder + QStringLiteral("/overlay"), policy, QStringLiteral("dpkg"), QStringLiteral("-i"), package },
            &error);
        qunsetenv("BRIVEL_GUARD_SEAM");
        const QStringList lines = report.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        auto value = [&lines](const QString& key) {
            QStringList values;
            for (const QString& line : lines) {
                if (line.startsWith(key + QLatin1Char('=')))
                    values << line.mid(key.size() + 1);
            }
            return values;
        };
        const QString context = report + QString::fromUtf8(error);
        QCOMPARE(value(QStringLiteral("status")).size(), 1);
        QVERIFY2((value(QStringLiteral("status")).first() == QLatin1String("0")) == installs, qPrintable(context));
        // The server never ran, and nothing of it waits for the next boot or login; what
        // the administrator had enabled stays.
        QVERIFY2(value(QStringLiteral("started")) == QStringList { QStringLiteral("no") }, qPrintable(context));
        QCOMPARE(value(QStringLiteral("enabled")),
            QStringList { QStringLiteral("systemd/system/multi-user.target.wants/brivel-test-kept.service") });
        if (installs)
            QVERIFY2(context.contains(QStringLiteral("Installed without starting or enabling their services: ")
                         + QStringLiteral("brivel-test-peer.service brivel-test-peer brivel-test-peer.socket")),
                qPrintable(context));

        QCOMPARE(value(QStringLiteral("policy-after")).size(), 1);
        if (after == QLatin1String("none")) {
            QCOMPARE(value(QStringLiteral("policy-after")).first(), QStringLiteral("none"));
        } else {
            QCOMPARE(value(QStringLiteral("policy-text")), QStringList { after });
            // The administrator's own file is back, not a copy of it.
            if (seam.isEmpty())
                QCOMPARE(value(QStringLiteral("policy-after")), value(QStringLiteral("policy-before")));
        }
        QCOMPARE(value(QStringLiteral("aside")), aside);
        if (warning.isEmpty())
            QVERIFY2(!error.contains("install-packages: "), error.constData());
        else
            QVERIFY2(QString::fromUtf8(error).contains(warning), error.constData());
        for (const QString& left : aside) {
            Q_UNUSED(left)
            QVERIFY2(error.contains("/usr/sbin/.policy-rc.d.brivel-saved-"), error.constData()); // named where it waits
        }
    }
};

BRIVEL_TEST_MAIN(InstallPackagesTest)
#include "tst_installpackages.moc"
