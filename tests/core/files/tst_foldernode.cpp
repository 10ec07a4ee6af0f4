/*
 * Builds small folder trees on disk and checks which subfolders FolderNode lists, in which order,
 * and when a node is a leaf, that is when children() holds no value. Expected results are compared
 * by folder name, so the order counts as well as the content. The permission test starts this same
 * executable again with a flag; runChild then takes over and prints what it found, and the parent
 * compares that text.
 */
#include "core/files/FolderNode.h"

#include "../../support/TestEnvironment.h"
#include "../../support/TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QtTest/QtTest>

namespace
{
// Keeps the order of the list, so comparing the result also checks the sorting. A URL ending in a
// slash would give an empty name.
QStringList names(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out.append(u.fileName());
    return out;
}
} // namespace

class TestFolderNode : public QObject
{
    Q_OBJECT

private slots:
    void subfoldersInFileManagerOrder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<QStringList>("expected");
        // Digits compare as numbers, so a2 precedes a10, and case is ignored, so b comes before
        // Calcolatrice.app. The bundle is listed as a folder; its Contents, one level deeper, is
        // not.
        QTest::newRow("names and numbers") << QStringList { "b", "A", "a10", "a2", "Calcolatrice.app/Contents" }
                                           << QStringList { "file.txt" } << false
                                           << QStringList { "A", "a2", "a10", "b", "Calcolatrice.app" };
        // Two ways to be hidden: a leading dot, or a name written in the folder's own .hidden
        // file, as segreta is.
        QTest::newRow("hidden left out") << QStringList { ".config", "Documenti", "segreta" }
                                         << QStringList { ".hidden=segreta\n" } << false << QStringList { "Documenti" };
        QTest::newRow("hidden shown") << QStringList { ".config", "Documenti", "segreta" } << QStringList { ".hidden=segreta\n" }
                                      << true << QStringList { ".config", "Documenti", "segreta" };
        // The accented letter sorts as a plain e, between Elenco and Zeta. Sorting by character
        // code would put èlite last.
        QTest::newRow("accents and case") << QStringList { "Zeta", "èlite", "Elenco", "alfa" } << QStringList {} << false
                                          << QStringList { "alfa", "Elenco", "èlite", "Zeta" };
        QTest::newRow("only files") << QStringList {} << QStringList { "a.txt", "b.txt" } << false << QStringList {};
    }

    void subfoldersInFileManagerOrder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(bool, showHidden);
        QFETCH(QStringList, expected);
        const QString root = TestEnvironment::makeTempDir();
        QStringList tree = files;
        for (const QString& folder : folders)
            tree << folder + '/';
        TestFiles::createFiles(root, tree);
        const QList<QUrl> urls = FolderNode::subfolders(QUrl::fromLocalFile(root), showHidden);
        QCOMPARE(names(urls), expected);
        for (const QUrl& u : urls)
            QCOMPARE(u, QUrl::fromLocalFile(root + "/" + u.fileName()));
    }

    void linksCountByWhatTheyLeadTo()
    {
        const QString root = TestEnvironment::makeTempDir();
        TestFiles::createFiles(root, { "vera/", "testo=x" });
        // Only the link to a folder is listed, under its own name; links to a file or to nothing
        // are left out.
        QFile::link(root + "/vera", root + "/collegamento");
        QFile::link(root + "/testo", root + "/al-file");
        QFile::link(root + "/mancante", root + "/rotto");
        QCOMPARE(names(FolderNode::subfolders(QUrl::fromLocalFile(root), false)), QStringList({ "collegamento", "vera" }));
    }

    void leafAndChildren()
    {
        const QString root = TestEnvironment::makeTempDir();
        // The hidden folder is not counted, which leaves uno and vuota as the two children.
        TestFiles::createFiles(root, { "uno/due/", "vuota/file.txt=x", ".nascosta/dentro/" });
        const FolderNode node { QUrl::fromLocalFile(root) };
        const auto children = node.children();
        QVERIFY(children.has_value());
        QCOMPARE(children->size(), 2);
        QCOMPARE(children->at(0), FolderNode { QUrl::fromLocalFile(root + "/uno") });
        QVERIFY(children->at(0).children().has_value());
        QVERIFY(!children->at(1).children().has_value()); // only a file inside
        // Equal nodes must hash alike, or lookups in a QSet or QHash would miss them.
        QCOMPARE(qHash(children->at(0)), qHash(FolderNode { QUrl::fromLocalFile(root + "/uno") }));
    }

    void unreadableOrNotLocalGivesNothing()
    {
        QVERIFY(FolderNode::subfolders(QUrl::fromLocalFile("/non/esiste/proprio"), true).isEmpty());
        QVERIFY(FolderNode::subfolders(QUrl("sftp://anna@server:22/home"), true).isEmpty());
        QVERIFY(!FolderNode { QUrl::fromLocalFile("/non/esiste/proprio") }.children().has_value());
    }

    void folderWithoutPermissionIsALeaf()
    {
        // As root permissions are ignored, so the listing runs as an unprivileged user.
        QTemporaryDir dir(QDir::tempPath() + "/brivel-foldernode-XXXXXX");
        QVERIFY(dir.isValid());
        TestFiles::createFiles(dir.path(), { "chiusa/dentro/", "aperta/dentro/" });
        // QTemporaryDir grants access to its owner alone, so a child under another user could not
        // reach either folder without these bits.
        QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(
            dir.path() + "/aperta", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(dir.path() + "/chiusa", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess child;
        const QStringList args { "--child-children", dir.path() + "/aperta", dir.path() + "/chiusa" };
        if (TestEnvironment::isRoot())
            child.start("setpriv", TestEnvironment::asUnprivileged(QCoreApplication::applicationFilePath(), args));
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QStringLiteral("dentro\n-\n"));
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    // No value means this is not a child run. The count is tested first, so argv[1] is read only
    // when it was passed.
    if (!(argc >= 2 && qstrcmp(argv[1], "--child-children") == 0))
        return std::nullopt;
    // Prints each folder's children, one line per folder ("-" for a leaf).
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    for (int i = 2; i < argc; ++i) {
        const auto children = FolderNode { QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])) }.children();
        QStringList names;
        for (const FolderNode& n : children.value_or(QList<FolderNode> {}))
            names.append(n.url.fileName());
        // A leaf leaves the names list empty, so the dash is chosen from the optional itself, not
        // from the joined text.
        out << (children ? names.join(',') : QStringLiteral("-")) << '\n';
    }
    // Leaving the function destroys the stream, which flushes the text to the parent.
    return 0;
}
} // namespace

BRIVEL_TEST_MAIN_CHILD(TestFolderNode, runChild)

#include "tst_foldernode.moc"
