/*
 * Drives copy, cut, paste and direct transfers of a file pane and checks the clipboard, the queued
 * jobs, the pane's message and the files on disk. Transfers between local folders go to the shared
 * TransferQueue; those with a server at either end go to the remoteTransfer hook, which the tests
 * replace to record what arrives. Clipboard, queue and hooks are shared by the whole program, so
 * init() resets the hooks and the clipboard before each test and cleanup() waits for the queue.
 * For the same reason jobs are counted against a number taken just before the call.
 */
#include "TestEnvironment.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/transfers/TransferQueue.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

namespace
{
QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A clipboard with no data may give a null pointer, which counts here as no URLs.
QList<QUrl> clipboardURLs()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->urls() : QList<QUrl>();
}

// The pane takes its items as a set, which has no fixed order, so URLs of several items are
// compared as sets.
QSet<QUrl> asSet(const QList<QUrl>& urls)
{
    return QSet<QUrl>(urls.cbegin(), urls.cend());
}

// A temporary folder filled from a list: a name ending in "/" becomes a folder, any other a file
// whose contents are its own name.
struct Folder {
    QString path;
    explicit Folder(const QStringList& files)
        : path(TestEnvironment::makeTempDir())
    {
        for (const QString& f : files) {
            if (f.endsWith('/'))
                QDir().mkpath(path + "/" + f);
            else
                TestEnvironment::writeFile(path + "/" + f, f.toUtf8());
        }
    }
    // Without a name this is the folder itself.
    QUrl url(const QString& name = {}) const { return local(name.isEmpty() ? path : path + "/" + name); }
    bool has(const QString& name) const { return QFileInfo::exists(path + "/" + name); }
};
} // namespace

class TestPaneClipboard : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // A hook set by an earlier test holds references to that test's local variables, which are
        // gone by now. Calling it again would use dead memory, so the hooks start afresh.
        PaneHooks::shared() = PaneHooks();
        QGuiApplication::clipboard()->clear();
    }
    // Jobs still running would go on changing files and the shared queue during the next test.
    void cleanup() { QVERIFY(TransferQueue::shared().waitForIdle()); }

    void copyWritesPlainFileURLs()
    {
        Folder f({ "a.txt", "b.txt" });
        FileBrowserModel pane(f.url());
        // The cut comes first so that the copy has marks to clear; otherwise the empty cut set
        // below would prove nothing.
        pane.cut({ f.url("a.txt") });
        pane.copy({ f.url("a.txt"), f.url("b.txt") });
        QVERIFY(pane.cutURLs().isEmpty());
        QCOMPARE(asSet(clipboardURLs()), (QSet<QUrl> { f.url("a.txt"), f.url("b.txt") }));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data->hasFormat("text/uri-list"));
        // The list of URLs is the only format offered. Nothing on the clipboard tells a cut from a
        // copy; that is known only to the pane that made the cut.
        QCOMPARE(data->formats(), QStringList { "text/uri-list" });
    }

    void emptySetsTouchNothing()
    {
        Folder f({ "a.txt" });
        FileBrowserModel pane(f.url());
        pane.cut({ f.url("a.txt") });
        // An empty copy would otherwise replace the clipboard and end the cut, so a shortcut
        // pressed with nothing selected would lose the user's earlier choice.
        pane.copy({});
        pane.cut({});
        QCOMPARE(pane.cutURLs(), QSet<QUrl> { f.url("a.txt") });
        QCOMPARE(clipboardURLs(), QList<QUrl> { f.url("a.txt") });
    }

    void cutThenPasteElsewhereMoves()
    {
        Folder source({ "a.txt", "b.txt", "c.txt" });
        Folder target({});
        FileBrowserModel pane(source.url());
        pane.cut({ source.url("a.txt"), source.url("b.txt") });
        QCOMPARE(pane.cutURLs().size(), 2);
        // The marks of the cut must outlive the change of folder, since the paste looks at them to
        // decide between move and copy.
        pane.navigate(target.url());
        pane.paste();
        // The marks and the clipboard are cleared as soon as the paste has handed the move on,
        // before the wait for the files.
        QVERIFY(pane.cutURLs().isEmpty());
        QVERIFY(clipboardURLs().isEmpty());
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(target.has("a.txt") && target.has("b.txt"));
        // c.txt was not cut and has to stay.
        QVERIFY(!source.has("a.txt") && !source.has("b.txt") && source.has("c.txt"));
        // The move cleared the clipboard: a second paste does nothing.
        const qsizetype jobs = TransferQueue::shared().jobs().size();
        pane.paste();
        QCOMPARE(TransferQueue::shared().jobs().size(), jobs);
    }

    void copyAfterCutMakesThePasteACopy()
    {
        Folder source({ "a.txt", "b.txt" });
        Folder target({});
        FileBrowserModel pane(source.url());
        pane.cut({ source.url("a.txt"), source.url("b.txt") });
        // The copy takes the place of the whole cut, not only of the item they share: b.txt is
        // neither moved nor pasted.
        pane.copy({ source.url("a.txt") });
        pane.navigate(target.url());
        pane.paste();
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(target.has("a.txt"));
        QVERIFY(source.has("a.txt") && source.has("b.txt"));
        QCOMPARE(clipboardURLs(), QList<QUrl> { source.url("a.txt") }); // kept for another paste
    }

    void cutInOnePaneIsACopyInAnother()
    {
        Folder source({ "a.txt" });
        Folder target({});
        FileBrowserModel left(source.url());
        FileBrowserModel right(target.url());
        left.cut({ source.url("a.txt") });
        // The right pane finds plain URLs on the clipboard and has no cut of its own, so it
        // copies. The file stays at the source, and the left pane keeps its mark.
        right.paste();
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(target.has("a.txt") && source.has("a.txt"));
        QCOMPARE(left.cutURLs().size(), 1);
    }

    void cutSetMatchesAfterStandardising()
    {
        Folder source({ "sub/", "sub/a.txt" });
        Folder target({});
        FileBrowserModel pane(target.url());
        pane.cut({ source.url("sub/a.txt") });
        // Another program put the same file with a dot component on the clipboard.
        auto* data = new QMimeData;
        // Once cleaned, sub/./../sub/a.txt is sub/a.txt, the item that was cut, so the paste is
        // still a move. The web address can't be pasted as a file and must not stop the rest.
        data->setUrls({ local(source.path + "/sub/./../sub/a.txt"), QUrl("https://example.com/x") });
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        pane.paste();
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(target.has("a.txt"));
        // The missing source shows that the paste was a move; a copy would have left it.
        QVERIFY(!source.has("sub/a.txt"));
        QVERIFY(pane.cutURLs().isEmpty());
    }

    void pasteWithoutFileURLsDoesNothing()
    {
        Folder f({});
        FileBrowserModel pane(f.url());
        // Text alone carries no URLs, while the second paste has a URL that is no file. Both count
        // as nothing to paste: no job, and no message either.
        QGuiApplication::clipboard()->setText("solo testo");
        const qsizetype jobs = TransferQueue::shared().jobs().size();
        pane.paste();
        auto* data = new QMimeData;
        data->setUrls({ QUrl("https://example.com/x") });
        QGuiApplication::clipboard()->setMimeData(data);
        pane.paste();
        QCOMPARE(TransferQueue::shared().jobs().size(), jobs);
        QVERIFY(pane.errorMessage().isEmpty());
    }

    // What can't go (a folder into itself or its own subfolder, a move into the folder that
    // holds it) is left out and the pane's error names it; the rest is queued.
    void localTransfersDropWhatCannotGo_data()
    {
        // Paths are relative to the test's folder. Each row says what is asked, which sources
        // should reach the queue, and the exact text shown for those left out.
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QStringList>("queued"); // empty: nothing handed on
        QTest::addColumn<QString>("told");
        // clang-format off
        QTest::newRow("folder into itself") << QStringList { "dir" } << "dir" << true << QStringList {}
            << "Impossibile copiare «dir» in sé stessa.";
        // A folder can't go below itself, whether by move or by copy: the destination would be
        // part of what is being transferred.
        QTest::newRow("folder into its subfolder") << QStringList { "dir" } << "dir/sub" << false << QStringList {}
            << "Impossibile spostare «dir» in «sub»: è una sua sottocartella.";
        QTest::newRow("move into the same folder") << QStringList { "dir/sub/f.txt" } << "dir/sub/" << false << QStringList {}
            << "Impossibile spostare «f.txt»: è già in «sub».";
        // Several items refused for the same reason share one line with their number, in place of
        // one line each.
        QTest::newRow("moves into the same folder") << QStringList { "dir2/a.txt", "dir2/b.txt" } << "dir2" << false << QStringList {}
            << "Impossibile spostare 2 elementi: sono già in «dir2».";
        // The same request as a copy is allowed, because a second copy beside the original makes
        // sense where a move would do nothing.
        QTest::newRow("copy into the same folder") << QStringList { "dir/sub/f.txt" } << "dir/sub" << true
            << QStringList { "dir/sub/f.txt" } << "";
        // "dir/./sub/../sub" is "dir/sub" after cleaning, and "dir/sub/deep" lies under it.
        // Comparing the paths as written would miss this.
        QTest::newRow("dot components") << QStringList { "dir/./sub/../sub" } << "dir/sub/deep" << true << QStringList {}
            << "Impossibile copiare «sub» in «deep»: è una sua sottocartella.";
        // "dir2" begins with the letters of "dir" but is its neighbour, so the check must compare
        // whole path components and not a bare prefix.
        QTest::newRow("similar name is no subfolder") << QStringList { "dir" } << "dir2" << false << QStringList { "dir" } << "";
        QTest::newRow("kept in order") << QStringList { "dir2/b.txt", "dir", "dir2/a.txt" } << "dir/sub" << true
            << QStringList { "dir2/b.txt", "dir2/a.txt" } << "Impossibile copiare «dir» in «sub»: è una sua sottocartella.";
        // "dir" and "dir/sub" both contain the destination and are counted together;
        // "dir/sub/deep/" is the destination itself and gets its own line, which comes first
        // although it was given third. Only dir2/a.txt goes on.
        QTest::newRow("each reason its line") << QStringList { "dir", "dir/sub", "dir/sub/deep/", "dir2/a.txt" } << "dir/sub/deep"
            << false << QStringList { "dir2/a.txt" }
            << "Impossibile spostare «deep» in sé stessa.\n"
               "Impossibile spostare 2 cartelle in «deep»: è una loro sottocartella.";
        // clang-format on
    }
    void localTransfersDropWhatCannotGo()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, destination);
        QFETCH(bool, copy);
        QFETCH(QStringList, queued);
        QFETCH(QString, told);
        Folder f({ "dir/", "dir/sub/", "dir/sub/deep/", "dir/sub/f.txt", "dir2/", "dir2/a.txt", "dir2/b.txt" });
        FileBrowserModel pane(f.url());
        // A selection is set up to see whether the call clears it: it goes when something was
        // queued and stays when nothing was.
        pane.setSelection({ f.url("dir") });
        QList<QUrl> urls;
        for (const QString& s : sources)
            urls.append(f.url(s));
        const qsizetype before = TransferQueue::shared().jobs().size();
        const bool handed = pane.transfer(urls, f.url(destination), copy);
        // The result says whether anything was handed on, so it is true even when some of the
        // sources were left out.
        QCOMPARE(handed, !queued.isEmpty());
        QCOMPARE(pane.errorMessage(), told);
        if (queued.isEmpty()) {
            // With nothing to send, not even an empty job may be added.
            QCOMPARE(TransferQueue::shared().jobs().size(), before);
            QCOMPARE(pane.selection().size(), 1);
            return;
        }
        QVERIFY(pane.selection().isEmpty());
        // The new job is the last in the queue. Earlier tests may have left others before it.
        const auto job = TransferQueue::shared().jobs().last();
        QCOMPARE(job->kind(), copy ? TransferJob::Kind::copy : TransferJob::Kind::move);
        QList<QUrl> expected;
        for (const QString& s : queued)
            expected.append(f.url(s));
        QList<QUrl> got;
        for (const TransferJob::Pair& pair : job->pairs()) {
            got.append(pair.source);
            QCOMPARE(pair.folder, local(QDir::cleanPath(f.path + "/" + destination)));
        }
        // The sources keep the order they were given in, with gaps closed: b, dir, a with dir
        // refused gives b, a.
        QCOMPARE(got, expected);
    }

    // A drop that ends on its own item or in its own folder is no request: nothing is
    // said. A folder dropped on one of its own subfolders is said.
    void dropsTellOnlyOfSubfolders_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("told");
        QTest::newRow("on itself") << "dir"
                                   << "dir"
                                   << "";
        // The item is dropped in the folder that already holds it, as when a drag is let go where
        // it began.
        QTest::newRow("in its own folder") << "dir/sub"
                                           << "dir"
                                           << "";
        QTest::newRow("on its subfolder") << "dir"
                                          << "dir/sub"
                                          << "Impossibile spostare «dir» in «sub»: è una sua sottocartella.";
    }
    void dropsTellOnlyOfSubfolders()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QString, told);
        Folder f({ "dir/", "dir/sub/" });
        FileBrowserModel pane(f.url());
        const qsizetype before = TransferQueue::shared().jobs().size();
        // byDrop is what keeps the first two rows silent. The same requests without it give a
        // message, as the rows of localTransfersDropWhatCannotGo show.
        QVERIFY(!pane.transfer({ f.url(source) }, f.url(destination), false, FileBrowserModel::Asked::byDrop));
        QCOMPARE(pane.errorMessage(), told);
        QCOMPARE(TransferQueue::shared().jobs().size(), before);
    }

    // A cut pasted into the folder it came from moves nothing and says so; it stays cut (its
    // items dimmed, the clipboard kept), so a paste elsewhere still moves it.
    void cutPastedWhereItIsStaysCut()
    {
        Folder source({ "a.txt", "b.txt" });
        Folder target({});
        FileBrowserModel pane(source.url());
        const QSet<QUrl> cut { source.url("a.txt"), source.url("b.txt") };
        pane.cut(cut);
        // The spy is attached after the cut, so it counts only what the paste does. A count of 0
        // means the marks weren't even cleared and set again, which the final set alone would not
        // reveal.
        QSignalSpy dimming(&pane, &FileBrowserModel::cutURLsChanged);
        const qsizetype jobs = TransferQueue::shared().jobs().size();
        pane.paste();
        QCOMPARE(TransferQueue::shared().jobs().size(), jobs);
        QCOMPARE(pane.errorMessage(),
            QStringLiteral("Impossibile spostare 2 elementi: sono già in «%1».").arg(QFileInfo(source.path).fileName()));
        QCOMPARE(pane.cutURLs(), cut);
        QCOMPARE(dimming.count(), 0);
        QCOMPARE(asSet(clipboardURLs()), cut);
        // The old message is cleared so that the last check sees only what the second paste says.
        pane.clearErrorMessage();
        pane.navigate(target.url());
        pane.paste();
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(target.has("a.txt") && target.has("b.txt"));
        QVERIFY(!source.has("a.txt") && !source.has("b.txt"));
        QVERIFY(pane.cutURLs().isEmpty());
        QVERIFY(pane.errorMessage().isEmpty());
    }

    // A cut of server items whose transfer can't be queued stays cut, for another paste.
    void refusedServerPasteKeepsTheCut()
    {
        Folder f({});
        const QUrl item("sftp://anna@server.example:22/dati/a.txt");
        // A text returned by the hook means that nothing was queued, and the pane shows it.
        // std::nullopt means the transfer was taken.
        PaneHooks::shared().remoteTransfer = [](const QList<QUrl>&, const QUrl&, bool) -> std::optional<QString> {
            return QStringLiteral("Indirizzo remoto non valido.");
        };
        FileBrowserModel pane(f.url(), nullptr, FileBrowserModel::FirstListing::deferred);
        pane.cut({ item });
        pane.paste();
        QCOMPARE(pane.errorMessage(), QStringLiteral("Indirizzo remoto non valido."));
        // Were the cut cleared before the hook's answer was known, the user would have to go back
        // and cut the items again.
        QCOMPARE(pane.cutURLs(), QSet<QUrl> { item });
        QCOMPARE(clipboardURLs(), QList<QUrl> { item });
    }

    // On one server the same rules hold, by the server's paths; between two servers, or
    // a server and this computer, everything goes. What goes reaches the remote transfers
    // as it was given.
    void serverTransfersDropWhatCannotGo_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QStringList>("handed"); // empty: nothing handed on
        QTest::addColumn<QString>("told");
        const QString s = QStringLiteral("sftp://anna@server.example:22");
        // clang-format off
        QTest::newRow("move into its own folder") << QStringList { s + "/dati/a.txt" } << s + "/dati" << false << QStringList {}
            << "Impossibile spostare «a.txt»: è già in «dati».";
        // The trailing slash of the destination changes neither the comparison nor the name shown.
        QTest::newRow("folder into its subfolder") << QStringList { s + "/dati" } << s + "/dati/sotto/" << true << QStringList {}
            << "Impossibile copiare «dati» in «sotto»: è una sua sottocartella.";
        QTest::newRow("folder into itself") << QStringList { s + "/dati/" } << s + "/dati" << false << QStringList {}
            << "Impossibile spostare «dati» in sé stessa.";
        // 22 is the default port of SFTP, so an address without a port is the same server as one
        // with :22 written out.
        QTest::newRow("the same port written or not") << QStringList { "sftp://anna@server.example/dati/a.txt" } << s + "/dati" << false
            << QStringList {} << "Impossibile spostare «a.txt»: è già in «dati».";
        QTest::newRow("copy into its own folder") << QStringList { s + "/dati/a.txt" } << s + "/dati" << true
            << QStringList { s + "/dati/a.txt" } << "";
        // Another user on the same host counts as another place, since the same path may mean
        // something else for that account. The file goes although the paths match.
        QTest::newRow("another account") << QStringList { "sftp://bea@server.example:22/dati/a.txt" } << s + "/dati" << false
            << QStringList { "sftp://bea@server.example:22/dati/a.txt" } << "";
        // By path alone this would be a folder going into its own subfolder, but the scheme and
        // port differ, so the rule doesn't apply.
        QTest::newRow("another server") << QStringList { "ftp://anna@server.example:21/dati" } << s + "/dati/sotto" << false
            << QStringList { "ftp://anna@server.example:21/dati" } << "";
        // "local" stands for the a.txt of the temporary folder, whose path isn't known yet when
        // the rows are made.
        QTest::newRow("local item to the server") << QStringList { "local" } << s + "/dati" << false << QStringList { "local" } << "";
        // clang-format on
    }
    void serverTransfersDropWhatCannotGo()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, destination);
        QFETCH(bool, copy);
        QFETCH(QStringList, handed);
        QFETCH(QString, told);
        Folder f({ "a.txt" });
        auto urlOf = [&f](const QString& text) { return text == QLatin1String("local") ? f.url("a.txt") : QUrl(text); };
        std::optional<QList<QUrl>> got;
        // Takes the place of the remote transfers: it keeps the sources and reports success, so no
        // server is needed.
        PaneHooks::shared().remoteTransfer = [&](const QList<QUrl>& s, const QUrl&, bool) -> std::optional<QString> {
            got = s;
            return std::nullopt;
        };
        FileBrowserModel pane(f.url(), nullptr, FileBrowserModel::FirstListing::deferred);
        QList<QUrl> urls;
        for (const QString& s : sources)
            urls.append(urlOf(s));
        QCOMPARE(pane.transfer(urls, QUrl(destination), copy), !handed.isEmpty());
        QCOMPARE(pane.errorMessage(), told);
        QList<QUrl> expected;
        for (const QString& s : handed)
            expected.append(urlOf(s));
        // A hook that was never called counts as an empty list, which is what the rows with
        // everything refused expect.
        QCOMPARE(got.value_or(QList<QUrl>()), expected);
    }

    // Server items copied or cut and pasted in another folder go where a drop of them goes:
    // to the remote transfers, a cut as a move, whichever end is the server.
    void pasteHandsServerItemsOn_data()
    {
        // An empty item stands for the local a.txt and an empty destination for a new local
        // folder, so the rows cover a server as source, as destination and at both ends.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("destination"); // empty: a local folder
        QTest::addColumn<bool>("cut");
        // clang-format off
        QTest::newRow("server to computer, copy") << "sftp://anna@server.example:22/dati/a.txt" << "" << false;
        QTest::newRow("server to computer, cut") << "sftp://anna@server.example:22/dati/a.txt" << "" << true;
        QTest::newRow("computer to server, cut") << "" << "sftp://anna@server.example:22/dati" << true;
        QTest::newRow("server to another server, copy") << "ftp://bea@altro.example:21/pub/a.txt" << "sftp://anna@server.example:22/dati" << false;
        QTest::newRow("server to another server, cut") << "ftp://bea@altro.example:21/pub/a.txt" << "sftp://anna@server.example:22/dati" << true;
        // clang-format on
    }
    void pasteHandsServerItemsOn()
    {
        QFETCH(QString, item);
        QFETCH(QString, destination);
        QFETCH(bool, cut);
        Folder f({ "a.txt" });
        const QUrl source = item.isEmpty() ? f.url("a.txt") : QUrl(item);
        const QUrl target = destination.isEmpty() ? local(TestEnvironment::makeTempDir()) : QUrl(destination);
        QList<QUrl> sources;
        QUrl into;
        // Stays without a value until the hook is called. A plain false would look like a copy
        // even if the paste had handed nothing on.
        std::optional<bool> move;
        // The hook's last argument is true for a move, the opposite sense of the copy argument of
        // transfer().
        PaneHooks::shared().remoteTransfer = [&](const QList<QUrl>& s, const QUrl& d, bool m) -> std::optional<QString> {
            sources = s;
            into = d;
            move = m;
            return std::nullopt;
        };
        // Taken in one folder, pasted after going to another in the same pane.
        FileBrowserModel pane(f.url(), nullptr, FileBrowserModel::FirstListing::deferred);
        if (cut)
            pane.cut({ source });
        else
            pane.copy({ source });
        pane.navigate(target);
        // The pane chooses by the ends of the transfer: one server URL, as source or destination,
        // is enough to send it to the hook and not to the local queue.
        pane.paste();
        QCOMPARE(sources, QList<QUrl> { source });
        QCOMPARE(into, target);
        QCOMPARE(move, std::optional<bool>(cut));
        // A cut is pasted once: the clipboard and the marks of the cut are cleared.
        QVERIFY(pane.cutURLs().isEmpty());
        // After a copy the clipboard is kept for another paste, so it is empty exactly when the
        // row was a cut.
        QCOMPARE(clipboardURLs().isEmpty(), cut);
    }

    void remoteEndsGoToRemoteTransfers()
    {
        Folder f({ "a.txt" });
        FileBrowserModel pane(f.url());
        const QUrl server("sftp://anna@server.example:22/upload");
        QList<QUrl> sources;
        QUrl destination;
        bool move = false;
        PaneHooks::shared().remoteTransfer = [&](const QList<QUrl>& s, const QUrl& d, bool m) -> std::optional<QString> {
            sources = s;
            destination = d;
            move = m;
            return QStringLiteral("Indirizzo remoto non valido.");
        };
        pane.setSelection({ f.url("a.txt") });
        const QUrl elsewhere = local(TestEnvironment::makeTempDir());
        // One local and one server item: the list is not split, and the hook gets both. The "/./"
        // is there to show that the paths arrive as written, without the cleaning used for
        // comparisons.
        const QList<QUrl> given { local(f.path + "/./a.txt"), QUrl("sftp://anna@server.example:22/upload") };
        // The hook's text says nothing could be queued: nothing was handed on.
        QVERIFY(!pane.transfer(given, elsewhere, false));
        QCOMPARE(sources, given); // unchanged
        QCOMPARE(destination, elsewhere);
        // transfer() was called with copy false, which reaches the hook as move true.
        QVERIFY(move);
        QCOMPARE(pane.errorMessage(), QStringLiteral("Indirizzo remoto non valido."));
        // Here the selection is cleared although the hook refused, unlike a local transfer in
        // which every item is left out.
        QVERIFY(pane.selection().isEmpty());
        // An empty list hands nothing on, so the result is false whatever the destination.
        QVERIFY(!pane.transfer({}, server, true));

        // Without the session layer the transfer is refused with a clear message.
        PaneHooks::shared().remoteTransfer = nullptr;
        // Cleared first, so that the message checked below can only come from the call without a
        // hook.
        pane.clearErrorMessage();
        QVERIFY(!pane.transfer({ f.url("a.txt") }, server, true));
        QVERIFY(!pane.errorMessage().isEmpty());
    }
};

BRIVEL_TEST_GUI_MAIN(TestPaneClipboard)

#include "tst_paneclipboard.moc"
