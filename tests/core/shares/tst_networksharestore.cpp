/*
 * Checks how the share store matches saved connections to mounts, names them, keeps them in the
 * settings and writes desktop shortcuts, with an invented mount table in place of the system's. A
 * store is built on a throwaway defaults file once `m_table` is filled; a table changed later
 * reaches it through `refreshMounts`. The shortcut hook, the switch for unnamed files, the session
 * hook and the last error belong to the whole process, so tests that set them put them back. For
 * the shortcut killed halfway, the program is started again as `helper`, and the test then reads
 * the folder and the journal it left.
 */
#include "KilledHelper.h"
#include "SecretService.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/remote/NetworkShareHooks.h"
#include "core/remote/RemoteKeychain.h"
#include "core/remote/ShareLink.h"
#include "core/shares/NetworkShareStore.h"
#include "core/transfers/TransferWorker.h"
#include "core/workspace/ConnectionErrorState.h"
#include "platform/ClaimJournal.h"
#include "platform/JournalSweep.h"
#include "platform/UserDefaults.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstring>

#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using Entry = NetworkShareStore::MountEntry;

namespace
{
// Leaves protocol and user as NetworkShare sets them, so tests of sftp and nfs change `proto`
// afterwards. A copy of the record keeps its id, and that is how a changed copy saved later
// replaces the first one instead of adding another.
NetworkShare smb(const QString& host, const QString& share = {}, const QString& name = {})
{
    NetworkShare s;
    s.host = host;
    s.path = share;
    s.name = name;
    return s;
}

// Fills the fields in their declared order: normalised source, mount folder, source as written,
// type. The normalised source comes from the same function that mountInfo and normalisedSource
// check, so a table made here matches as a parsed one would.
Entry entry(const QString& raw, const QString& on, const QString& type = QStringLiteral("cifs"))
{
    return Entry { NetworkShareStore::normalisedSource(raw), QUrl::fromLocalFile(on), raw, type };
}

// A test that opens its settings a second time keeps the path returned here, as persistence does,
// rather than asking for another.
QString defaultsFile()
{
    return TestEnvironment::makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/defaults.json");
}

// Names of the records of temporaries still claimed. QDir gives an empty list for a folder that
// doesn't exist too, so an empty result means no record, whether or not the journal's folder was
// ever made.
QStringList journal()
{
    return QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden);
}

// The helper's side: `--shortcut DIR` writes a shortcut into DIR the way a volume without
// unnamed files takes it, and stops, to be killed, once it is complete under its
// temporary name.
std::optional<int> helper(int argc, char** argv)
{
    // Any other command line gives nullopt, which tells an ordinary test run from the helper's.
    if (argc != 3 || std::strcmp(argv[1], "--shortcut") != 0)
        return std::nullopt;
    // Must come before the shortcut is made: an unnamed file has no entry in the folder, so a
    // killed run would leave nothing for the parent to find there.
    TransferWorker::setUnnamedFiles(false);
    // The hook runs once the contents are complete and before the final name is given, so the kill
    // lands exactly between the two.
    NetworkShareStore::setShortcutHook([](const QByteArray&) { KilledHelper::stopHere(); });
    NetworkShareStore::createDesktopShortcut(smb("nas", "x", QStringLiteral("NAS")), {}, QFile::decodeName(argv[2]));
    return 0;
}
} // namespace

// QTest runs the slots on one object, one after the other. `init` clears the table and the last
// error before each; the shortcut hook and the switch for unnamed files aren't reset there, so a
// test that changes them restores them itself.
class NetworkShareStoreTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before the first test. The address names a socket under the test root, so keyring
    // calls can't reach the bus of the user's session and the keyring behind it; the first half of
    // deletingForgetsTheSecret counts on that failure.
    void initTestCase()
    {
        // No Secret Service until the test of secrets starts one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + TestEnvironment::root().toUtf8() + "/no-bus");
    }

    // QTest calls this before each test function, and again before each row of one that has data.
    void init()
    {
        // The lambda reads `m_table` when called, not when set, so a test may change the table
        // after building its store and have `refreshMounts` see the change.
        NetworkShareStore::mountTableOverride() = [this] { return m_table; };
        m_table.clear();
        // The last error is shared by the process: one left by an earlier test would answer
        // `lastError()` here in place of the store's own.
        ConnectionErrorState::shared().setLastError(std::nullopt);
    }

    // Of seven lines, four are kept: proc and the gvfsd-fuse mount aren't network shares, and the
    // broken line is skipped without losing those around it.
    void mountInfo()
    {
        // In this format a varying number of optional fields, such as `shared:7` or `master:2`,
        // stands before the lone dash, and the `/mnt/b` line has none. Type and source can
        // therefore be found only by looking for the dash, not by counting fields. A space inside
        // a path is written as the octal escape \040.
        const QByteArray text = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                                "40 22 0:40 / /mnt/my\\040share rw shared:7 - cifs //Mario@NAS/Dati\\040Casa rw,vers=3.0\n"
                                "41 22 0:41 / /mnt/b rw - smb3 //nas/b rw\n"
                                "42 22 0:42 / /mnt/n rw master:2 - nfs nas:/volume1/dati rw\n"
                                "43 22 0:43 / /mnt/n4 rw - nfs4 nas:/ rw\n"
                                "44 22 0:44 / /run/user/0/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                "broken line\n";
        const QList<Entry> entries = NetworkShareStore::parseMountInfo(text);
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0).on.toLocalFile(), QStringLiteral("/mnt/my share"));
        // `raw` has the escape undone but keeps user and letter case, which shareFromMount needs
        // to rebuild a connection; `from` is the form used for comparing. Here
        // `//Mario@NAS/Dati\040Casa` gives `//Mario@NAS/Dati Casa` and then `nas/dati casa`.
        QCOMPARE(entries.at(0).raw, QStringLiteral("//Mario@NAS/Dati Casa"));
        QCOMPARE(entries.at(0).from, QStringLiteral("nas/dati casa"));
        QCOMPARE(entries.at(1).type, QStringLiteral("smb3"));
        QCOMPARE(entries.at(2).from, QStringLiteral("nas:/volume1/dati"));
        QCOMPARE(entries.at(3).type, QStringLiteral("nfs4"));
    }

    // The normal form drops the leading slashes, the user and a trailing slash, undoes percent
    // escapes and lowers the letters, so that two spellings of one share compare equal.
    void normalisedSource_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("from");
        QTest::newRow("user") << "//mario@NAS.local/Foto"
                              << "nas.local/foto";
        // The user ends at the last at sign before the host: cutting at the first would leave
        // `b@nas/s`.
        QTest::newRow("at sign in user") << "//a@b@nas/s"
                                         << "nas/s";
        QTest::newRow("percent space") << "//nas/Dati%20Casa/"
                                       << "nas/dati casa";
        // `%ZZ` isn't a hex escape, so it stays as text and is only lowered.
        QTest::newRow("bad escape kept") << "//nas/%ZZ"
                                         << "nas/%zz";
        // The colon of an NFS source stays, and keeps `nas:/volume1` apart from an SMB share
        // `nas/volume1`.
        QTest::newRow("nfs") << "NAS:/Volume1/"
                             << "nas:/volume1";
    }
    void normalisedSource()
    {
        QFETCH(QString, raw);
        QFETCH(QString, from);
        QCOMPARE(NetworkShareStore::normalisedSource(raw), from);
    }

    // Saved records are matched to mounts by protocol, host and share, after both sides are
    // tidied, and the result follows the table when it is refreshed.
    void matching()
    {
        m_table = { entry("//nas/Foto", "/mnt/foto"), entry("//nas/Dati%20Casa", "/mnt/dati"),
            entry("nas:/export/a", "/mnt/n", "nfs") };
        UserDefaults defaults(defaultsFile());
        NetworkShareStore store(defaults);
        const NetworkShare a = smb("nas");
        // The space after the host, its capitals and a path of just "/" must count for nothing, so
        // this record matches the same mounts as `a`.
        const NetworkShare b = smb("NAS ", "/");
        const NetworkShare named = smb("nas", "dati casa");
        // The slash at the end isn't in the mounted source `nas:/export/a` and mustn't prevent the
        // match.
        NetworkShare nfs = smb("nas", "/export/a/");
        nfs.proto = NetworkShare::Proto::nfs;
        // Same host and share as the first mount, but sftp: a kernel mount of the share isn't a
        // mount point for it.
        NetworkShare sftp = smb("nas", "Foto", "u");
        sftp.proto = NetworkShare::Proto::sftp;
        for (const NetworkShare& s : { a, b, named, nfs, sftp })
            store.save(s);
        // Both records without a share name take the server's first share.
        QCOMPARE(store.mountPoint(a), QUrl::fromLocalFile(QStringLiteral("/mnt/foto")));
        QCOMPARE(store.mountPoint(b), QUrl::fromLocalFile(QStringLiteral("/mnt/foto")));
        QCOMPARE(store.mountPoint(named), QUrl::fromLocalFile(QStringLiteral("/mnt/dati")));
        QCOMPARE(store.mountPoint(nfs), QUrl::fromLocalFile(QStringLiteral("/mnt/n")));
        QVERIFY(!store.mountPoint(sftp));
        // The two cifs mounts of the server; its NFS export belongs to another protocol and isn't
        // counted.
        QCOMPARE(store.allMountPoints(a).size(), 2);

        // A save that changes nothing about mounts announces no change.
        QSignalSpy spy(&store, &NetworkShareStore::mountPointsChanged);
        // The display name has no part in the matching, so saving it again leaves the mount points
        // equal and the signal silent.
        NetworkShare renamed = named;
        renamed.name = QStringLiteral("Casa");
        store.save(renamed);
        QCOMPARE(spy.count(), 0);
        // With `/mnt/foto` gone, `a` and `b` move on to the server's next share, `/mnt/dati`. Two
        // records change, yet one refresh gives one signal. The count was still 0 just above, so
        // that signal is the refresh's.
        m_table.removeFirst();
        store.refreshMounts();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(store.mountPoint(a), QUrl::fromLocalFile(QStringLiteral("/mnt/dati")));
    }

    // The table lists vol10 first, and a plain text sort would put it first as well, since '1'
    // comes before '2'. Only comparing the numbers, 2 before 10, gives the expected order. The
    // share passed in was never saved, and the mount of another server is left out.
    void mountPointsInNaturalOrder()
    {
        m_table = { entry("//nas/vol10", "/mnt/vol10"), entry("//nas/vol2", "/mnt/vol2"), entry("//other/x", "/mnt/x") };
        UserDefaults defaults(defaultsFile());
        NetworkShareStore store(defaults);
        const QList<QUrl> points = store.allMountPoints(smb("nas"));
        QCOMPARE(points,
            (QList<QUrl> {
                QUrl::fromLocalFile(QStringLiteral("/mnt/vol2")), QUrl::fromLocalFile(QStringLiteral("/mnt/vol10")) }));
    }

    // Each row gives a mount's source and type, whether a connection can be made from it, and the
    // fields expected. Rows with `made` false leave the other columns empty, and those are never
    // compared.
    void shareFromMount_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("name");
        // GUEST stands for no user and gives an empty one. The share's name is decoded, and serves
        // as both path and display name.
        QTest::newRow("guest") << "//GUEST@nas/Foto%20Mare"
                               << "cifs" << true << "nas"
                               << "Foto Mare"
                               << ""
                               << "Foto Mare";
        QTest::newRow("user") << "//mario@nas/a"
                              << "smb3" << true << "nas"
                              << "a"
                              << "mario"
                              << "a";
        QTest::newRow("gvfs port") << "//u@127.0.0.1:1445/share/"
                                   << "smb" << true << "127.0.0.1:1445"
                                   << "share"
                                   << "u"
                                   << "share";
        // The export loses its leading slash to become the path, and its last part, `dati`,
        // becomes the name.
        QTest::newRow("nfs") << "nas:/volume1/dati"
                             << "nfs4" << true << "nas"
                             << "volume1/dati"
                             << ""
                             << "dati";
        // Without a colon there is no telling host from export, so no connection is made.
        QTest::newRow("nfs without colon") << "nas/x"
                                           << "nfs" << false << ""
                                           << ""
                                           << ""
                                           << "";
        // The root export leaves nothing after the slash to take as a path or name, so it gives no
        // connection, though mountInfo does list such a mount.
        QTest::newRow("nfs root export") << "nas:/"
                                         << "nfs" << false << ""
                                         << ""
                                         << ""
                                         << "";
    }
    void shareFromMount()
    {
        QFETCH(QString, raw);
        QFETCH(QString, type);
        QFETCH(bool, made);
        const auto s = NetworkShareStore::shareFromMount(raw, type);
        QCOMPARE(s.has_value(), made);
        // An empty optional mustn't be read; the line above has already checked that the row
        // expected it.
        if (!s)
            return;
        QTEST(s->host, "host");
        QTEST(s->path, "path");
        QTEST(s->user, "user");
        QTEST(s->name, "name");
    }

    // GVfs names a share's folder after server, port, share and user: such a folder is shown
    // by the saved connection's name, or the share's when none is saved. Kernel mount points
    // and the folders inside a share keep their own names.
    void gvfsFoldersNamedByTheirConnection()
    {
        const QString gvfs = QStringLiteral("/run/user/1000/gvfs/");
        // The folder's name and the table's source write the share differently, `dati` and `Dati`;
        // the record saved below has the source's host with port, its share and its user.
        const QString saved = gvfs + QStringLiteral("smb-share:port=4455,server=nas,share=dati,user=ada");
        const QString other = gvfs + QStringLiteral("smb-share:server=nas,share=foto");
        m_table = { entry("//ada@nas:4455/Dati", saved, QStringLiteral("smb")), entry("//nas/Foto", other, QStringLiteral("smb")),
            entry("//nas/saved", "/mnt/saved") };
        UserDefaults defaults(defaultsFile());
        NetworkShareStore store(defaults);
        NetworkShare share = smb("nas:4455", "Dati", "Documenti di Ada");
        share.user = QStringLiteral("ada");
        store.save(share);
        store.save(smb("nas", "saved", "Salvata"));
        QCOMPARE(store.volumeName(QUrl::fromLocalFile(saved)), std::optional<QString>(QStringLiteral("Documenti di Ada")));
        // A slash at the end names the same folder, so the answer is the same.
        QCOMPARE(store.volumeName(QUrl::fromLocalFile(saved + QStringLiteral("/"))),
            std::optional<QString>(QStringLiteral("Documenti di Ada")));
        QCOMPARE(store.volumeName(QUrl::fromLocalFile(other)), std::optional<QString>(QStringLiteral("Foto")));
        // Only the mount's own folder takes the connection's name; one inside it keeps its own.
        QCOMPARE(store.volumeName(QUrl::fromLocalFile(saved + QStringLiteral("/sub"))), std::nullopt);
        // A connection named "Salvata" is saved for this mount, but it is a cifs mount and not a
        // GVfs one, so its name isn't used.
        QCOMPARE(store.volumeName(QUrl::fromLocalFile(QStringLiteral("/mnt/saved"))), std::nullopt);
        QCOMPARE(store.volumeName(QUrl(QStringLiteral("sftp://ada@nas/Dati"))), std::nullopt);
        // Renamed: the new name at once.
        share.name = QStringLiteral("Archivio");
        // No `refreshMounts` follows: the save alone must be enough to change the answer.
        store.save(share);
        QCOMPARE(store.volumeName(QUrl::fromLocalFile(saved)), std::optional<QString>(QStringLiteral("Archivio")));
    }

    // Finds the connection a URL lies in, and the path below it that a shortcut would need: for
    // local folders through the mount table, for server URLs through the saved server.
    void containing()
    {
        m_table = { entry("//GUEST@nas/Foto", "/mnt/foto"), entry("//nas/saved", "/mnt/saved") };
        UserDefaults defaults(defaultsFile());
        NetworkShareStore store(defaults);
        const NetworkShare saved = smb("nas", "saved");
        NetworkShare server = smb("h", {}, {});
        server.proto = NetworkShare::Proto::sftp;
        server.user = QStringLiteral("u");
        store.save(saved);
        store.save(server);

        auto c = store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/mnt/saved")));
        QVERIFY(c);
        QCOMPARE(c->share.id, saved.id);
        QCOMPARE(c->subpath, QString());
        c = store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/mnt/saved/a/b/")));
        // Mount folder and outer slashes are cut: `/mnt/saved/a/b/` below `/mnt/saved` gives
        // `a/b`.
        QCOMPARE(c->subpath, QStringLiteral("a/b"));
        // Never saved: an unsaved record named after the share, as guest without user.
        c = store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/mnt/foto/x")));
        QVERIFY(c);
        // The record is made up for the answer and its id is unknown to the store: asking about a
        // folder doesn't save a connection.
        QVERIFY(!store.share(c->share.id));
        QCOMPARE(c->share.name, QStringLiteral("Foto"));
        QCOMPARE(c->share.user, QString());
        QCOMPARE(c->subpath, QStringLiteral("x"));
        // `/mnt/fotografie` begins with the text `/mnt/foto` but isn't inside it, so the
        // comparison has to stop at a whole folder name.
        QVERIFY(!store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/mnt/fotografie"))));

        // The saved server names no port, and 22 is the usual one for SSH, so the two agree. A
        // server's root is "/", so the subpath is the whole path without its first slash.
        c = store.shareContaining(QUrl(QStringLiteral("sftp://u@h:22/home/u/docs/")));
        QVERIFY(c);
        QCOMPARE(c->share.id, server.id);
        QCOMPARE(c->subpath, QStringLiteral("home/u/docs"));
        // Same host, another user: a different connection, not this one.
        QVERIFY(!store.shareContaining(QUrl(QStringLiteral("sftp://other@h/home"))));
    }

    // A connected server's root "/" holds the folders of that server only: never a local
    // folder, nor a folder of another server; its host is matched in any letter case.
    void containingWhileAServerIsConnected()
    {
        m_table = { entry("//nas/saved", "/mnt/saved") };
        UserDefaults defaults(defaultsFile());
        NetworkShareStore store(defaults);
        const NetworkShare saved = smb("nas", "saved");
        // Saved with spaces around it and with capitals. QUrl lowers the host of a URL by itself,
        // so the saved record is the side that still needs tidying.
        NetworkShare server = smb(QStringLiteral(" Server.Lan "), {}, {});
        server.proto = NetworkShare::Proto::sftp;
        server.user = QStringLiteral("u");
        store.save(saved);
        store.save(server);
        // The hook answers yes to any endpoint, so it is set only around the refresh. The server's
        // root is recorded during that call, and the checks below work on what the store then
        // holds, with no session asked about again.
        NetworkShareHooks::shared().hasSession = [](const RemoteEndpoint&) { return true; };
        store.refreshMounts();
        NetworkShareHooks::shared().hasSession = nullptr;
        // The mounted share and the connected server. Without the server's root in the list, the
        // refusals below would prove nothing.
        QCOMPARE(store.mountPoints().size(), 2);

        // As a bare path, the server's root "/" would contain the home folder and the local root;
        // scheme and host have to agree first.
        QVERIFY(!store.shareContaining(QUrl::fromLocalFile(QDir::homePath())));
        QVERIFY(!store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/"))));
        QVERIFY(!store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/mnt/savedx/a"))));
        // The refusals differ from the saved server in one thing each: the host, then a port other
        // than the default, then the scheme.
        QVERIFY(!store.shareContaining(QUrl(QStringLiteral("sftp://u@other.lan:22/home/u"))));
        QVERIFY(!store.shareContaining(QUrl(QStringLiteral("sftp://u@server.lan:2222/home/u"))));
        QVERIFY(!store.shareContaining(QUrl(QStringLiteral("davs://u@server.lan/home/u"))));
        auto c = store.shareContaining(QUrl(QStringLiteral("sftp://u@SERVER.lan/home/u")));
        QVERIFY(c);
        QCOMPARE(c->share.id, server.id);
        QCOMPARE(c->subpath, QStringLiteral("home/u"));
        c = store.shareContaining(QUrl::fromLocalFile(QStringLiteral("/mnt/saved/a")));
        QVERIFY(c);
        QCOMPARE(c->share.id, saved.id);
        QCOMPARE(c->subpath, QStringLiteral("a"));
        // The shortcut of that folder names the share it lies in.
        QCOMPARE(NetworkShareStore::shareID(*NetworkShareStore::shortcutURL(c->share, c->subpath)), saved.id);
    }

    // Saved connections outlive the store, and a save with a known id changes the record in its
    // place.
    void persistence()
    {
        const QString file = defaultsFile();
        UserDefaults defaults(file);
        // Kept outside the block so that a copy with the same id can be saved again inside it.
        const NetworkShare a = smb("a", "x", "A");
        {
            NetworkShareStore store(defaults);
            QSignalSpy spy(&store, &NetworkShareStore::sharesChanged);
            store.save(a);
            store.save(smb("b"));
            NetworkShare changed = a;
            changed.name = QStringLiteral("A2");
            store.save(changed);
            // Three saves give three signals but two records: the third has the id of `a` and
            // takes its place at the front.
            QCOMPARE(spy.count(), 3);
            QCOMPARE(store.shares().size(), 2);
            QCOMPARE(store.shares().first().name, QStringLiteral("A2"));
        }
        // The first `defaults` still exists while this one reads the file, so the records must
        // already be on disk by now and not wait for its end.
        UserDefaults again(file);
        NetworkShareStore store(again);
        QCOMPARE(store.shares().size(), 2);
        QCOMPARE(store.shares().first().name, QStringLiteral("A2"));
        // The whole list is one JSON text under a single key, not a nested structure.
        QVERIFY(again.value(NetworkShareStore::key()).isString());
        store.remove(store.shares().first());
        QCOMPARE(store.shares().size(), 1);
    }

    // One unreadable record keeps the others; the stored value is kept aside before the
    // first write, and the user is told once.
    void unreadableRecordKeptAside()
    {
        const QString file = defaultsFile();
        // The first record can be read; the second has a protocol that isn't known and no host.
        const QString stored = QStringLiteral("[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"host\":\"a\"},"
                                              "{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc96400\",\"proto\":\"afp\"}]");
        {
            UserDefaults defaults(file);
            defaults.setString(NetworkShareStore::key(), stored);
            NetworkShareStore store(defaults);
            QCOMPARE(store.shares().size(), 1);
            QVERIFY(store.lastError());
            // Nothing changed in the settings yet.
            QCOMPARE(defaults.stringValue(NetworkShareStore::key()), stored);
            // Writing the list now drops the record that couldn't be read. The old text therefore
            // goes under the `.unreadable` key, exactly as it was, while the main key gets the
            // readable record and the new one, two in all.
            store.save(smb("new"));
            QCOMPARE(defaults.stringValue(NetworkShareStore::key() + QStringLiteral(".unreadable")), stored);
            QCOMPARE(NetworkShare::decodeList(defaults.value(NetworkShareStore::key())).size(), 2);
        }
        // Cleared because the error is the process's: otherwise the first store's message would be
        // taken for one from the second, which now loads only readable records and has nothing to
        // tell.
        ConnectionErrorState::shared().setLastError(std::nullopt);
        UserDefaults defaults(file);
        NetworkShareStore store(defaults);
        QCOMPARE(store.shares().size(), 2);
        QVERIFY(!store.lastError());
    }

    void shortcutURLs()
    {
        NetworkShare s = smb("nas", "x");
        // A fixed id, so that the link can be compared as text. The link carries it in capitals
        // and without the braces that QUuid puts around it.
        s.id = QUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        QCOMPARE(NetworkShareStore::shortcutURL(s, {})->toString(),
            QStringLiteral("brivel://mount?id=6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        // Characters with a meaning in a query or a URL: a bare `&` would end the value, `#` would
        // start the fragment, `+` might be read as a space. The literal `%20` must come back as
        // three characters and not as a space, which fails if the value is decoded twice.
        const QString sub = QStringLiteral("Città dei bimbi/a&b=c+d #1/%20");
        const QUrl url = *NetworkShareStore::shortcutURL(s, sub);
        QVERIFY(url.query().startsWith(QStringLiteral("id=")));
        QVERIFY(url.query().contains(QStringLiteral("&sub=")));
        // Through the text form, as the link travels between programs.
        const QUrl back(url.toString(QUrl::FullyEncoded));
        QCOMPARE(NetworkShareStore::subpath(back), sub);
        QCOMPARE(NetworkShareStore::shareID(back), s.id);

        // The first `id` decides: a bad one isn't made good by a valid one after it.
        QVERIFY(
            !NetworkShareStore::shareID(QUrl(QStringLiteral("brivel://mount?id=xyz&id=6f9619ff-8b86-d011-b42d-00c04fc964ff"))));
        // Host `open` isn't `mount`, so the link names no share even with a good id.
        QVERIFY(!NetworkShareStore::shareID(QUrl(QStringLiteral("brivel://open?id=6f9619ff-8b86-d011-b42d-00c04fc964ff"))));
        QVERIFY(!NetworkShareStore::shareID(QUrl(QStringLiteral("brivel://mount"))));
        QCOMPARE(
            NetworkShareStore::shareID(QUrl(QStringLiteral("brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff"))), s.id);
        // Unlike `shareID`, `subpath` doesn't look at scheme or host: a caller that cares checks
        // the id as well.
        QCOMPARE(NetworkShareStore::subpath(QUrl(QStringLiteral("other://x?sub=a/b"))), QStringLiteral("a/b"));
        QCOMPARE(NetworkShareStore::subpath(QUrl(QStringLiteral("brivel://mount?sub"))), QString());
    }

    // A new account has no Desktop folder yet: the shortcut makes it where the XDG user
    // folders put it, as desktops do, and lands in it.
    void desktopShortcutMakesTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("desktop");
        // `$HOME` has to be replaced, and two levels of folder made, as neither exists yet.
        QTest::newRow("named by the user folders") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Scrivania/Mia\"\n") << "Scrivania/Mia";
        QTest::newRow("no user folders") << QByteArray() << "Desktop";
    }
    void desktopShortcutMakesTheDesktop()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, desktop);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString dirsFile = config + QStringLiteral("/user-dirs.dirs");
        // A file left by the row before would decide the folder for this one.
        QFile::remove(dirsFile);
        // An empty row stands for no file at all, not for a file with nothing in it.
        if (!userDirs.isEmpty())
            TestEnvironment::writeFile(dirsFile, userDirs);
        const QString expected = QDir::homePath() + QLatin1Char('/') + desktop;
        // Were the folder already there, the test couldn't show that the shortcut makes it.
        QVERIFY(!QFileInfo::exists(expected));
        const QString file = NetworkShareStore::createDesktopShortcut(smb("nas", "x", QStringLiteral("NAS")), {});
        QCOMPARE(QFileInfo(file).absolutePath(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(NetworkShareStore::readShortcut(file));
        // Removes from the first part of the path down: for `Scrivania/Mia` that is `Scrivania`,
        // so both folders made go, and the next row starts without them.
        QDir(QDir::homePath() + QLatin1Char('/') + desktop.section(QLatin1Char('/'), 0, 0)).removeRecursively();
        QFile::remove(dirsFile);
    }

    void desktopShortcuts()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("desktop"));
        // Colon and slash can't stay in the file's name and become hyphens. The last part of the
        // subpath follows: `Casa: NAS/1` with `a/b/Foto` gives `Casa- NAS-1 – Foto.inetloc`.
        NetworkShare s = smb("nas", "x", QStringLiteral("Casa: NAS/1"));
        const QString first = NetworkShareStore::createDesktopShortcut(s, QStringLiteral("a/b/Foto"), dir);
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("Casa- NAS-1 – Foto.inetloc"));
        // Written again for the same place: the same file, left as it is with its tags,
        // its other names and its permissions.
        const QByteArray firstPath = QFile::encodeName(first);
        const QByteArray tag("tag");
        // An attribute, a second hard link and a narrower mode are three things a file written
        // anew and renamed into place would lose. With the inode number, they show that the second
        // call left the file alone.
        QCOMPARE(::setxattr(firstPath.constData(), "user.brivel.prova", tag.constData(), size_t(tag.size()), 0), 0);
        QCOMPARE(::link(firstPath.constData(), QFile::encodeName(dir + QStringLiteral("/secondo nome")).constData()), 0);
        QCOMPARE(::chmod(firstPath.constData(), 0600), 0);
        struct stat before {
        };
        QCOMPARE(::lstat(firstPath.constData(), &before), 0);
        QCOMPARE(NetworkShareStore::createDesktopShortcut(s, QStringLiteral("a/b/Foto"), dir), first);
        struct stat after {
        };
        QCOMPARE(::lstat(firstPath.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        // Two names still lead to the inode: replacing the shortcut would have left this one with
        // a single link.
        QCOMPARE(qint64(after.st_nlink), qint64(2));
        QCOMPARE(after.st_mode & 07777, mode_t(0600));
        char kept[8] = {};
        QCOMPARE(::getxattr(firstPath.constData(), "user.brivel.prova", kept, sizeof kept), ssize_t(tag.size()));
        // Removed so that it doesn't add to the count of files below.
        QVERIFY(QFile::remove(dir + QStringLiteral("/secondo nome")));
        // Another place whose name collides: numbered names.
        QCOMPARE(QFileInfo(NetworkShareStore::createDesktopShortcut(s, QStringLiteral("c/Foto"), dir)).fileName(),
            QStringLiteral("Casa- NAS-1 – Foto 2.inetloc"));
        // `c/Foto` and `d/Foto` give the same name as `a/b/Foto` but lead elsewhere. What a
        // shortcut leads to decides whether it is used again; the name alone only moves the number
        // on.
        QCOMPARE(QFileInfo(NetworkShareStore::createDesktopShortcut(s, QStringLiteral("d/Foto"), dir)).fileName(),
            QStringLiteral("Casa- NAS-1 – Foto 3.inetloc"));
        // A foreign file of the same name stays untouched.
        TestEnvironment::writeFile(dir + QStringLiteral("/Altro.inetloc"), "not a shortcut");
        NetworkShare other = smb("h", {}, QStringLiteral("Altro"));
        QCOMPARE(
            QFileInfo(NetworkShareStore::createDesktopShortcut(other, {}, dir)).fileName(), QStringLiteral("Altro 2.inetloc"));
        QFile foreign(dir + QStringLiteral("/Altro.inetloc"));
        QVERIFY(foreign.open(QIODevice::ReadOnly));
        QCOMPARE(foreign.readAll(), QByteArray("not a shortcut"));
        // Three shortcuts named Foto, the foreign file and `Altro 2`; hidden files are listed too,
        // so a temporary left behind would make six.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 5); // no temporary left

        // An XML property list whose only key is "URL".
        QFile f(first);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QVERIFY(data.startsWith("<?xml"));
        // Stays null if the text can't be parsed, which the check after the call catches;
        // otherwise the tree is ours and goes with `plist_free`.
        plist_t root = nullptr;
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
        QVERIFY(root);
        QCOMPARE(plist_dict_get_size(root), 1u);
        QVERIFY(plist_dict_get_item(root, "URL"));
        plist_free(root);
        QVERIFY(NetworkShareStore::isOurShortcut(first, *NetworkShareStore::shortcutURL(s, QStringLiteral("a/b/Foto"))));
        // The whole link is compared: the same share without the subpath is another place, so this
        // file isn't its shortcut.
        QVERIFY(!NetworkShareStore::isOurShortcut(first, *NetworkShareStore::shortcutURL(s, {})));

        // A folder that isn't there is an error, and no file is left anywhere.
        QVERIFY_THROWS_EXCEPTION(AppError, NetworkShareStore::createDesktopShortcut(s, {}, dir + QStringLiteral("/missing")));
    }

    // The shortcut is complete before it has a name; where it has a temporary name that
    // name is written down, and a run killed meanwhile leaves a file the next sweep removes
    // by proof. A run that ends leaves nothing.
    void shortcutTemporaries_data()
    {
        // Two ways of writing, and the kill only for the second, since a file without a name goes
        // with the process that holds it.
        QTest::addColumn<bool>("unnamed"); // the volume's unnamed files are used
        QTest::addColumn<bool>("killed");
        QTest::newRow("unnamed file") << true << false;
        QTest::newRow("temporary name") << false << false;
        QTest::newRow("temporary name, killed") << false << true;
    }
    void shortcutTemporaries()
    {
        QFETCH(bool, unnamed);
        QFETCH(bool, killed);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("desktop"));
        auto names
            = [&dir] { return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot); };
        if (!killed) {
            TransferWorker::setUnnamedFiles(unnamed);
            // Static because the hook's lambda captures nothing. It keeps its value between rows,
            // so it is set again for each. The "-" differs from the empty path that an unnamed
            // file reports, so a hook that never ran can't pass for one in the unnamed row.
            static QByteArray temporary;
            temporary = "-";
            NetworkShareStore::setShortcutHook([](const QByteArray& path) { temporary = path; });
            const QString file = NetworkShareStore::createDesktopShortcut(smb("nas", "x", QStringLiteral("NAS")), {}, dir);
            // Hook and switch go back before the checks: a QCOMPARE that fails leaves the function
            // at once, and later tests would find them still set.
            NetworkShareStore::setShortcutHook(nullptr);
            TransferWorker::setUnnamedFiles(true);
            QCOMPARE(temporary.isEmpty(), unnamed);
            QCOMPARE(names(), QStringList { QStringLiteral("NAS.inetloc") });
            QVERIFY(NetworkShareStore::readShortcut(file));
            QCOMPARE(journal(), QStringList());
            return;
        }
        QString why;
        QVERIFY2(KilledHelper::runUntil({ QStringLiteral("--shortcut"), dir }, &why), qPrintable(why));
        // The one entry is the complete file under its temporary name. It must not end in
        // `.inetloc`, or the desktop would show it as a shortcut.
        QCOMPARE(names().size(), 1);
        QVERIFY2(!names().first().endsWith(QStringLiteral(".inetloc")), qPrintable(names().first()));

        // The record was written by the killed process and is read here by another one, so the
        // sweep has only the journal and the file to go by. One removed and none left means that
        // the proof held.
        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, 1);
        QCOMPARE(report.left.size(), 0);
        QCOMPARE(names(), QStringList());
        QCOMPARE(journal(), QStringList());
    }

    // A link at the shortcut's name, put there before or while the shortcut is written, is
    // never written through nor replaced: the shortcut takes the next free name, and the
    // file the link leads to keeps every byte.
    void aLinkAtTheShortcutsNameIsNeverFollowed_data()
    {
        // `meanwhile` puts the link in place from the hook, after the name was found free and
        // before the shortcut takes it. That moment is tried with both ways of writing, as each
        // gives the file its name differently.
        QTest::addColumn<bool>("meanwhile");
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("there before") << false << true;
        QTest::newRow("put there meanwhile, unnamed file") << true << true;
        QTest::newRow("put there meanwhile, temporary name") << true << false;
    }
    void aLinkAtTheShortcutsNameIsNeverFollowed()
    {
        QFETCH(bool, meanwhile);
        QFETCH(bool, unnamed);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("desktop"));
        const QString home = TestEnvironment::makeTempDir(QStringLiteral("casa"));
        // Static so that the hook's lambda, which captures nothing, can reach them; both are set
        // again for each row.
        static QByteArray target;
        static QByteArray link;
        target = QFile::encodeName(home + QStringLiteral("/.profile"));
        link = QFile::encodeName(dir + QStringLiteral("/NAS.inetloc"));
        TestEnvironment::writeFile(QFile::decodeName(target), "export PATH\n");
        // Taken before any link exists and compared at the end, so a write through the link would
        // show as a change.
        const QString before = TestFiles::itemState(QFile::decodeName(target));
        if (meanwhile)
            NetworkShareStore::setShortcutHook(
                [](const QByteArray&) { QCOMPARE(::symlink(target.constData(), link.constData()), 0); });
        else
            QCOMPARE(::symlink(target.constData(), link.constData()), 0);
        TransferWorker::setUnnamedFiles(unnamed);
        const QString file = NetworkShareStore::createDesktopShortcut(smb("nas", "x", QStringLiteral("NAS")), {}, dir);
        TransferWorker::setUnnamedFiles(true);
        NetworkShareStore::setShortcutHook(nullptr);
        // The taken name counts as used even though what stands there is a link, so the number
        // moves on to 2.
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("NAS 2.inetloc"));
        QVERIFY(NetworkShareStore::readShortcut(file));
        QCOMPARE(TestFiles::itemState(QFile::decodeName(target)), before);
        QCOMPARE(QFile::symLinkTarget(QFile::decodeName(link)), QFile::decodeName(target));
        // The list is sorted, and a space comes before a dot, so `NAS 2.inetloc` is first. Just
        // two entries means that no temporary stayed behind.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("NAS 2.inetloc"), QStringLiteral("NAS.inetloc") }));
        QCOMPARE(journal(), QStringList());
    }

    // A shortcut file is read back to its link, whichever property-list form it has; a
    // file that is no shortcut, and a FIFO (never opened for reading), are told by name.
    void readingShortcuts()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("desktop"));
        NetworkShare s = smb("nas", "x", QStringLiteral("Casa"));
        const QUrl link = *NetworkShareStore::shortcutURL(s, QStringLiteral("Foto/2024"));
        const QString written = NetworkShareStore::createDesktopShortcut(s, QStringLiteral("Foto/2024"), dir);
        QCOMPARE(NetworkShareStore::readShortcut(written), link);
        QCOMPARE(ShareLink::id(*NetworkShareStore::readShortcut(written)), s.id);

        plist_t dict = plist_new_dict();
        // The dictionary takes over the new string, so freeing the dictionary below frees both.
        plist_dict_set_item(dict, "URL", plist_new_string(link.toString(QUrl::FullyEncoded).toUtf8().constData()));
        char* bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict, &bin, &length);
        plist_free(dict);
        // The length is passed because the binary form can hold zero bytes, where a plain C string
        // would end. QByteArray makes its own copy, so the library's buffer can be freed right
        // after.
        TestEnvironment::writeFile(dir + QStringLiteral("/binario.inetloc"), QByteArray(bin, qsizetype(length)));
        plist_to_bin_free(bin);
        QCOMPARE(NetworkShareStore::readShortcut(dir + QStringLiteral("/binario.inetloc")), link);

        QString error;
        TestEnvironment::writeFile(dir + QStringLiteral("/testo.inetloc"), "solo testo");
        QVERIFY(!NetworkShareStore::readShortcut(dir + QStringLiteral("/testo.inetloc"), &error));
        // A file that opens but holds no link has a fixed message. For the missing one below only
        // the start is compared, as the system's reason follows it.
        QCOMPARE(error, QStringLiteral("Il file «testo.inetloc» non è un collegamento leggibile."));
        QVERIFY(!NetworkShareStore::readShortcut(dir + QStringLiteral("/assente.inetloc"), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Impossibile leggere il collegamento «assente.inetloc»: ")), qPrintable(error));

        const QString fifo = dir + QStringLiteral("/tubo.inetloc");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO that has no writer blocks a plain reader for good. In another thread,
        // such a wait becomes a failure after 5 seconds instead of a test that never ends.
        QFuture<std::optional<QUrl>> read = QtConcurrent::run([fifo] { return NetworkShareStore::readShortcut(fifo); });
        QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), 5000);
        // `result()` waits for the thread, so it is asked only once the read is known to be
        // finished.
        QVERIFY(!read.result());
        QVERIFY(!NetworkShareStore::isOurShortcut(fifo, link));
    }

    // Deleting a saved connection deletes its keyring item, also when it was saved just
    // before; a keyring that can't be reached is told, never passed over.
    void deletingForgetsTheSecret()
    {
        UserDefaults defaults(defaultsFile());
        NetworkShareStore store(defaults);
        NetworkShare server = smb(QStringLiteral("nas"));
        server.proto = NetworkShare::Proto::sftp;
        server.name = QStringLiteral("Server");
        store.save(server);
        store.remove(server);
        // `remove` returns before the keyring has answered, so the error is waited for while
        // events are handled.
        QTRY_VERIFY(store.lastError().has_value());
        QVERIFY2(store.lastError()->startsWith(QStringLiteral("La password salvata di «Server» non è stata eliminata: ")),
            qPrintable(*store.lastError()));

        // Cleared so that the last check of this test speaks only of what happens with the service
        // running.
        store.setLastError(std::nullopt);
        SecretService service;
        QVERIFY2(service.start(), qPrintable(service.error()));
        const NetworkShare share = smb(QStringLiteral("nas"), QStringLiteral("dati"), QStringLiteral("NAS"));
        for (const NetworkShare& s : { server, share }) {
            store.save(s);
            // Stored directly and read back first, so that its later absence can only come from
            // `remove`.
            QVERIFY(RemoteKeychain::set(QStringLiteral("segreto"), s.id).ok);
            QCOMPARE(RemoteKeychain::get(s.id), std::optional<QString>(QStringLiteral("segreto")));
            store.remove(s);
            QTRY_COMPARE(RemoteKeychain::get(s.id), std::optional<QString>());
        }
        // A store still queued when the connection goes never lands after its removal.
        store.save(share);
        // Queued, unlike the direct `set` above: the removal that follows has to line up behind
        // it, or "tardi" would be written after the item was deleted and stay in the keyring.
        RemoteKeychain::post([id = share.id] { RemoteKeychain::set(QStringLiteral("tardi"), id); });
        store.remove(share);
        // A marker queued last: once it has run, the store and the removal before it have run too.
        // Without it, the keyring could look empty just because the store hadn't been done yet.
        // Atomic, as the queued work may run in another thread, and waited for before the function
        // ends, since the lambda holds a reference to it.
        std::atomic<bool> drained = false;
        RemoteKeychain::post([&drained] { drained = true; });
        QTRY_VERIFY(drained);
        QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>());
        QVERIFY(!store.lastError().has_value());
    }

private:
    // Given to the store by the override set in `init`; the tests fill it before they build a
    // store.
    QList<Entry> m_table;
};

// One program holds both the tests and the helper, so the killed run uses the same code that the
// tests check.
BRIVEL_TEST_MAIN_CHILD(NetworkShareStoreTest, helper)
#include "tst_networksharestore.moc"
