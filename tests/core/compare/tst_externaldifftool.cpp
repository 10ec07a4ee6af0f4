/*
 * Checks how external diff tools are found, chosen and launched, with shell scripts in a temporary
 * folder standing in for the real programs. initTestCase points PATH and the desktop folders
 * there. The order of the tests matters: nothingInstalled needs the folder still empty, and
 * foundAndLaunched then fills it.
 */
#include "core/compare/ExternalDiffTool.h"

#include "../../support/TestEnvironment.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

// Fake tools on a private PATH: each writes its arguments, one per line, to a file.
class TestExternalDiffTool : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // PATH as it was before initTestCase, put back by cleanupTestCase.
    QByteArray m_path;

    QString bin() const { return m_dir.path() + QStringLiteral("/bin"); }
    // The script names /bin/sh by its full path and uses only shell builtins, so it runs although
    // PATH holds nothing but bin(). Each launch overwrites args.
    void fakeTool(const QString& folder, const QString& name)
    {
        QDir().mkpath(folder);
        QFile f(folder + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + QFile::encodeName(m_dir.path()) + "/args\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin()));
        // Neither this folder nor bin() exists yet, so the first test sees no tool at all;
        // foundAndLaunched creates both.
        ExternalDiffTool::desktopFolders() = { m_dir.path() + QStringLiteral("/applications") };
    }
    void cleanupTestCase() { qputenv("PATH", m_path); }

    void nothingInstalled()
    {
        QVERIFY(ExternalDiffTool::installed().isEmpty());
        UserDefaults::shared().setString(QStringLiteral("diffTool"), QStringLiteral("meld"));
        QVERIFY(!DiffLauncher::preferred());
        const auto error
            = ExternalDiffTool::byId(QStringLiteral("kdiff3"))->launch(QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b"));
        QCOMPARE(error.value_or(QString()), QStringLiteral("KDiff3 non si può lanciare da riga di comando."));
    }

    // Tools are found on PATH or through the program their desktop entry names, listed in
    // table order; the preferred one is the setting's when installed.
    void foundAndLaunched()
    {
        fakeTool(bin(), QStringLiteral("meld"));
        // This folder is not on PATH, so code can be found only through the Exec line of its
        // desktop entry.
        const QString elsewhere = m_dir.path() + QStringLiteral("/opt/code/bin");
        fakeTool(elsewhere, QStringLiteral("code"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/applications"));
        QFile entry(m_dir.path() + QStringLiteral("/applications/code.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nName=Code\nExec=" + QFile::encodeName(elsewhere) + "/code --unity-launch %F\n");
        entry.close();
        QStringList ids;
        for (const ExternalDiffTool& tool : ExternalDiffTool::installed())
            ids << tool.id;
        QCOMPARE(ids, (QStringList { QStringLiteral("meld"), QStringLiteral("vscode") }));
        UserDefaults::shared().setString(QStringLiteral("diffTool"), QStringLiteral("vscode"));
        QCOMPARE(DiffLauncher::preferred()->id, QStringLiteral("vscode"));
        UserDefaults::shared().setString(QStringLiteral("diffTool"), QStringLiteral("builtin"));
        QVERIFY(!DiffLauncher::preferred());

        // Paths go as they are: spaces, accents and a leading dash stay one argument.
        const QString left = m_dir.path() + QStringLiteral("/-a è.txt");
        const QString right = m_dir.path() + QStringLiteral("/b c.txt");
        const QString args = m_dir.path() + QStringLiteral("/args");
        // launch() gives back an error text or nothing, so a false result here means that no error
        // was reported.
        QVERIFY(!ExternalDiffTool::byId(QStringLiteral("meld"))->launch(QUrl::fromLocalFile(left), QUrl::fromLocalFile(right)));
        // The tool runs as a separate process, so args may be missing or half written at first; a
        // missing file reads as an empty list and QTRY_COMPARE asks again.
        auto written = [&args] {
            QFile out(args);
            return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                                 : QStringList();
        };
        QTRY_COMPARE(written(), (QStringList { QStringLiteral("--"), left, right }));
        // Without this the next wait could read what meld left behind.
        QFile::remove(args);
        QVERIFY(!ExternalDiffTool::byId(QStringLiteral("vscode"))->launch(QUrl::fromLocalFile(left), QUrl::fromLocalFile(right)));
        // Only the program is taken from the Exec line: --unity-launch and %F do not reach the
        // tool.
        QTRY_COMPARE(written(), (QStringList { QStringLiteral("--diff"), left, right }));

        // Only local files are handed to a tool.
        QVERIFY(ExternalDiffTool::byId(QStringLiteral("meld"))
                    ->launch(QUrl(QStringLiteral("sftp://h/x")), QUrl::fromLocalFile(right)));
    }
};

BRIVEL_TEST_MAIN(TestExternalDiffTool)
#include "tst_externaldifftool.moc"
