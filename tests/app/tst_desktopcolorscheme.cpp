#include "SessionBus.h"
#include "TestEnvironment.h"

#include "../../src/app/DesktopColorScheme.h"
#include "platform/UserDefaults.h"
#include "views/shell/AppearanceManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// A stand-in for the desktop's portal, in a process of its own on the test's bus: it
// answers Read with the colour scheme it was started with (wrapped in a second variant,
// as the portal does) and announces each new one read from its input with
// SettingChanged, as the portal does when the desktop switches between light and dark.
class PortalStandIn final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit PortalStandIn(uint scheme)
        : m_scheme(scheme)
    {
    }

    void change(uint scheme)
    {
        m_scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(m_scheme));
        QDBusConnection::sessionBus().send(signal);
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

private:
    uint m_scheme;
};

std::optional<int> portal(int argc, char** argv)
{
    if (argc < 3 || qstrcmp(argv[1], "--portal") != 0)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    PortalStandIn standIn(QByteArray(argv[2]).toUInt());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(kPath, &standIn, QDBusConnection::ExportAllSlots) || !bus.registerService(kService))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    // Each line of the input: the desktop's new scheme (0 none stated, 1 dark, 2 light).
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        while (pending.contains('\n')) {
            const QByteArray line = pending.left(pending.indexOf('\n'));
            pending.remove(0, line.size() + 1);
            standIn.change(line.trimmed().toUInt());
        }
    });
    return QCoreApplication::exec();
}
} // namespace

// The window follows the desktop's light or dark preference while it runs, as the portal
// announces it on the session bus.
class DesktopColorSchemeTest : public QObject
{
    Q_OBJECT

    SessionBus m_bus;

    std::unique_ptr<QProcess> startPortal(uint scheme)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--portal"), QString::number(scheme) });
        QByteArray out;
        if (!process->waitForStarted() || !TestEnvironment::waitForOutput(*process, out, "ready", 15000))
            return nullptr;
        return process;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QApplication::setStyle(QStringLiteral("Fusion"));
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("system"));
        AppearanceManager::shared().start();
    }

    // Started under one preference, then the desktop switches, and switches back: each
    // change is followed. "No preference" is what a desktop states for its light look.
    void followsEachSwitch_data()
    {
        QTest::addColumn<uint>("first");
        QTest::addColumn<QList<uint>>("switches");
        QTest::newRow("light, to dark and back") << 2u << QList<uint> { 1, 2 };
        QTest::newRow("dark, to light and back") << 1u << QList<uint> { 2, 1 };
        QTest::newRow("dark, to no preference") << 1u << QList<uint> { 0, 1, 0 };
        QTest::newRow("no preference, to dark") << 0u << QList<uint> { 1, 0 };
    }
    void followsEachSwitch()
    {
        QFETCH(uint, first);
        QFETCH(QList<uint>, switches);
        std::unique_ptr<QProcess> standIn = startPortal(first);
        QVERIFY(standIn);
        QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
        AppearanceManager::shared().setDesktopPrefersDark(std::nullopt);
        {
            DesktopColorScheme scheme;
            scheme.start();
            QTRY_COMPARE_WITH_TIMEOUT(AppearanceManager::shared().isDark(), first == 1, 15000);
            if (first != 0)
                QTRY_COMPARE(AppearanceManager::shared().desktopPrefersDark(), std::optional<bool>(first == 1));
            for (uint next : switches) {
                standIn->write(QByteArray::number(next) + '\n');
                QTRY_COMPARE_WITH_TIMEOUT(AppearanceManager::shared().isDark(), next == 1, 15000);
                const QColor window = QApplication::palette().color(QPalette::Window);
                QCOMPARE(window.lightness() < 128, next == 1);
            }
        }
        standIn->closeWriteChannel();
        QVERIFY(standIn->waitForFinished(15000));
    }

    // The portal comes after the window (started late in the session, or again after it
    // ended): what it states is read then, and its announcements are followed.
    void portalThatComesLater()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
        AppearanceManager::shared().setDesktopPrefersDark(std::nullopt);
        DesktopColorScheme scheme;
        scheme.start();
        for (int run = 0; run < 2; ++run) {
            std::unique_ptr<QProcess> standIn = startPortal(1);
            QVERIFY(standIn);
            QTRY_VERIFY_WITH_TIMEOUT(AppearanceManager::shared().isDark(), 15000);
            standIn->write("2\n");
            QTRY_VERIFY_WITH_TIMEOUT(!AppearanceManager::shared().isDark(), 15000);
            standIn->closeWriteChannel();
            QVERIFY(standIn->waitForFinished(15000));
            QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
        }
    }
};

BRIVEL_TEST_WIDGETS_MAIN_CHILD(DesktopColorSchemeTest, portal)
#include "tst_desktopcolorscheme.moc"
