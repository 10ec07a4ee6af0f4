/*
 * Exercises the model behind one browser pane through its public calls: navigation and history,
 * overlapping listings, selection, opening items, icon sizes and reactions to application events.
 * Local cases use temporary directories, while remote ones reach an in-process provider that is
 * installed before each test and removed after it. Listings finish later than the call that starts
 * them, so URL, stacks and load generation are checked at once, but items and listing errors only
 * after a wait. Hooks, stored defaults and the provider are shared by the whole process and have
 * to be reset between tests. The same program can also run as a child that prints one folder's
 * error.
 */
#include "TestEnvironment.h"
#include "core/base/AppError.h"
#include "core/base/AppEvents.h"
#include "core/base/VolumeNames.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/FolderSizes.h"
#include "core/files/PaneHooks.h"
#include "core/files/RoutingFileSystemProvider.h"
#include "platform/MountTable.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <mutex>

namespace
{
QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The wait is static and not tied to the model passed in. filesChangedReloadsEveryPane relies on
// this: it settles one pane and then reads the items of the other.
bool settle(FileBrowserModel& model)
{
    Q_UNUSED(model);
    return FileBrowserModel::waitForListings();
}

// Keeps the order of the items, so a comparison with an expected list checks the pane's order as
// well as its contents.
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.name);
    return out;
}

// A server stand-in inside the process: each listing of a remote folder gives the
// numbered call's result, and the calls that the test gates wait until released.
class GatedProvider final : public FileSystemProvider
{
public:
    // One semaphore for each of the first four calls, with no permits at the start, so a gated
    // call blocks until the test releases its gate. They are mutable because list() is const and
    // acquire() is not.
    mutable QSemaphore gates[4];
    // Atomic because a listing raises it on another thread while the test polls it.
    std::atomic<int> calls { 0 };
    // A plain bool, so it has to be set while no listing is running; overtakenListingIsDropped
    // settles the model first.
    bool gated = false;
    QSet<QString> folders; // remote paths that exist

    QList<FileItem> list(const QUrl& folder, bool) const override
    {
        // The number is taken on entry, before any wait, so it follows the order of starting and
        // not of finishing. The first call gets 0 and leaves the counter at 1, so a test that sees
        // 1 knows that call 0 has begun.
        const int call = const_cast<std::atomic<int>&>(calls)++;
        if (gated && call < 4)
            gates[call].acquire();
        // Looked up after the gate, so a held call fails no earlier than its release. Only the
        // path counts, not the host or the user.
        if (!folders.contains(folder.path()))
            throw AppError(QStringLiteral("La cartella non esiste sul server."));
        // The call's number in the name lets a test tell whose result is on show: "risultato 1"
        // can only come from the second call.
        FileItem item;
        item.name = QStringLiteral("risultato %1").arg(call);
        item.url = QUrl(folder.toString() + QLatin1Char('/') + item.name);
        FileItem sub;
        sub.name = QStringLiteral("sotto");
        sub.isDirectory = true;
        sub.url = QUrl(folder.toString() + QStringLiteral("/sotto"));
        return { sub, item };
    }
    // False even for the folders in the set, yet remoteFolders still navigates to them: the pane
    // does not need this answer to open a remote folder.
    bool exists(const QUrl&) const override { return false; }
    void createDirectory(const QUrl&) const override { }
    void rename(const QUrl&, const QUrl&) const override { }
    void trash(const QUrl&) const override { }
};

// Its path, "/dati", is one of the two that init() registers, so listing it succeeds.
const QUrl remoteFolder("sftp://anna@server.example:22/dati");
} // namespace

// Qt Test calls init() and cleanup() around every test function, and around each row of a
// data-driven one. Each row therefore gets a new provider, with call numbers starting again at 0.
class TestFileBrowserModel : public QObject
{
    Q_OBJECT
    std::shared_ptr<GatedProvider> m_server;

private slots:
    void init()
    {
        // Hooks set by a test often capture its local variables by reference. Replacing the whole
        // object here drops them before another test could call into variables that no longer
        // exist.
        PaneHooks::shared() = PaneHooks();
        // With this in place, a test that opens a local file without setting its own hook starts
        // no program.
        PaneHooks::shared().openWithDefaultApplication = [](const QUrl&) {};
        m_server = std::make_shared<GatedProvider>();
        m_server->folders = { QStringLiteral("/dati"), QStringLiteral("/dati/sotto") };
        // Has to be done before a test makes its model, because the constructor already starts a
        // listing.
        RoutingFileSystemProvider::setRemoteProvider(m_server);
        // Models read their sizes from these stored values. One left by an earlier test would
        // replace the 72 and 16 that later tests expect from a new model.
        UserDefaults::shared().remove(QStringLiteral("iconSize"));
        UserDefaults::shared().remove(QStringLiteral("listIconSize"));
    }
    void cleanup()
    {
        // A test that stops at a failed check may leave a listing blocked at its gate, and the
        // wait below could then not finish. The gates are opened first for that reason; each call
        // takes one permit, so ten are plenty.
        for (QSemaphore& gate : m_server->gates)
            gate.release(10);
        QVERIFY(FileBrowserModel::waitForListings());
        // Removed only after the wait, so that no listing is still running when the provider goes.
        RoutingFileSystemProvider::setRemoteProvider(nullptr);
    }

    void startsListingItsFolder()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/b.txt", "x");
        QDir().mkpath(dir + "/a");
        FileBrowserModel model(local(dir + "/./"));
        QCOMPARE(model.currentURL(), local(dir + "/./")); // the start URL is kept as given
        // Relies on the outcome not reaching the model before the test waits for it, however
        // quickly so small a folder is read.
        QVERIFY(model.isLoading());
        // "Caricamento…" is eleven letters and one ellipsis character, hence 12; whatever follows
        // it in the status text is not checked.
        QCOMPARE(model.statusText().left(12), QStringLiteral("Caricamento…"));
        QVERIFY(settle(model));
        QVERIFY(!model.isLoading());
        QCOMPARE(names(model.items()), (QStringList { "a", "b.txt" }));
        QVERIFY(model.errorMessage().isEmpty());
        // The values of a pane with nothing stored, which holds because init() removed both size
        // keys.
        QCOMPARE(model.viewMode(), ViewMode::list);
        QCOMPARE(model.iconSize(), 72.0);
        QCOMPARE(model.listIconSize(), 16.0);
    }

    void navigateStandardisesAndRecordsHistory()
    {
        const QString dir = TestEnvironment::makeTempDir();
        for (const char* sub : { "A", "B", "C", "D" })
            QDir().mkpath(dir + "/" + sub);
        FileBrowserModel model(local(dir + "/A"));
        QList<QUrl> navigated;
        model.onNavigate = [&navigated](const QUrl& url) { navigated.append(url); };
        // Set only to be lost: moving to another folder has to clear both the selection and the
        // filter.
        model.setSelection({ local(dir + "/A/x") });
        model.setFilter("testo");
        // Navigation cleans the path, unlike the constructor: "/A/../B/" becomes "/B", without the
        // dot segments and the trailing slash.
        model.navigate(local(dir + "/A/../B/"));
        QCOMPARE(model.currentURL(), local(dir + "/B"));
        QVERIFY(model.selection().isEmpty());
        QVERIFY(model.filter().isEmpty());
        model.navigate(local(dir + "/C"));
        QCOMPARE(model.backStack(), (QList<QUrl> { local(dir + "/A"), local(dir + "/B") }));
        // The back stack is [A, B] and C is shown. The first step puts C on the forward stack and
        // shows B, the second puts B there and shows A. The newest entry is last, which gives [C,
        // B].
        model.goBack();
        model.goBack();
        QCOMPARE(model.currentURL(), local(dir + "/A"));
        QCOMPARE(model.forwardStack(), (QList<QUrl> { local(dir + "/C"), local(dir + "/B") }));
        QVERIFY(model.backStack().isEmpty());
        model.goBack(); // nothing to go back to
        QCOMPARE(model.currentURL(), local(dir + "/A"));
        // A new destination discards the forward stack, so C and B can't be reached by going
        // forward any more.
        model.navigate(local(dir + "/D"));
        QVERIFY(model.forwardStack().isEmpty());
        QCOMPARE(model.backStack(), (QList<QUrl> { local(dir + "/A") }));
        // Five calls for five real moves: B, C, back to B, back to A, then D. Going back reports
        // like any navigation, and the third goBack(), with an empty stack, reports nothing.
        QCOMPARE(navigated,
            (QList<QUrl> { local(dir + "/B"), local(dir + "/C"), local(dir + "/B"), local(dir + "/A"), local(dir + "/D") }));
        QVERIFY(settle(model));
        QCOMPARE(model.items().size(), 0);
    }

    void sameFolderChangesNothing()
    {
        const QString dir = TestEnvironment::makeTempDir();
        FileBrowserModel model(local(dir));
        QVERIFY(settle(model));
        // Leaves one entry in the back stack, so the later checks for size 1 would notice an entry
        // wrongly added or removed.
        model.navigate(local(TestEnvironment::makeTempDir()));
        const QUrl shown = model.currentURL();
        model.setFilter("foto");
        // The generation grows when a listing starts, not when it ends, so it can be compared here
        // without settling. An unchanged value means that no reload was begun.
        const quint64 generation = model.loadGeneration();
        int navigations = 0;
        model.onNavigate = [&navigations](const QUrl&) { ++navigations; };
        model.navigate(shown);
        QCOMPARE(model.filter(), QStringLiteral("foto"));
        QCOMPARE(model.loadGeneration(), generation);
        QCOMPARE(model.backStack().size(), 1);

        // With a tag search active, choosing the folder shown ends the search only.
        model.setActiveTag(FileTag { "Lavoro", 0 });
        // The same call that kept the filter above now leaves it empty, together with the tag. It
        // still starts no listing, adds no history and does not call onNavigate.
        model.navigate(shown);
        QVERIFY(!model.activeTag());
        QVERIFY(!model.activeSmartFolder());
        QVERIFY(model.filter().isEmpty());
        QCOMPARE(model.loadGeneration(), generation);
        QCOMPARE(model.backStack().size(), 1);
        QCOMPARE(navigations, 0);
    }

    void pathErrors_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a file") << "file.txt";
        // Cleans to "manca", so this row also checks that the message names the cleaned path and
        // not the one that was typed.
        QTest::newRow("missing") << "manca/../manca";
    }
    // A refused navigation must leave the pane as it was: same folder, selection and history, no
    // callback and one error signal. The refusal is immediate, so the test checks it without
    // waiting for any listing.
    void pathErrors()
    {
        QFETCH(QString, relative);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/file.txt", "x");
        FileBrowserModel model(local(dir));
        model.setSelection({ local(dir + "/file.txt") });
        bool called = false;
        model.onNavigate = [&called](const QUrl&) { called = true; };
        QSignalSpy errors(&model, &FileBrowserModel::errorMessageChanged);
        model.navigate(local(dir + "/" + relative));
        const QString standard = QDir::cleanPath(dir + "/" + relative);
        QCOMPARE(model.errorMessage(), QStringLiteral("Il percorso «%1» non esiste o non è una cartella.").arg(standard));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(model.currentURL(), local(dir));
        QCOMPARE(model.selection(), QSet<QUrl> { local(dir + "/file.txt") });
        QVERIFY(model.backStack().isEmpty());
        QVERIFY(!called);
    }

    void goBackToADeletedFolder()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/via");
        QDir().mkpath(dir + "/qui");
        FileBrowserModel model(local(dir + "/via"));
        model.navigate(local(dir + "/qui"));
        QVERIFY(QDir(dir + "/via").removeRecursively());
        // The history moves although the folder can't be shown. The back stack goes from [via] to
        // empty, and "qui" joins the forward stack while it is still the current folder. Checking
        // the target before touching the stacks would change this result.
        model.goBack();
        QCOMPARE(model.currentURL(), local(dir + "/qui"));
        QVERIFY(model.errorMessage().startsWith("Il percorso «"));
        QVERIFY(model.backStack().isEmpty());
        QCOMPARE(model.forwardStack(), QList<QUrl> { local(dir + "/qui") });
    }

    void overtakenListingIsDropped_data()
    {
        QTest::addColumn<bool>("firstEndsFirst");
        QTest::newRow("first ends first") << true;
        QTest::newRow("first ends later") << false;
    }
    // Two listings of the same folder are in flight, and only the one started last may fill the
    // pane. Whichever ends first, the items must be those of call 1.
    void overtakenListingIsDropped()
    {
        QFETCH(bool, firstEndsFirst);
        FileBrowserModel model(local(TestEnvironment::makeTempDir()));
        QVERIFY(settle(model));
        m_server->gated = true;
        model.navigate(remoteFolder); // call 0
        // Waits until the first listing has taken number 0. Without this the reload could get in
        // first, and the gates and the expected "risultato 1" would belong to the wrong calls.
        QTRY_COMPARE(m_server->calls.load(), 1);
        model.reload(); // call 1
        QVERIFY(model.isLoading());
        QSemaphore& first = m_server->gates[0];
        QSemaphore& second = m_server->gates[1];
        if (firstEndsFirst) {
            first.release();
            QTRY_COMPARE(m_server->calls.load(), 2);
            // The first outcome arrives and is dropped: still loading, nothing listed.
            QVERIFY(model.isLoading());
            second.release();
        } else {
            // The second listing ends while the first is still held, so both must be able to run
            // at once. The pane stops loading with the newer result, and the older one, released
            // afterwards, must not replace it.
            second.release();
            QTRY_VERIFY(!model.isLoading());
            first.release();
        }
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(!model.isLoading());
        QCOMPARE(names(model.items()), (QStringList { "sotto", "risultato 1" }));
    }

    void failedListingEmptiesSelectionKeepsGit()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/sparira");
        TestEnvironment::writeFile(dir + "/sparira/a.txt", "x");
        FileBrowserModel model(local(dir));
        model.navigate(local(dir + "/sparira"));
        QVERIFY(settle(model));
        QCOMPARE(model.items().size(), 1);
        // Copied while the item is still listed, since the failed reload empties the list.
        const QUrl selected = model.items().first().url;
        model.setSelection({ selected });
        QHash<QUrl, GitBadge> badges;
        // Badges are keyed by URL and are not part of the listing: the reload that empties items
        // and selection leaves this entry in place.
        badges.insert(selected, GitBadge(5));
        model.setGitBadges(badges);
        QVERIFY(QDir(dir + "/sparira").removeRecursively());
        model.reload();
        QVERIFY(settle(model));
        QVERIFY(model.items().isEmpty());
        // Nothing is shown, so nothing stays selected for a command to act on unseen.
        QVERIFY(model.selection().isEmpty());
        QCOMPARE(model.gitBadges().size(), 1);
        QVERIFY2(model.errorMessage().startsWith("Impossibile leggere la cartella: "), qPrintable(model.errorMessage()));
        // Being longer than the prefix shows that a reason follows it, without fixing the wording
        // of that reason.
        QVERIFY(model.errorMessage().size() > QStringLiteral("Impossibile leggere la cartella: ").size());
        // A failing folder shows the error again after every reload.
        model.clearErrorMessage();
        model.reload();
        QVERIFY(settle(model));
        QVERIFY(!model.errorMessage().isEmpty());
    }

    void unreadableFolderAsAnotherUser()
    {
        QTemporaryDir dir(QDir::tempPath() + "/brivel-pane-XXXXXX");
        QVERIFY(dir.isValid());
        // Others may read and enter the outer folder, so a refusal comes from "chiusa" itself,
        // which is open to its owner only, and not from the way to it.
        QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QDir().mkpath(dir.path() + "/chiusa");
        QFile::setPermissions(dir.path() + "/chiusa", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess child;
        const QStringList args { "--child-list", dir.path() + "/chiusa" };
        // Permission bits do not stop root, so when the tests run as root the listing has to
        // happen in a child process under an unprivileged user.
        if (TestEnvironment::isRoot())
            child.start("setpriv", TestEnvironment::asUnprivileged(QCoreApplication::applicationFilePath(), args));
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(30000));
        // The child exits with 0 even when the listing failed; the failure is read from the text
        // it prints.
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(out.startsWith("Impossibile leggere la cartella: "), qPrintable(out));
        // Leaving out the first letter lets both "Permesso" and "permesso" match.
        QVERIFY(out.contains("ermess")); // the system's reason: permission denied
    }

    void remoteFolders()
    {
        FileBrowserModel model(local(TestEnvironment::makeTempDir()));
        // Columns are set first so that the check below shows navigation to a remote folder
        // switching the pane to the list.
        model.setViewMode(ViewMode::columns);
        model.navigate(remoteFolder);
        QCOMPARE(model.viewMode(), ViewMode::list);
        QCOMPARE(model.currentURL(), remoteFolder);
        QVERIFY(settle(model));
        // The first folder was local and never reached the server, so this listing is call number
        // 0.
        QCOMPARE(names(model.items()), (QStringList { "sotto", "risultato 0" }));
        QVERIFY(!model.freeSpace());

        // A listed remote folder opens in the pane; a file goes to remote editing.
        QList<QUrl> edited;
        PaneHooks::shared().remoteEdit = [&edited](const QUrl& url) { edited.append(url); };
        const QUrl file = model.items().at(1).url;
        model.open({ file });
        QCOMPARE(edited, QList<QUrl> { file });
        // This URL is not among the listed items, so the pane has nothing that marks it as a
        // folder and hands it to remote editing like a file. The listed "sotto", marked as a
        // directory, is opened in the pane instead.
        model.open({ QUrl("sftp://anna@server.example:22/dati/non-elencata") });
        QCOMPARE(edited.size(), 2);
        model.open({ model.items().at(0).url });
        QCOMPARE(model.currentURL(), QUrl("sftp://anna@server.example:22/dati/sotto"));
        model.goUp();
        QCOMPARE(model.currentURL(), remoteFolder);
        // Navigating to a local folder never changes the view mode.
        model.setViewMode(ViewMode::columns);
        model.navigate(local(TestEnvironment::makeTempDir()));
        QCOMPARE(model.viewMode(), ViewMode::columns);
    }

    void remoteWithoutSessionShowsTheReason()
    {
        // Undoes what init() installed. The listing then fails with the reason for a missing
        // connection, and the model puts its own prefix in front of it.
        RoutingFileSystemProvider::setRemoteProvider(nullptr);
        FileBrowserModel model(QUrl("ftp://anna@altro.example:21/pub"));
        QVERIFY(settle(model));
        QCOMPARE(model.errorMessage(),
            QStringLiteral("Impossibile leggere la cartella: Non c'è una connessione attiva con "
                           "questo server: riconnettiti dalla barra laterale."));
    }

    void openLocalItems()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/cartella");
        TestEnvironment::writeFile(dir + "/foto.zip", "PK");
        TestEnvironment::writeFile(dir + "/nota.txt", "x");
        QList<QUrl> opened;
        QList<QUrl> archives;
        PaneHooks::shared().openWithDefaultApplication = [&opened](const QUrl& url) { opened.append(url); };
        PaneHooks::shared().isArchive = [](const QUrl& url) { return url.path().endsWith(".zip"); };
        PaneHooks::shared().openArchive = [&archives](const QUrl& url, FileBrowserModel*) { archives.append(url); };
        FileBrowserModel model(local(dir));
        // One call with three kinds of item: the archive goes to openArchive and not to the
        // default application, while the other two go there, including "manca.txt", which does not
        // exist. open() therefore does not filter out missing files.
        model.open({ local(dir + "/nota.txt"), local(dir + "/foto.zip"), local(dir + "/manca.txt") });
        QCOMPARE(archives, QList<QUrl> { local(dir + "/foto.zip") });
        // Compared as a set, so the order in which the files are opened is left free.
        QCOMPARE(
            QSet<QUrl>(opened.cbegin(), opened.cend()), (QSet<QUrl> { local(dir + "/nota.txt"), local(dir + "/manca.txt") }));
        model.open({ local(dir + "/cartella") });
        QCOMPARE(model.currentURL(), local(dir + "/cartella"));
        QCOMPARE(model.backStack(), QList<QUrl> { local(dir) });
    }

    void goUpLeavesABrowsedArchiveAtItsRoot()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QString root = dir + "/estratto";
        QDir().mkpath(root + "/dentro");
        QDir().mkpath(dir + "/documenti");
        TestEnvironment::writeFile(dir + "/documenti/foto.zip", "PK");
        const QUrl archive = local(dir + "/documenti/foto.zip");
        // Answers for the extracted folder and everything below it with that folder and the
        // archive it stands for. The added slash keeps out a neighbour such as "estratto2", which
        // merely begins with the same letters.
        PaneHooks::shared().archiveContext = [root, archive](const QUrl& url) -> std::optional<PaneHooks::ArchiveContext> {
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (path == root || path.startsWith(root + "/"))
                return PaneHooks::ArchiveContext { QUrl::fromLocalFile(root), archive };
            return std::nullopt;
        };
        FileBrowserModel model(local(root + "/dentro"));
        // Below the extracted root, going up is an ordinary step to the parent folder.
        model.goUp();
        QCOMPARE(model.currentURL(), local(root));
        QCOMPARE(model.displayName(), QStringLiteral("foto.zip"));
        QCOMPARE(model.iconURL(), archive);
        // At the extracted root the real parent would be the temporary directory. The pane goes to
        // the folder that holds the archive instead and selects the archive, so the user comes out
        // where the file lies.
        model.goUp();
        QCOMPARE(model.currentURL(), local(dir + "/documenti"));
        QCOMPARE(model.selection(), QSet<QUrl> { archive });
        QCOMPARE(model.displayName(), QStringLiteral("documenti"));
    }

    void displayNameOfTheRoot()
    {
        FileBrowserModel model(local("/"));
        // The root's path has no last component to use as a name, so the path itself is shown.
        QCOMPARE(model.displayName(), QStringLiteral("/"));
        model.goUp(); // the root has no parent: nothing changes
        QCOMPARE(model.currentURL(), local("/"));
        QVERIFY(model.backStack().isEmpty());
    }

    void iconSizes_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<ViewMode>("mode");
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("initial");
        QTest::addColumn<double>("after");
        // The stored value is raw JSON, which lets a row hold a type that is not a number; the
        // model then falls back to 72.
        QTest::newRow("text counts as absent") << QJsonValue("grande") << ViewMode::icons << 0 << 72.0 << 72.0;
        QTest::newRow("out of range kept") << QJsonValue(300) << ViewMode::icons << 0 << 300.0 << 300.0;
        // Steps are limited to 48 to 192, but a stored size is not: 300 is kept until the first
        // step. Down gives 300 - 16 = 284 and up gives 316, and both end at 192.
        QTest::newRow("step down from outside") << QJsonValue(300) << ViewMode::icons << -1 << 300.0 << 192.0;
        QTest::newRow("step up from outside") << QJsonValue(300) << ViewMode::icons << 1 << 300.0 << 192.0;
        QTest::newRow("top stays") << QJsonValue(192) << ViewMode::icons << 1 << 192.0 << 192.0;
        QTest::newRow("bottom stays") << QJsonValue(48) << ViewMode::icons << -1 << 48.0 << 48.0;
        QTest::newRow("a step is 16") << QJsonValue(72) << ViewMode::icons << 1 << 72.0 << 88.0;
    }
    void iconSizes()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(ViewMode, mode);
        QFETCH(int, step);
        QFETCH(double, initial);
        QFETCH(double, after);
        UserDefaults::shared().setValue("iconSize", stored);
        FileBrowserModel model(local(TestEnvironment::makeTempDir()));
        model.setViewMode(mode);
        QCOMPARE(model.iconSize(), initial);
        // Rows with step 0 check only how the stored value is read, so nothing is written back for
        // them and "after" is not used.
        if (step != 0) {
            model.stepIconSize(step);
            QCOMPARE(model.iconSize(), after);
            QCOMPARE(UserDefaults::shared().value("iconSize"), QJsonValue(after));
        }
        QCOMPARE(model.listIconSize(), 16.0);
    }

    void listIconSizeStepsInListAndColumns()
    {
        FileBrowserModel model(local(TestEnvironment::makeTempDir()));
        model.setViewMode(ViewMode::columns);
        // In columns a step acts on the list size and not on the icon size. Going down from 16
        // leaves it at 16, the smallest value.
        model.stepIconSize(-1);
        QCOMPARE(model.listIconSize(), 16.0);
        QCOMPARE(model.iconSize(), 72.0);
        model.setViewMode(ViewMode::list);
        // The size of one step is not fixed here, only that ten of them lead from 16 to 64 and
        // that the result is stored.
        for (int i = 0; i < 10; ++i)
            model.stepIconSize(1);
        QCOMPARE(model.listIconSize(), 64.0);
        QCOMPARE(UserDefaults::shared().doubleValue("listIconSize"), 64.0);
        // Existing panes keep their size; new ones read the stored one.
        FileBrowserModel other(local(TestEnvironment::makeTempDir()));
        QCOMPARE(other.listIconSize(), 64.0);
        model.setListIconSize(24);
        QCOMPARE(other.listIconSize(), 64.0);
    }

    void filesChangedReloadsEveryPane()
    {
        FileBrowserModel a(local(TestEnvironment::makeTempDir()));
        FileBrowserModel b(remoteFolder);
        const quint64 ga = a.loadGeneration();
        const quint64 gb = b.loadGeneration();
        // Both panes react before the call returns, so each generation is exactly one higher at
        // once, even if their first listings are still running.
        AppEvents::postFilesChanged();
        QCOMPARE(a.loadGeneration(), ga + 1);
        QCOMPARE(b.loadGeneration(), gb + 1);
        QVERIFY(settle(a));
        // The provider returns one folder and one file for each listing, hence two items.
        QCOMPARE(b.items().size(), 2);
    }

    // A volume told gone that the kernel still has mounted (GIO tells a remount as a removal
    // and an addition) is not gone: the pane stays in its folder.
    void mountedVolumeToldGoneIsKept()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("rimonta"));
        QVERIFY(QDir().mkpath(dir + "/cartella"));
        // The mount the folder lies on, still mounted: the root when the table lists none
        // above it (in a chroot it lists not even the root).
        QString root = QStringLiteral("/");
        // Looks for the longest mount point above the folder. For a folder under "/tmp", an entry
        // "/tmp" matches as "/tmp/" and is longer than "/", so it wins; "/tm" would not match
        // because of the slash. An entry "/" is tested as "//" and never matches, which is why "/"
        // is the starting value.
        for (const MountTable::Entry& entry : MountTable::read()) {
            if (dir.startsWith(entry.mountPoint + QLatin1Char('/')) && entry.mountPoint.size() > root.size())
                root = entry.mountPoint;
        }
        FileBrowserModel model(local(dir + "/cartella"));
        QVERIFY(settle(model));
        const quint64 generation = model.loadGeneration();
        AppEvents::postVolumesChanged({ root }, true);
        // The pane does start a new listing on this event, though not at once. Waiting for it
        // proves that the event was handled; otherwise the URL check below could pass just because
        // nothing had happened yet.
        QTRY_VERIFY(model.loadGeneration() > generation);
        QVERIFY(settle(model));
        QCOMPARE(model.currentURL(), local(dir + "/cartella"));
        QVERIFY2(!model.statusText().contains(QStringLiteral("non c'è più")), qPrintable(model.statusText()));
    }

    // A volume shown by a name of its own (a share by its connection's name) that goes
    // away is named in the pane's note as it was shown, though nothing knows that name any
    // more once it is gone.
    void goneVolumeIsNamedAsItWasShown()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("montaggi"));
        const QString volume = dir + QStringLiteral("/smb-share:server=127.0.0.1,share=dati");
        QVERIFY(QDir().mkpath(volume));
        VolumeNames::lookup() = [volume](const QUrl& folder) -> std::optional<QString> {
            if (folder == local(volume))
                return QStringLiteral("Archivio di casa");
            return std::nullopt;
        };
        // The lookup is shared by the whole process and init() does not reset it, so the guard
        // clears it even when a failed check leaves the test early.
        const auto unhook = qScopeGuard([] { VolumeNames::lookup() = nullptr; });
        FileBrowserModel model(local(volume));
        QVERIFY(settle(model));
        // The pane has to have shown this name before the lookup is cleared, since the note below
        // can take it from nowhere else.
        QCOMPARE(model.displayName(), QStringLiteral("Archivio di casa"));
        // Unmounted: the name is forgotten, the folder gone, and then the pane hears of it.
        VolumeNames::lookup() = nullptr;
        QVERIFY(QDir(volume).removeRecursively());
        AppEvents::postVolumesChanged({ volume }, true);
        // The pane falls back to the parent folder, which still exists. It reacts after the call
        // has returned, hence the polling.
        QTRY_COMPARE(model.currentURL(), local(dir));
        QVERIFY(settle(model));
        // Only the end is compared, because the usual status text comes before the note.
        QVERIFY2(model.statusText().endsWith(
                     QStringLiteral(" · «Archivio di casa» non c'è più: il suo volume è stato smontato o scollegato.")),
            qPrintable(model.statusText()));
    }

    void showHiddenReloads()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/.nascosto", "x");
        FileBrowserModel model(local(dir));
        QVERIFY(settle(model));
        QVERIFY(model.items().isEmpty());
        // Changing the setting starts the new listing by itself; the test never calls reload().
        model.setShowHidden(true);
        QVERIFY(settle(model));
        QCOMPARE(names(model.items()), QStringList { ".nascosto" });
    }

    void navigatingDropsFolderSizeRequests()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/altra");
        FileBrowserModel model(local(dir));
        FileBrowserModel other(local(dir));
        FolderSizes::shared().setWanted({ local(dir + "/x") });
        FolderSizes::shared().setWaiting({ local(dir + "/x") });
        // The requests belong to the whole process, not to one pane: navigating one model empties
        // both sets, although the other model still shows the first folder.
        other.navigate(local(dir + "/altra"));
        QVERIFY(FolderSizes::shared().wanted().isEmpty());
        QVERIFY(FolderSizes::shared().waiting().isEmpty());
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    // Without the flag and a path after it there is no exit code to give, and the empty result
    // says that this is not a child run.
    if (!(argc >= 3 && qstrcmp(argv[1], "--child-list") == 0))
        return std::nullopt;
    // Shows the folder in a pane and prints the pane's error text.
    TestEnvironment::isolate();
    QGuiApplication app(argc, argv);
    FileBrowserModel model(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    // The error is set when the listing's outcome arrives, so printing before this wait could give
    // an empty line.
    FileBrowserModel::waitForListings();
    QTextStream(stdout) << model.errorMessage() << '\n';
    return 0;
}
} // namespace

BRIVEL_TEST_GUI_MAIN_CHILD(TestFileBrowserModel, runChild)

#include "tst_filebrowsermodel.moc"
