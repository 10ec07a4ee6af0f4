/*
 * Checks how OpenWith finds the applications for a file, opens files with one of them, and picks a
 * terminal. initTestCase() first writes desktop entries, the type index and the default choices
 * into the private XDG folders, and the later tests rely on them. Instead of real programs, small
 * scripts are launched that write down their arguments, and the tests wait for that record and
 * compare it. The terminal test replaces PATH for its duration, so just its own fake terminals can
 * be found.
 */
#include "TestEnvironment.h"
#include "core/info/OpenWith.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Desktop entries and defaults written into the test's private XDG folders: GIO reads them
// as it reads the desktop's own.
class TestOpenWith : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the script that the entries run. It writes its record as "launched" in its own
    // folder, which is m_dir, where the tests look for it.
    QString m_record;

    // Makes the missing parent folders first and replaces an existing file. The execute permission
    // is added to those the file already has.
    static void write(const QString& path, const QByteArray& text, bool executable = false)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    // Ends the program if the variable is empty, since the entries would otherwise be written to a
    // path outside the private folders. The result ends in a slash, so an entry's file name can be
    // added directly.
    static QString applications()
    {
        if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
            qFatal("the test runs only in its private folders");
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/");
    }

    // types is a list in the desktop entry format, with a semicolon after each type. The %F in
    // exec is where the launcher puts the paths of all files in one call.
    void entry(const QString& id, const QByteArray& name, const QByteArray& types, const QByteArray& exec)
    {
        write(applications() + id,
            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + types + "\n");
    }

    // Our own entries, in the order listed; the desktop's own applications are left out.
    static QStringList names(const QList<OpenWith::AppInfo>& apps)
    {
        // The default is marked with a star, as in "Brivel Zeta*", so one list of strings carries
        // both the order and the default. The prefix filter keeps the result the same whatever
        // else is installed.
        QStringList result;
        for (const OpenWith::AppInfo& app : apps) {
            if (app.name.startsWith(QLatin1String("Brivel ")))
                result.append(app.name + (app.isDefault ? QStringLiteral("*") : QString()));
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the entries are written, because their Exec lines contain this path.
        m_record = m_dir.filePath(QStringLiteral("record.sh"));
        // Writes each argument on a line of its own, then renames into place.
        write(m_record,
            "#!/bin/sh\nout=\"$(/usr/bin/dirname \"$0\")/launched\"\nprintf '%s\\n' \"$@\" > \"$out.tmp\"\n/usr/bin/mv "
            "\"$out.tmp\" "
            "\"$out\"\n",
            true);
        const QByteArray record = QFile::encodeName(m_record);
        entry(QStringLiteral("brivel-zeta.desktop"), "Brivel Zeta", "text/plain;", record + " %F");
        entry(QStringLiteral("brivel-alpha.desktop"), "Brivel alpha", "text/plain;", record + " %F");
        entry(QStringLiteral("brivel-beta.desktop"), "Brivel Beta", "text/plain;", record + " %F");
        entry(QStringLiteral("brivel-app10.desktop"), "Brivel app10", "text/plain;", record + " %F");
        entry(QStringLiteral("brivel-app9.desktop"), "Brivel app9", "text/plain;", record + " %F");
        entry(QStringLiteral("brivel-hex.desktop"), "Brivel Hex", "application/octet-stream;", record + " %F");
        // This entry is well formed but its program doesn't exist, so it can be found while its
        // launch must fail.
        entry(QStringLiteral("brivel-gone.desktop"), "Brivel Gone", "text/x-brivel;", "/nonexistent/brivel-gone %F");
        // The index the desktop's own tools keep of which entries open which types.
        write(applications() + QStringLiteral("mimeinfo.cache"),
            "[MIME Cache]\ntext/plain=brivel-zeta.desktop;brivel-alpha.desktop;brivel-beta.desktop;brivel-app10.desktop;"
            "brivel-app9.desktop;\napplication/octet-stream=brivel-hex.desktop;\ntext/x-brivel=brivel-gone.desktop;\n");
        // Makes Brivel Zeta the default for plain text and also lists it twice as an added
        // association. With the index that is several mentions of one application, yet it must
        // appear once in the result.
        write(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
            "[Default Applications]\ntext/plain=brivel-zeta.desktop\n"
            "[Added Associations]\ntext/plain=brivel-zeta.desktop;brivel-zeta.desktop;\n");
        write(m_dir.filePath(QStringLiteral("a.txt")), "alpha\n");
        write(m_dir.filePath(QStringLiteral("b.txt")), "beta\n");
        // A name starting with a dash could be read as an option if it were passed alone; the test
        // of opening expects its full path.
        write(m_dir.filePath(QStringLiteral("-c.txt")), "gamma\n");
    }

    void appsDefaultFirstThenByName_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QStringList>("expected");
        // After the default come the others by name, ignoring case and reading digits as numbers.
        // Comparing plain character codes would put "Beta" before "alpha" and "app10" before
        // "app9".
        const QStringList text { QStringLiteral("Brivel Zeta*"), QStringLiteral("Brivel alpha"), QStringLiteral("Brivel app9"),
            QStringLiteral("Brivel app10"), QStringLiteral("Brivel Beta") };
        QTest::newRow("local") << QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("a.txt"))) << text;
        // Nothing is fetched from the host: the .txt ending is enough for text/plain and gives the
        // same list as the local file. An unknown ending falls back to application/octet-stream,
        // which Brivel Hex opens.
        QTest::newRow("remote by extension") << QUrl(QStringLiteral("sftp://host/home/a.txt")) << text;
        QTest::newRow("remote without a known type")
            << QUrl(QStringLiteral("sftp://host/home/data.brivelunknown")) << QStringList { QStringLiteral("Brivel Hex") };
    }
    void appsDefaultFirstThenByName()
    {
        QFETCH(QUrl, url);
        QFETCH(QStringList, expected);
        const QList<OpenWith::AppInfo> apps = OpenWith::apps(url);
        // The desktop's own applications may hold the default of plain data: only our own
        // default is checked, as the first of the whole list.
        if (expected.first().endsWith(QLatin1Char('*'))) {
            // The filtered list shows the order of our entries. The check on the unfiltered list
            // shows in addition that no other application comes before the default.
            QCOMPARE(names(apps), expected);
            QCOMPARE(apps.first().name, QStringLiteral("Brivel Zeta"));
        } else {
            // Stars are removed here, so the row passes whether or not Brivel Hex happens to be
            // the default for this type.
            QCOMPARE(names(apps).replaceInStrings(QStringLiteral("*"), QString()), expected);
        }
        for (const OpenWith::AppInfo& app : apps)
            QVERIFY(app.url.isLocalFile());
    }

    void openHandsEveryFileToTheApplication()
    {
        const QString launched = m_dir.filePath(QStringLiteral("launched"));
        // A record from an earlier launch would end the wait below at once and be compared in
        // place of the new one.
        QFile::remove(launched);
        const QList<QUrl> files { QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("a.txt"))),
            QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("b.txt"))),
            QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("-c.txt"))) };
        const QUrl app = QUrl::fromLocalFile(applications() + QStringLiteral("brivel-beta.desktop"));
        // No value means success. Turning it into an empty string lets a failed check print the
        // error text itself.
        QCOMPARE(OpenWith::open(files, app).value_or(QString()), QString());
        // The launch doesn't wait for the script. Since the record is renamed into place when
        // finished, its existence means that it is complete.
        QTRY_VERIFY(QFile::exists(launched));
        QFile file(launched);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // All three paths must be in one record, in the order given. A launch for each file would
        // replace the record each time and leave a single path in it.
        QCOMPARE(lines, (QStringList { files[0].toLocalFile(), files[1].toLocalFile(), files[2].toLocalFile() }));
    }

    void failedLaunchIsReported()
    {
        const QList<QUrl> files { QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("a.txt"))) };
        // The first entry exists but its program doesn't; for the second the desktop entry itself
        // is missing. Both must be reported by the call's return value.
        QVERIFY(OpenWith::open(files, QUrl::fromLocalFile(applications() + QStringLiteral("brivel-gone.desktop"))).has_value());
        QVERIFY(OpenWith::open(files, QUrl::fromLocalFile(applications() + QStringLiteral("missing.desktop"))).has_value());
    }

    void terminalsFollowTableAndSetting()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // Each fake terminal writes its arguments and the folder it was started in.
        const QByteArray script
            = "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > \"$(/usr/bin/dirname \"$0\")/ran.tmp\"\n/usr/bin/mv "
              "\"$(/usr/bin/dirname \"$0\")/ran.tmp\" \"$(/usr/bin/dirname \"$0\")/ran\"\n";
        // kitty is written first, yet konsole is expected first below, so the order can't come
        // from the time of creation.
        write(bin.filePath(QStringLiteral("kitty")), script, true);
        write(bin.filePath(QStringLiteral("konsole")), script, true);
        const QByteArray oldPath = qgetenv("PATH");
        // With this folder as the whole PATH, terminals installed on the machine aren't found. The
        // scripts still work because they call dirname and mv by full path and otherwise use what
        // the shell has built in.
        qputenv("PATH", QFile::encodeName(bin.path()));
        // Puts PATH back however the function ends, also when a failed check returns early. It
        // refers to oldPath, which is declared before it and so outlives it.
        auto restore = qScopeGuard([&oldPath] { qputenv("PATH", oldPath); });

        QList<QString> ids;
        for (const OpenWith::TerminalApp& t : OpenWith::terminals())
            ids.append(t.bundleID);
        QCOMPARE(ids, (QList<QString> { QStringLiteral("konsole"), QStringLiteral("kitty") }));

        // Clears a stored choice first, so that the first terminal in the list is what gets
        // picked.
        UserDefaults::shared().remove(QStringLiteral("terminalApp"));
        QCOMPARE(OpenWith::preferredTerminal()->bundleID, QStringLiteral("konsole"));
        UserDefaults::shared().setString(QStringLiteral("terminalApp"), QStringLiteral("kitty"));
        const auto kitty = OpenWith::preferredTerminal();
        QCOMPARE(kitty->bundleID, QStringLiteral("kitty"));

        const QString folder = m_dir.path();
        QCOMPARE(OpenWith::openTerminal(*kitty, folder).value_or(QString()), QString());
        const QString ran = bin.filePath(QStringLiteral("ran"));
        QTRY_VERIFY(QFile::exists(ran));
        QFile file(ran);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first line is the folder the script was started in, the next two are its arguments.
        // The started folder is compared in canonical form because pwd may give the path with
        // links resolved, while the argument keeps the path as passed.
        QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList { QDir(folder).canonicalPath(), QStringLiteral("--directory"), folder }));

        // A chosen terminal that is gone falls back to the first one, the setting unchanged.
        QFile::remove(bin.filePath(QStringLiteral("kitty")));
        QCOMPARE(OpenWith::preferredTerminal()->bundleID, QStringLiteral("konsole"));
        QCOMPARE(UserDefaults::shared().stringValue(QStringLiteral("terminalApp")), QStringLiteral("kitty"));

        QFile::remove(bin.filePath(QStringLiteral("konsole")));
        QVERIFY(OpenWith::terminals().isEmpty());
        // The setting still names kitty at this point, but with no terminal found there is no
        // value to return.
        QVERIFY(!OpenWith::preferredTerminal().has_value());
    }
};

BRIVEL_TEST_GUI_MAIN(TestOpenWith)
#include "tst_openwith.moc"
