#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace
{
// A server package as Debian makes them: an init script and a systemd unit, each enabled
// and started by its maintainer script, and a socket enabled for every user's session.
// Started, it leaves a mark. It depends on a package with a system unit of its own that is
// no server, enabled as it installs.
const char* const kControl = "Package: brivel-test-peer\n"
                             "Version: 1.0\n"
                             "Architecture: all\n"
                             "Depends: brivel-test-helper\n"
                             "Maintainer: Brivel <tests@brivel.invalid>\n"
                             "Description: a server that must not start at install\n";
const char* const kHelperControl = "Package: brivel-test-helper\n"
                                   "Version: 1.0\n"
                                   "Architecture: all\n"
                                   "Maintainer: Brivel <tests@brivel.invalid>\n"
                                   "Description: a system service that is no server\n";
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
const char* const kHelperUnit = "[Unit]\nDescription=Brivel test helper\n[Service]\nExecStart=/bin/sleep infinity\n"
                                "[Install]\nWantedBy=multi-user.target\n";
const char* const kUserSocket = "[Socket]\nListenStream=%t/brivel-test-peer\n[Install]\nWantedBy=sockets.target\n";
// What debhelper writes into a server's postinst; in the middle, the test's hook, where a
// row cuts the installation off.
const char* const kPostinst
    = "#!/bin/sh\n"
      "set -e\n"
      "if [ \"$1\" = configure ]; then\n"
      "  update-rc.d brivel-test-peer defaults >/dev/null\n"
      "  invoke-rc.d --skip-systemd-native brivel-test-peer start || exit 1\n"
      "  deb-systemd-helper unmask brivel-test-peer.service >/dev/null || true\n"
      "  if deb-systemd-helper --quiet was-enabled brivel-test-peer.service; then\n"
      "    deb-systemd-helper enable brivel-test-peer.service >/dev/null || true\n"
      "  fi\n"
      "  deb-systemd-helper --user enable brivel-test-peer.socket >/dev/null || true\n"
      "  if [ -n \"${BRIVEL_TEST_HOOK:-}\" ] && [ -e \"$BRIVEL_TEST_HOOK\" ]; then \"$BRIVEL_TEST_HOOK\"; fi\n"
      "  if [ -d /run/systemd/system ]; then\n"
      "    systemctl --system daemon-reload >/dev/null || true\n"
      "    deb-systemd-invoke start brivel-test-peer.service >/dev/null || true\n"
      "  fi\n"
      "fi\n";
const char* const kHelperPostinst = "#!/bin/sh\n"
                                    "set -e\n"
                                    "if [ \"$1\" = configure ]; then\n"
                                    "  deb-systemd-helper unmask brivel-test-helper.service >/dev/null || true\n"
                                    "  if deb-systemd-helper --quiet was-enabled brivel-test-helper.service; then\n"
                                    "    deb-systemd-helper enable brivel-test-helper.service >/dev/null || true\n"
                                    "  fi\n"
                                    "fi\n";

// Runs in a mount namespace of its own, where /etc, /usr and /var are overlays whose changes
// land in the test's folder, and /run is empty (no systemd runs): the machine stands for a
// fresh one, in runlevel 2 of sysvinit, and never sees any of it. Its arguments: the overlay
// folder, the policy-rc.d there before (or "none"), what runs after the first installation
// ("none", "again": the same installation, "recover": the recovery alone), then the command
// the guard runs. The first installation runs in a session of its own, which a row may kill
// whole, as a power cut would.
const char* const kScenario = R"SH(set -eu
overlay=$1 before=$2 again=$3
shift 3
for d in etc usr var; do
  mkdir -p "$overlay/$d-up" "$overlay/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$overlay/$d-up,workdir=$overlay/$d-work" "/$d"
done
mount -t tmpfs tmpfs /run
rm -rf /sbin/runlevel /usr/sbin/policy-rc.d /usr/sbin/.policy-rc.d.brivel-* /var/lib/brivel-test-peer-started \
  /var/lib/brivel-setup
printf '#!/bin/sh\necho N 2\n' >/sbin/runlevel
chmod 755 /sbin/runlevel
if [ "$before" != none ]; then
  cp -- "$before" /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi
# A service the administrator enabled before: it stays so. Another one, which a row
# enables while the packages install.
printf '[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' >/lib/systemd/system/brivel-test-kept.service
cp /lib/systemd/system/brivel-test-kept.service /lib/systemd/system/brivel-test-other.service
mkdir -p /etc/systemd/system/multi-user.target.wants
ln -sf /lib/systemd/system/brivel-test-kept.service /etc/systemd/system/multi-user.target.wants/
echo "policy-before=$(stat -c %i /usr/sbin/policy-rc.d 2>/dev/null || echo none)"
status=0
setsid bash -c '. "$GUARD"; export BRIVEL_TEST_GUARD_PID=$$; service_guard_run brivel-test-peer -- "$@"' bash "$@" || status=$?
echo "first=$status"
case $again in
  again) status=0; bash -c '. "$GUARD"; service_guard_run brivel-test-peer -- "$@"' bash "$@" || status=$? ;;
  recover) status=0; bash -c '. "$GUARD"; service_guard_recover' || status=$? ;;
esac
echo "status=$status"
echo "started=$([ -e /var/lib/brivel-test-peer-started ] && echo yes || echo no)"
echo "policy-after=$(stat -c %i /usr/sbin/policy-rc.d 2>/dev/null || echo none)"
if [ -e /usr/sbin/policy-rc.d ]; then echo "policy-text=$(sed -n 2p /usr/sbin/policy-rc.d)"; fi
for f in /usr/sbin/.policy-rc.d.brivel-*; do
  if [ -e "$f" ]; then echo "aside=$(sed -n 2p "$f")"; fi
done
echo "journal=$([ -e /var/lib/brivel-setup/install-journal ] && echo yes || echo no)"
echo "peer=$(dpkg-query -W -f='${Status}' brivel-test-peer 2>/dev/null || echo none)"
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
// system services, and whatever policy-rc.d the administrator had is back afterwards, however
// the installation ends; nothing else changes. Real packages, installed by dpkg with their
// maintainer scripts, in a private copy of the system.
class InstallPackagesTest : public QObject
{
    Q_OBJECT
    QString m_package;
    QString m_helper;
    QString m_guard;

    QString buildPackage(const QString& name, const QList<QPair<QString, QByteArray>>& files, const QStringList& executables)
    {
        const QString tree = TestEnvironment::makeTempDir(name);
        for (const auto& [path, bytes] : files)
            TestEnvironment::writeFile(tree + path, bytes);
        for (const QString& script : executables)
            QFile::setPermissions(
                tree + script, QFile::permissions(tree + script) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        const QString deb = TestEnvironment::root() + QLatin1Char('/') + name + QStringLiteral(".deb");
        if (QProcess::execute(
                QStringLiteral("dpkg-deb"), { QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree, deb })
            != 0)
            return {};
        return deb;
    }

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
        m_package = buildPackage(QStringLiteral("brivel-test-peer"),
            { { QStringLiteral("/DEBIAN/control"), kControl },
                { QStringLiteral("/DEBIAN/conffiles"), "/etc/init.d/brivel-test-peer\n" },
                { QStringLiteral("/DEBIAN/postinst"), kPostinst },
                { QStringLiteral("/etc/init.d/brivel-test-peer"), kInitScript },
                { QStringLiteral("/lib/systemd/system/brivel-test-peer.service"), kUnit },
                { QStringLiteral("/usr/lib/systemd/user/brivel-test-peer.socket"), kUserSocket } },
            { QStringLiteral("/DEBIAN/postinst"), QStringLiteral("/etc/init.d/brivel-test-peer") });
        m_helper = buildPackage(QStringLiteral("brivel-test-helper"),
            { { QStringLiteral("/DEBIAN/control"), kHelperControl }, { QStringLiteral("/DEBIAN/postinst"), kHelperPostinst },
                { QStringLiteral("/lib/systemd/system/brivel-test-helper.service"), kHelperUnit } },
            { QStringLiteral("/DEBIAN/postinst") });
        QVERIFY(!m_package.isEmpty() && !m_helper.isEmpty());
    }

    void serversNeitherStartNorStayEnabled_data()
    {
        QTest::addColumn<QByteArray>("before"); // the policy-rc.d there before, empty: none
        QTest::addColumn<QByteArray>("seam"); // what another process does at the guard's steps
        QTest::addColumn<QByteArray>("hook"); // what happens in the middle of the server's postinst
        QTest::addColumn<QString>("again"); // what runs after the first installation
        QTest::addColumn<int>("status"); // of the last run
        QTest::addColumn<QString>("after"); // the second line of the policy-rc.d there after, or "none"
        QTest::addColumn<bool>("same"); // it is the very file that was there before
        QTest::addColumn<QStringList>("aside"); // the second lines of those left beside it
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("others"); // what else is enabled after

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
        // The whole installation ends at once, the guard with it, as at a power cut: only the
        // next run can put the machine back.
        auto cut = [](const char* step) { return QByteArray(step) + ") kill -KILL 0 ;;"; };
        const QByteArray cutInPostinst = "kill -KILL 0";
        const QString cutOff = QStringLiteral("an earlier installation was cut off");
        const QString none = QStringLiteral("none");
        const QStringList no;
        const QStringList other { QStringLiteral("systemd/system/multi-user.target.wants/brivel-test-other.service") };
        // clang-format off
        QTest::newRow("none before") << QByteArray() << QByteArray() << QByteArray() << none << 0 << none << false << no
            << QString() << no;
        QTest::newRow("the administrator's before") << permissive << QByteArray() << QByteArray() << none << 0 << admin << true
            << no << QString() << no;
        QTest::newRow("left by an interrupted earlier version") << interrupted << QByteArray() << QByteArray() << none << 0
            << none << false << no << "was left by an interrupted run: it is removed" << no;
        QTest::newRow("ours removed meanwhile") << QByteArray() << QByteArray("restoring) rm /usr/sbin/policy-rc.d ;;")
            << QByteArray() << none << 0 << none << false << no << QString() << no;
        QTest::newRow("ours replaced meanwhile") << QByteArray() << replace << QByteArray() << none << 0 << another << false
            << no << "was replaced while packages installed: the new one is left as it is" << no;
        QTest::newRow("ours replaced, the administrator's waiting") << permissive << replace << QByteArray() << none << 0
            << another << false << QStringList { admin } << "its name is taken" << no;
        QTest::newRow("another appears before the administrator's is back") << permissive << appear << QByteArray() << none
            << 0 << another << false << QStringList { admin } << "its name is taken" << no;
        QTest::newRow("the installation fails") << permissive << QByteArray() << QByteArray("exit 1") << none << 1 << admin
            << true << no << QString() << no;
        QTest::newRow("someone else enables a unit meanwhile") << permissive
            << QByteArray("installed) ln -s /lib/systemd/system/brivel-test-other.service "
                          "/etc/systemd/system/multi-user.target.wants/ ;;")
            << QByteArray() << none << 0 << admin << true << no << QString() << other;
        QTest::newRow("Ctrl+C") << permissive << QByteArray() << QByteArray("kill -INT $BRIVEL_TEST_GUARD_PID") << none
            << 130 << admin << true << no << QString() << no;
        QTest::newRow("SIGTERM") << permissive << QByteArray() << QByteArray("kill -TERM $BRIVEL_TEST_GUARD_PID") << none
            << 143 << admin << true << no << QString() << no;
        QTest::newRow("the terminal closes") << permissive << QByteArray() << QByteArray("kill -HUP $BRIVEL_TEST_GUARD_PID")
            << none << 129 << admin << true << no << QString() << no;
        QTest::newRow("cut off while the administrator's is set aside") << permissive << cut("saved") << QByteArray()
            << QStringLiteral("again") << 0 << admin << true << no << cutOff << no;
        QTest::newRow("cut off before apt starts") << permissive << cut("installed") << QByteArray()
            << QStringLiteral("again") << 0 << admin << true << no << cutOff << no;
        QTest::newRow("cut off in the middle of the installation") << permissive << QByteArray() << cutInPostinst
            << QStringLiteral("again") << 0 << admin << true << no << cutOff << no;
        QTest::newRow("cut off in the middle, none before") << QByteArray() << QByteArray() << cutInPostinst
            << QStringLiteral("again") << 0 << none << false << no << cutOff << no;
        QTest::newRow("cut off before disabling, then nothing is missing") << permissive << cut("disabling") << QByteArray()
            << QStringLiteral("recover") << 0 << admin << true << no << cutOff << no;
        // clang-format on
    }

    void serversNeitherStartNorStayEnabled()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, seam);
        QFETCH(QByteArray, hook);
        QFETCH(QString, again);
        QFETCH(int, status);
        QFETCH(QString, after);
        QFETCH(bool, same);
        QFETCH(QStringList, aside);
        QFETCH(QString, warning);
        QFETCH(QStringList, others);

        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("system"));
        QString policy = QStringLiteral("none");
        if (!before.isEmpty()) {
            policy = folder + QStringLiteral("/policy-before");
            TestEnvironment::writeFile(policy, before);
        }
        // The seam acts once: the run after a cut goes through.
        const QString seamScript = folder + QStringLiteral("/seam");
        const QByteArray fired = "'" + QFile::encodeName(folder) + "/seam-fired'";
        const qsizetype arm = seam.indexOf(") ");
        if (arm >= 0)
            seam.insert(arm + 2, ": >" + fired + "; ");
        TestEnvironment::writeFile(
            seamScript, "#!/bin/sh\n[ -e " + fired + " ] && exit 0\ncase $1 in\n" + seam + "\nesac\nexit 0\n");
        QFile::setPermissions(seamScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString hookScript = folder + QStringLiteral("/hook");
        if (!hook.isEmpty()) {
            TestEnvironment::writeFile(hookScript, "#!/bin/sh\nrm -f \"$0\"\n" + hook + "\n");
            QFile::setPermissions(hookScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("GUARD", QFile::encodeName(m_guard));
        qputenv("BRIVEL_GUARD_SEAM", QFile::encodeName(seamScript));
        qputenv("BRIVEL_TEST_HOOK", QFile::encodeName(hookScript));
        QByteArray error;
        const QString report = runIn(folder,
            { QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("bash"), QStringLiteral("-c"), QString::fromUtf8(kScenario), QStringLiteral("bash"),
                folder + QStringLiteral("/overlay"), policy, again, QStringLiteral("dpkg"), QStringLiteral("-i"), m_helper,
                m_package },
            &error);
        qunsetenv("BRIVEL_GUARD_SEAM");
        qunsetenv("BRIVEL_TEST_HOOK");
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
        QVERIFY2(value(QStringLiteral("status")) == QStringList { QString::number(status) }, qPrintable(context));
        // The server never ran, and nothing of it waits for the next boot; what the
        // administrator had enabled, what another enabled meanwhile, the unit of the package
        // it depends on and the users' socket stay.
        QVERIFY2(value(QStringLiteral("started")) == QStringList { QStringLiteral("no") }, qPrintable(context));
        QStringList enabled { QStringLiteral("systemd/system/multi-user.target.wants/brivel-test-helper.service"),
            QStringLiteral("systemd/system/multi-user.target.wants/brivel-test-kept.service"),
            QStringLiteral("systemd/user/sockets.target.wants/brivel-test-peer.socket") };
        enabled += others;
        std::sort(enabled.begin(), enabled.end());
        QStringList found = value(QStringLiteral("enabled"));
        std::sort(found.begin(), found.end());
        QVERIFY2(found == enabled, qPrintable(context));
        QVERIFY2(context.contains(QStringLiteral("Installed without starting or enabling their services: ")
                     + QStringLiteral("brivel-test-peer.service brivel-test-peer\n")),
            qPrintable(context));
        // Nothing is left for a later run to finish, and the packages are whole.
        QVERIFY2(value(QStringLiteral("journal")) == QStringList { QStringLiteral("no") }, qPrintable(context));
        if (status == 0 || status > 128)
            QVERIFY2(
                value(QStringLiteral("peer")) == QStringList { QStringLiteral("install ok installed") }, qPrintable(context));

        QCOMPARE(value(QStringLiteral("policy-after")).size(), 1);
        if (after == QLatin1String("none")) {
            QCOMPARE(value(QStringLiteral("policy-after")).first(), QStringLiteral("none"));
        } else {
            QCOMPARE(value(QStringLiteral("policy-text")), QStringList { after });
            // The administrator's own file is back, not a copy of it.
            if (same)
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
