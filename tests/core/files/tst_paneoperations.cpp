/*
 * Drives a FileBrowserModel through trashing, deleting on a server, making folders and renaming,
 * then compares the disk or a recording provider with the pane's selection, its error text, the
 * activity log and the filesChanged signal. Confirmations are answered inside the call that asks
 * for them, while the file work may finish later off the GUI thread, so the tests wait before
 * reading its results. Hooks, settings, log and remote provider are shared by the whole process
 * and are put back to a known state before each test. One case starts this same executable again
 * as a child, which sends its findings back as JSON on standard output.
 */
#include "TestEnvironment.h"
#include "core/activity/ActivityLog.h"
#include "core/base/AppError.h"
#include "core/base/AppEvents.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/files/RoutingFileSystemProvider.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

namespace
{
QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A server stand-in inside the process: records what the pane asks of it.
class RecordingProvider final : public FileSystemProvider
{
public:
    // The overridden calls are const, yet they must record, hence mutable. The lock guards the
    // three lists, because the pane can call in from a worker thread while another thread asks for
    // a listing.
    mutable QMutex lock;
    mutable QList<QUrl> trashed;
    mutable QList<QUrl> created;
    mutable QList<QPair<QUrl, QUrl>> renamed;
    // Holds decoded paths such as "/dati/Nuova cartella 2", not whole URLs, because exists() looks
    // up url.path(). Recording a new folder or a rename does not add to it, so a test fills it
    // before the pane starts work.
    QSet<QString> existing; // paths that exist
    QString failOn; // a name whose deletion or rename fails

    // What the pane made there: its new folders and the new names it gave.
    QList<FileItem> list(const QUrl& folder, bool) const override
    {
        QMutexLocker locker(&lock);
        QList<FileItem> items;
        // The listing is rebuilt from the records on each call, so a new folder or a new name
        // appears in the next listing without further bookkeeping.
        QList<QUrl> made = created;
        for (const auto& [from, to] : renamed)
            made.append(to);
        // Both sides lose their trailing slash before the comparison: "/dati/b.txt" is cut to
        // "/dati", which matches a pane opened on "/dati" as well as on "/dati/". Items deeper
        // down do not match.
        for (const QUrl& url : made)
            if (url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash) == folder.adjusted(QUrl::StripTrailingSlash))
                items.append(FileItem(url));
        return items;
    }
    bool exists(const QUrl& url) const override { return existing.contains(url.path()); }
    void createDirectory(const QUrl& url) const override
    {
        QMutexLocker locker(&lock);
        created.append(url);
    }
    void rename(const QUrl& from, const QUrl& to) const override
    {
        // The name tested is the old one, not the target. The throw comes before the append, so a
        // refused rename leaves no trace in the list.
        if (from.fileName() == failOn)
            throw AppError(QStringLiteral("Il server ha rifiutato il comando."));
        QMutexLocker locker(&lock);
        renamed.append({ from, to });
    }
    void trash(const QUrl& url) const override
    {
        // A refused deletion throws before it is recorded, so trashed holds just the items that
        // went through.
        if (url.fileName() == failOn)
            throw AppError(QStringLiteral("Permesso negato dal server."));
        QMutexLocker locker(&lock);
        trashed.append(url);
    }
};

// Has no trailing slash: the paths added to it begin with one.
const QString server = QStringLiteral("sftp://anna@server.example:22");

// Answers every confirmation the pane asks with the given buttons, keeping the request.
struct Answerer {
    QList<ConfirmationRequest> asked;
    bool confirm = true;
    bool suppress = false;
    Answerer(FileBrowserModel& pane)
    {
        // The lambda runs directly within the pane's emit, so the reply is given before
        // moveToTrash returns. It captures this, so an Answerer must stay where it was built and
        // be there whenever the pane can ask; the tests declare it right after the pane.
        QObject::connect(&pane, &FileBrowserModel::confirmationRequested, &pane, [this](const ConfirmationRequest& r) {
            asked.append(r);
            r.reply(confirm, suppress);
        });
    }
};

ActivityEntry newest()
{
    // The log puts the latest entry first. With an empty log value(0) yields a default entry, so a
    // test fails on its comparison instead of reading out of range.
    return ActivityLog::shared().entries().value(0);
}
} // namespace

class TestPaneOperations : public QObject
{
    Q_OBJECT
    std::shared_ptr<RecordingProvider> m_server;

private slots:
    // With confirmTrash removed, a test that sets nothing runs with the pane's default, which is
    // to ask. Clearing the log lets tests count entries and read the newest one without meeting
    // those of an earlier test.
    void init()
    {
        PaneHooks::shared() = PaneHooks();
        m_server = std::make_shared<RecordingProvider>();
        RoutingFileSystemProvider::setRemoteProvider(m_server);
        UserDefaults::shared().remove("confirmTrash");
        ActivityLog::shared().clear();
    }
    void cleanup()
    {
        // Listings still running may call the provider, so they have to end before it is taken
        // away.
        QVERIFY(FileBrowserModel::waitForListings());
        RoutingFileSystemProvider::setRemoteProvider(nullptr);
    }

    // With the stored setting false the pane goes straight to the Trash. The listener is attached
    // all the same, to prove that no question was asked.
    void trashWithoutAsking()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/a.txt", "x");
        UserDefaults::shared().setBool("confirmTrash", false);
        FileBrowserModel pane(local(dir));
        Answerer answers(pane);
        // The item is selected first, so the empty selection checked below shows that trashing
        // took it out.
        pane.setSelection({ local(dir + "/a.txt") });
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        pane.moveToTrash({ local(dir + "/a.txt") });
        QVERIFY(answers.asked.isEmpty());
        QTRY_COMPARE(changed.size(), 1); // the Trash works off the GUI thread
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
        QVERIFY(pane.selection().isEmpty());
        QCOMPARE(newest().title, QStringLiteral("Cestino: «a.txt»"));
        QCOMPARE(newest().outcome, ActivityEntry::Outcome::ok);
        // For a local item the detail is the folder it came from, without a trailing slash; the
        // deletion on a server further down reports its folder with one.
        QCOMPARE(newest().detail, std::optional<QString>(dir));
        QVERIFY(!newest().duration);
    }

    // Each row gives the setting before the question, the two answers, and the setting expected
    // after it. Undefined stands for a key that is absent, both before and after.
    void trashAsksFirst_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<QJsonValue>("storedAfter");
        QTest::newRow("absent, confirmed") << QJsonValue(QJsonValue::Undefined) << true << false
                                           << QJsonValue(QJsonValue::Undefined);
        // The one row that changes the setting: confirming with the box ticked stores false, which
        // later calls take as leave not to ask.
        QTest::newRow("confirmed, never again") << QJsonValue(QJsonValue::Undefined) << true << true << QJsonValue(false);
        // Ticking the box counts only together with a confirmation. Otherwise a cancel would
        // silently turn off the question for the next deletion.
        QTest::newRow("cancelled with the box ticked") << QJsonValue(true) << false << true << QJsonValue(true);
        // A stored value of the wrong type neither switches the question off nor gets overwritten:
        // the string "no" still asks and is still "no" afterwards.
        QTest::newRow("not a Boolean asks") << QJsonValue("no") << false << false << QJsonValue("no");
    }
    void trashAsksFirst()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, confirm);
        QFETCH(bool, suppress);
        QFETCH(QJsonValue, storedAfter);
        if (!stored.isUndefined())
            UserDefaults::shared().setValue("confirmTrash", stored);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/a.txt", "x");
        TestEnvironment::writeFile(dir + "/b.txt", "x");
        FileBrowserModel pane(local(dir));
        Answerer answers(pane);
        answers.confirm = confirm;
        answers.suppress = suppress;
        pane.moveToTrash({ local(dir + "/a.txt") });
        QCOMPARE(answers.asked.size(), 1);
        // The reference points into the asked list. The second moveToTrash below appends to that
        // list and may move its elements, so r is read before that call and not after it.
        const ConfirmationRequest& r = answers.asked.first();
        QCOMPARE(r.message, QStringLiteral("Spostare «a.txt» nel Cestino?"));
        QCOMPARE(r.informativeText, QStringLiteral("Potrai recuperarlo dal Cestino finché non lo svuoti."));
        QCOMPARE(r.confirmButton, QStringLiteral("Sposta nel Cestino"));
        QCOMPARE(r.cancelButton, QStringLiteral("Annulla"));
        QCOMPARE(r.suppressionText, QStringLiteral("Non chiedere più"));
        // When confirmed, this waits for the file to disappear. When cancelled, the file is still
        // there and the comparison holds at the first look.
        QTRY_COMPARE(QFileInfo::exists(dir + "/a.txt"), !confirm);
        QCOMPARE(UserDefaults::shared().value("confirmTrash"), storedAfter);
        // Once false is stored the pane no longer asks, so the plural texts could not be checked
        // in this row.
        if (storedAfter == QJsonValue(false))
            return;
        // The second request is declined so that nothing moves. In the confirmed row a.txt is
        // already gone, yet the text still says 2: the count comes from the URLs passed in, not
        // from what is on the disk.
        answers.confirm = false;
        pane.moveToTrash({ local(dir + "/a.txt"), local(dir + "/b.txt") });
        QCOMPARE(answers.asked.last().message, QStringLiteral("Spostare 2 elementi nel Cestino?"));
        QCOMPARE(answers.asked.last().informativeText, QStringLiteral("Potrai recuperarli dal Cestino finché non lo svuoti."));
    }

    // No listener is connected, so the request gets no reply, and without a reply the file must
    // stay. The setting was removed by init, so the pane does want to ask here.
    void nobodyToAskMeansNo()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/a.txt", "x");
        FileBrowserModel pane(local(dir));
        pane.moveToTrash({ local(dir + "/a.txt") });
        QVERIFY(QFileInfo::exists(dir + "/a.txt"));
    }

    void oneOfThreeCannotBeTrashed()
    {
        // Permissions bind only an ordinary user: the pane runs as one in a child.
        QTemporaryDir dir(QDir::tempPath() + "/brivel-trash-XXXXXX");
        QVERIFY(dir.isValid());
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        // QTemporaryDir creates a folder for its owner alone. Others need read and search rights
        // on it, or the unprivileged child could not reach the files at all and the three items
        // would fail alike.
        QFile::setPermissions(dir.path(), open);
        QDir().mkpath(dir.path() + "/aperta");
        QDir().mkpath(dir.path() + "/chiusa");
        TestEnvironment::writeFile(dir.path() + "/aperta/a.txt", "x");
        TestEnvironment::writeFile(dir.path() + "/aperta/b.txt", "x");
        TestEnvironment::writeFile(dir.path() + "/chiusa/c.txt", "x");
        // Moving a file away needs write permission on the folder that holds it, not on the file.
        // So a.txt and b.txt can leave "aperta", while c.txt is held by "chiusa".
        QFile::setPermissions(dir.path() + "/aperta", open | QFile::WriteOther | QFile::WriteGroup);
        QFile::setPermissions(dir.path() + "/chiusa", open);
        QProcess child;
        const QStringList args { "--child-trash", dir.path() + "/aperta/a.txt", dir.path() + "/chiusa/c.txt",
            dir.path() + "/aperta/b.txt" };
        if (TestEnvironment::isRoot()) {
            // Root ignores permission bits, so the child has to give up its rights. It then counts
            // as another user, and the missing write bit for others is what stops it.
            child.start("setpriv", TestEnvironment::asUnprivileged(QCoreApplication::applicationFilePath(), args));
        } else {
            // Here the child is the same user as the owner of the folder, so the owner's own write
            // bit has to go for the refusal to happen.
            QFile::setPermissions(dir.path() + "/chiusa", QFile::ReadOwner | QFile::ExeOwner);
            child.start(QCoreApplication::applicationFilePath(), args);
        }
        QVERIFY(child.waitForFinished(30000));
        // The child ends with 0 even though one item fails; the failure is told in its JSON, so
        // another code means that the child itself went wrong.
        QCOMPARE(child.exitCode(), 0);
        const QJsonObject out = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        QVERIFY2(out.value("error").toString().startsWith("Impossibile spostare «c.txt» nel cestino: "),
            qPrintable(out.value("error").toString()));
        // The fixed part of the text is 42 characters long, so more than 45 means that at least
        // four characters of the system's reason follow it.
        QVERIFY(out.value("error").toString().size() > 45);
        QCOMPARE(out.value("selection").toInt(), 0);
        // The three items make one batch and give one signal, sent although one of them failed.
        QCOMPARE(out.value("changed").toInt(), 1);
        QStringList outcomes;
        for (const QJsonValue& v : out.value("entries").toArray())
            outcomes.append(v.toObject().value("title").toString() + "=" + v.toObject().value("outcome").toString());
        // The child keeps the URLs in a QSet, which has no fixed order, so the entries are sorted
        // before they are compared. The failed item does not stop the other two, unlike the
        // deletion on a server.
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList { "Cestino: «a.txt»=ok", "Cestino: «b.txt»=ok", "Cestino: «c.txt»=failed" }));
        QVERIFY(!QFileInfo::exists(dir.path() + "/aperta/a.txt"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/aperta/b.txt"));
        QVERIFY(QFileInfo::exists(dir.path() + "/chiusa/c.txt"));
    }

    // When a set mixes local and remote URLs, the remote ones alone are asked about and deleted,
    // and the local file stays where it was.
    void mixedSetDeletesOnlyTheRemoteItems()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/locale.txt", "x");
        FileBrowserModel pane(local(dir));
        Answerer answers(pane);
        const QUrl remote(server + "/home/anna/vecchio.txt");
        pane.setSelection({ remote });
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        pane.moveToTrash({ local(dir + "/locale.txt"), remote });
        QCOMPARE(answers.asked.size(), 1);
        const ConfirmationRequest& r = answers.asked.first();
        QCOMPARE(r.message, QStringLiteral("Eliminare «vecchio.txt» dal server?"));
        QCOMPARE(r.informativeText, QStringLiteral("Sul server non c'è il Cestino: l'eliminazione è definitiva."));
        QCOMPARE(r.confirmButton, QStringLiteral("Elimina"));
        QCOMPARE(r.cancelButton, QStringLiteral("Annulla"));
        // A deletion on the server cannot be undone, so its question offers no way to stop asking.
        QVERIFY(r.suppressionText.isEmpty());
        // There is no wait here: the selection is dropped as part of the confirmed call, before
        // the server is known to have finished.
        QVERIFY(pane.selection().isEmpty());
        QTRY_COMPARE(changed.size(), 1);
        // The list is read after filesChanged has arrived; until then the deletion may still be
        // adding to it.
        QCOMPARE(m_server->trashed, QList<QUrl> { remote });
        QVERIFY(QFileInfo::exists(dir + "/locale.txt"));
        QCOMPARE(newest().title, QStringLiteral("Eliminato dal server: «vecchio.txt»"));
        QCOMPARE(newest().outcome, ActivityEntry::Outcome::ok);
        QCOMPARE(newest().detail, std::optional<QString>(server + "/home/anna/"));
    }

    // The URLs travel in a QSet, so how many are deleted before "c" differs from run to run, and
    // the expected text is worked out from what the provider recorded. If the order is b, c, a, d,
    // e, then trashed holds b and the entry must name a, d and e.
    void remoteDeletionStopsAtTheFirstFailureAndNamesTheRest()
    {
        FileBrowserModel pane(QUrl(server + "/dati"));
        Answerer answers(pane);
        m_server->failOn = "c";
        QSet<QUrl> urls;
        for (const char* name : { "a", "b", "c", "d", "e" })
            urls.insert(QUrl(server + "/dati/" + name));
        pane.moveToTrash(urls);
        QCOMPARE(answers.asked.first().message, QStringLiteral("Eliminare 5 elementi dal server?"));
        QTRY_VERIFY(!pane.errorMessage().isEmpty());
        QCOMPARE(pane.errorMessage(), QStringLiteral("Impossibile eliminare «c»: Permesso negato dal server."));
        // The title counts the items asked for, 5, and not those really deleted. The whole batch
        // makes a single entry, marked as failed.
        QCOMPARE(newest().title, QStringLiteral("Eliminati dal server: 5 elementi"));
        QCOMPARE(newest().outcome, ActivityEntry::Outcome::failed);
        QCOMPARE(ActivityLog::shared().entries().size(), 1);
        QVERIFY(m_server->trashed.size() < 5);
        for (const QUrl& url : std::as_const(m_server->trashed))
            QVERIFY(url.fileName() != "c");
        // The entry names, one a line, every item the deletion stopped before.
        QStringList untried;
        // Leaves out the item that failed as well as the deleted ones, since the first line of the
        // detail already names it.
        for (const QUrl& url : std::as_const(urls)) {
            if (!m_server->trashed.contains(url) && url.fileName() != "c")
                untried << QStringLiteral("«%1»").arg(url.fileName());
        }
        const QString detail = newest().detail.value_or(QString());
        QVERIFY2(detail.startsWith(pane.errorMessage()), qPrintable(detail));
        const QStringList lines = detail.split(QLatin1Char('\n'));
        // When "c" happens to come last nothing was left untried, and the detail is the error line
        // alone, without the heading.
        if (untried.isEmpty()) {
            QCOMPARE(lines.size(), 1);
        } else {
            QCOMPARE(lines.value(1), QStringLiteral("Non sono stati eliminati, perché l'eliminazione si è fermata:"));
            QStringList named = lines.mid(2);
            named.sort();
            untried.sort();
            QCOMPARE(named, untried);
        }
    }

    // Refusing must leave the selection too, so that the user can act on the same items again.
    void declinedRemoteDeletionChangesNothing()
    {
        FileBrowserModel pane(QUrl(server + "/dati"));
        Answerer answers(pane);
        answers.confirm = false;
        pane.setSelection({ QUrl(server + "/dati/a") });
        pane.moveToTrash({ QUrl(server + "/dati/a") });
        QCOMPARE(pane.selection().size(), 1);
        QVERIFY(m_server->trashed.isEmpty());
        QVERIFY(ActivityLog::shared().entries().isEmpty());
    }

    // Local folders are made within the call itself, so the results are read with no wait. The
    // first free name carries no number and the next one gets 2, so two calls give "Nuova
    // cartella" and "Nuova cartella 2".
    void newLocalFolders()
    {
        const QString dir = TestEnvironment::makeTempDir();
        FileBrowserModel pane(local(dir));
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        pane.newFolder();
        pane.newFolder();
        QVERIFY(QFileInfo(dir + "/Nuova cartella").isDir());
        QVERIFY(QFileInfo(dir + "/Nuova cartella 2").isDir());
        QCOMPARE(pane.selection(), QSet<QUrl> { local(dir + "/Nuova cartella 2") });
        QCOMPARE(changed.size(), 2);
        QCOMPARE(newest().title, QStringLiteral("Nuova cartella «Nuova cartella 2»"));
        QCOMPARE(newest().detail, std::optional<QString>(dir));
        // A dangling link holds its name: the folder is never made through it.
        QVERIFY(QFile::link(dir + "/altrove", dir + "/Nuova cartella 3"));
        // Name 3 is taken by the link, though QFileInfo::exists follows links and would report
        // false for it. The pane must go on to 4, and "altrove" must not come into being as the
        // target of the link.
        pane.newFolder();
        QVERIFY(QFileInfo(dir + "/Nuova cartella 4").isDir());
        QVERIFY(!QFileInfo::exists(dir + "/altrove"));
        // A pane still on its start URL, given with a dot component, selects the new
        // folder by its standard URL, as the listing names it.
        FileBrowserModel dotted(local(dir + "/./"));
        dotted.newFolder();
        QCOMPARE(dotted.selection(), QSet<QUrl> { local(dir + "/Nuova cartella 5") });
    }

    // A failed creation shows an error and nothing else: no signal, since nothing changed, and no
    // log entry.
    void newFolderFailureIsShown()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/sparira");
        FileBrowserModel pane(local(dir + "/sparira"));
        // The folder goes away after the pane was opened on it, so the creation meets a parent
        // that no longer exists.
        QVERIFY(QDir(dir + "/sparira").removeRecursively());
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        pane.newFolder();
        QVERIFY2(pane.errorMessage().startsWith("Impossibile creare la cartella: "), qPrintable(pane.errorMessage()));
        QCOMPARE(changed.size(), 0);
        QVERIFY(ActivityLog::shared().entries().isEmpty());
    }

    // Two names are taken on the server, so the free one is number 3. Asking takes place away from
    // this call, so the test waits for the selection before it looks at what was created.
    void newRemoteFolderAsksTheServerForFreeNames()
    {
        m_server->existing = { "/dati/Nuova cartella", "/dati/Nuova cartella 2" };
        FileBrowserModel pane(QUrl(server + "/dati"));
        pane.newFolder();
        const QUrl expected(server + "/dati/Nuova cartella 3");
        QTRY_COMPARE(pane.selection(), QSet<QUrl> { expected });
        QCOMPARE(m_server->created, QList<QUrl> { expected });
        // A new local folder is logged, while one made on the server is expected to leave no entry
        // here.
        QVERIFY(ActivityLog::shared().entries().isEmpty());
    }

    void renameLocal_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result"); // the name after it; empty: unchanged
        QTest::addColumn<QString>("error"); // the start of the error text; empty: none
        QTest::newRow("trimmed") << " \tnuovo.txt  "
                                 << "nuovo.txt"
                                 << "";
        // After trimming, the typed name equals the current one. That is neither an error nor a
        // change, so the pane stays silent.
        QTest::newRow("same name") << "vecchio.txt "
                                   << ""
                                   << "";
        QTest::newRow("blanks only") << "  \t "
                                     << ""
                                     << "Impossibile rinominare: il nome non può essere vuoto.";
        QTest::newRow("slash") << "../fuori.txt"
                               << ""
                               << "Impossibile rinominare: il nome non può contenere «/».";
        QTest::newRow("dot") << "."
                             << ""
                             << "Impossibile rinominare: «.» e «..» non sono nomi validi.";
        // Blanks are cut before the name is judged; otherwise " .. " would pass as an ordinary
        // name.
        QTest::newRow("dot dot") << " .. "
                                 << ""
                                 << "Impossibile rinominare: «.» e «..» non sono nomi validi.";
        // The string is joined from parts because a literal containing the character would be cut
        // at it on conversion, leaving just "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b"
                             << ""
                             << "Impossibile rinominare: il nome non può contenere il carattere nullo.";
        // The rest of this message comes from the system, so the row gives the fixed start, and
        // the length check in the test makes sure that some reason follows.
        QTest::newRow("taken") << "altro.txt"
                               << ""
                               << "Impossibile rinominare: ";
    }
    void renameLocal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QFETCH(QString, error);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/vecchio.txt", "mio");
        TestEnvironment::writeFile(dir + "/altro.txt", "altrui");
        FileBrowserModel pane(local(dir));
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        pane.rename(local(dir + "/vecchio.txt"), typed);
        // The rename itself runs off the GUI thread.
        if (!error.isEmpty())
            QTRY_VERIFY(!pane.errorMessage().isEmpty());
        else if (!result.isEmpty())
            QTRY_COMPARE(changed.size(), 1);
        // The waits above end as soon as the expected sign appears. The row with the same name
        // expects no sign, so it is checked at once.
        if (!error.isEmpty()) {
            QVERIFY2(pane.errorMessage().startsWith(error), qPrintable(pane.errorMessage()));
            QVERIFY(pane.errorMessage().size() > QStringLiteral("Impossibile rinominare: ").size());
        } else {
            QVERIFY(pane.errorMessage().isEmpty());
        }
        // Two files must remain in every row, and altro.txt must keep its own content: a rename
        // onto a taken name may neither replace that file nor lose the source.
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name).size(), 2);
        QFile other(dir + "/altro.txt");
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("altrui"));
        if (result.isEmpty()) {
            QVERIFY(QFileInfo::exists(dir + "/vecchio.txt"));
            QCOMPARE(changed.size(), 0);
            QVERIFY(ActivityLog::shared().entries().isEmpty());
            return;
        }
        QVERIFY(QFileInfo::exists(dir + "/" + result));
        QCOMPARE(pane.selection(), QSet<QUrl> { local(dir + "/" + result) });
        QCOMPARE(changed.size(), 1);
        QCOMPARE(newest().title, QStringLiteral("Rinominato «vecchio.txt» in «%1»").arg(result));
        QCOMPARE(newest().detail, std::optional<QString>(dir));
    }

    // Covers the three ways a remote rename can go: done with the trimmed name, refused by the
    // server, and refused by the pane itself.
    void renameRemote()
    {
        FileBrowserModel pane(QUrl(server + "/dati"));
        pane.rename(QUrl(server + "/dati/a.txt"), " b.txt ");
        const QUrl target(server + "/dati/b.txt");
        QTRY_COMPARE(pane.selection(), QSet<QUrl> { target });
        QCOMPARE(m_server->renamed.size(), 1);
        QCOMPARE(m_server->renamed.first().first, QUrl(server + "/dati/a.txt"));
        QCOMPARE(m_server->renamed.first().second, target);
        QVERIFY(ActivityLog::shared().entries().isEmpty());

        // The source name is what triggers the refusal, so "c.txt" fails whatever the new name is.
        m_server->failOn = "c.txt";
        pane.rename(QUrl(server + "/dati/c.txt"), "d.txt");
        QTRY_COMPARE(pane.errorMessage(), QStringLiteral("Impossibile rinominare: Il server ha rifiutato il comando."));
        // The old text has to go first, so that the next check reads a new error. That one is
        // compared without a wait: the slash is found before the server is asked, and a refusal by
        // the server would have given the other message.
        pane.clearErrorMessage();
        pane.rename(QUrl(server + "/dati/c.txt"), "sotto/d.txt");
        QCOMPARE(pane.errorMessage(), QStringLiteral("Impossibile rinominare: il nome non può contenere «/»."));
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    // No value means that this is an ordinary test run; a value is the exit code of the child. At
    // least one path must follow the switch.
    if (!(argc >= 3 && qstrcmp(argv[1], "--child-trash") == 0))
        return std::nullopt;
    // Trashes the given files from a pane (no confirmation) and reports what it saw.
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    UserDefaults::shared().setBool("confirmTrash", false);
    QSet<QUrl> urls;
    for (int i = 2; i < argc; ++i)
        urls.insert(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    // The pane stands on the temporary folder and not on the folders of the files: moveToTrash
    // works on the URLs it is given.
    FileBrowserModel pane(QUrl::fromLocalFile(QDir::tempPath()));
    pane.setSelection(urls);
    int changed = 0;
    // Connected before the request, since a signal sent earlier would be missed and the wait below
    // would run its full 30 seconds.
    QObject::connect(&AppEvents::shared(), &AppEvents::filesChanged, [&changed] { ++changed; });
    pane.moveToTrash(urls);
    (void)QTest::qWaitFor([&changed] { return changed > 0; }, 30000); // the Trash works off the GUI thread
    // Collected after the wait, when the batch has sent its signal; earlier the entries and the
    // error could still be incomplete.
    QJsonArray entries;
    for (const ActivityEntry& e : ActivityLog::shared().entries())
        entries.append(e.toJson());
    const QJsonObject out { { "error", pane.errorMessage() }, { "selection", int(pane.selection().size()) },
        { "changed", changed }, { "entries", entries } };
    // The parent parses the whole standard output as one JSON document, so nothing else may be
    // printed there.
    QTextStream(stdout) << QJsonDocument(out).toJson(QJsonDocument::Compact);
    // Listings started by the pane must end before the pane and the application object are
    // destroyed on return.
    FileBrowserModel::waitForListings();
    return 0;
}
} // namespace

BRIVEL_TEST_MAIN_CHILD(TestPaneOperations, runChild)

#include "tst_paneoperations.moc"
