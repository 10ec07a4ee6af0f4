#include "TestEnvironment.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
int modeOf(const QString& path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

// The folder of the program's socket without XDG_RUNTIME_DIR: a name in a folder every
// user can write to, so what is found under it is made private only when it is a real
// folder of ours, changed through the folder itself, and otherwise left untouched.
class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    void runtimeFolderWithoutTheVariable_data()
    {
        QTest::addColumn<QString>("found"); // what the name is before the start
        QTest::addColumn<bool>("taken"); // true: another folder is chosen
        // clang-format off
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("our folder, open to all") << "folder" << false;
        QTest::newRow("a link to a folder of ours") << "link" << true;
        QTest::newRow("another user's folder") << "foreign" << true;
        QTest::newRow("a file") << "file" << true;
        // clang-format on
    }
    void runtimeFolderWithoutTheVariable()
    {
        QFETCH(QString, found);
        QFETCH(bool, taken);
        const QString temp = TestEnvironment::makeTempDir(QStringLiteral("tmp"));
        const QString name = temp + QStringLiteral("/brivel-runtime-%1").arg(::getuid());
        const QString target = TestEnvironment::makeTempDir(QStringLiteral("altrove"));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        if (found == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(name));
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0777) == 0);
        } else if (found == QLatin1String("link")) {
            QVERIFY(QFile::link(target, name));
        } else if (found == QLatin1String("foreign")) {
            if (::getuid() != 0)
                QSKIP("making another user's folder needs root");
            QVERIFY(QDir().mkdir(name));
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0777) == 0);
            QVERIFY(::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0);
        } else if (found == QLatin1String("file")) {
            TestEnvironment::writeFile(name, "x");
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0666) == 0);
        }
        const int before = modeOf(name);

        const QString chosen = AppPaths::runtimeDirIn(temp);
        QCOMPARE(chosen == name, !taken);
        QCOMPARE(modeOf(chosen), 0700);
        struct stat st {
        };
        QCOMPARE(::lstat(QFile::encodeName(chosen).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        if (taken) {
            // Nothing found under the name was changed, nor what a link points to.
            QCOMPARE(modeOf(name), before);
            QCOMPARE(modeOf(target), 0755);
            QVERIFY(chosen.startsWith(AppPaths::cacheDir() + QLatin1Char('/')));
        }
        // The next start finds the same folder.
        QCOMPARE(AppPaths::runtimeDirIn(temp), chosen);
    }
};

BRIVEL_TEST_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
