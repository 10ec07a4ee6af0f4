#include "GvfsSession.h"
#include "SecretService.h"
#include "SmbdServer.h"
#include "TestEnvironment.h"

#include "core/base/AppEvents.h"
#include "core/base/VolumeNames.h"
#include "core/files/FileBrowserModel.h"
#include "core/remote/RemoteKeychain.h"
#include "core/shares/NetworkShareStore.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"
#include "core/workspace/ConnectionErrorState.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include <csignal>
// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <sys/stat.h>
#include <utime.h>

using Outcome = NetworkShareHooks::Outcome;
using Credentials = NetworkShareStore::UserQuestions::Credentials;

namespace
{
// Runs `work` as a person answers a dialog: after the question's signal has returned and
// after everything GIO queued meanwhile (an idle call of lower priority than any of GIO's).
void later(std::function<void()> work)
{
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

qint64 modifiedSeconds(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

void setModified(const QString& path, qint64 seconds)
{
    const struct utimbuf times {
        time_t(seconds), time_t(seconds)
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

// A small tmpfs mounted at `folder` (made first).
bool mountTmpfs(const QString& folder)
{
    return QDir().mkpath(folder)
        && QProcess::execute(QStringLiteral("mount"),
               { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=1m"),
                   QStringLiteral("tmpfs"), folder })
        == 0;
}

// Whether GIO's volume monitor shows a mount whose root is `folder`.
bool gioShowsMount(const QString& folder)
{
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    bool shown = false;
    for (GList* item = mounts; item; item = item->next) {
        GFile* root = g_mount_get_root(G_MOUNT(item->data));
        if (char* path = g_file_get_path(root)) {
            shown = shown || QFile::decodeName(path) == folder;
            g_free(path);
        }
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
    return shown;
}

// A pane on `folder`, listed.
std::unique_ptr<FileBrowserModel> listedPane(const QUrl& folder)
{
    auto pane = std::make_unique<FileBrowserModel>(folder);
    if (!QTest::qWaitFor([&pane] { return !pane->isLoading(); }, 20000))
        return nullptr;
    return pane;
}
} // namespace

// Mounting a real SMB share through GVfs: mount, list and write through the FUSE folder,
// a prompt cancelled, a busy unmount left alone and then forced.
class ShareMountTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!TestEnvironment::isRoot())
            QSKIP("the SMB test account is made as root");
        QVERIFY2(m_smbd.start(), qPrintable(m_smbd.error()));
        // GVfs and the keyring share one private session bus, as on a desktop.
        QVERIFY2(m_secrets.start(), qPrintable(m_secrets.error()));
        QVERIFY2(m_gvfs.start(false), qPrintable(m_gvfs.error()));
        TestEnvironment::writeFile(m_smbd.shareDir() + QStringLiteral("/a.txt"), "hello");
        QDir().mkpath(m_smbd.shareDir() + QStringLiteral("/sub"));
        m_smbd.giveToUser(m_smbd.shareDir());
        m_defaults = std::make_unique<UserDefaults>(
            TestEnvironment::makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/d.json"));
        m_store = std::make_unique<NetworkShareStore>(*m_defaults);
        // The password is typed some time after the dialog opened, never inside the signal.
        NetworkShareStore::questions().askPassword = [this](const QString&, const QString&, const Credentials& proposed,
                                                         std::function<void(std::optional<Credentials>)> answer) {
            ++m_asked;
            later([this, proposed, answer] {
                if (proposed.user != m_smbd.user().name) {
                    answer(std::nullopt);
                    return;
                }
                answer(Credentials { proposed.user, proposed.domain, m_smbd.user().password, m_savePassword });
            });
        };
        VolumeNames::lookup() = [this](const QUrl& folder) { return m_store->volumeName(folder); };
        m_share.name = QStringLiteral("Condivisione di prova");
        m_share.host = QStringLiteral("127.0.0.1:%1").arg(m_smbd.port());
        m_share.path = m_smbd.shareName();
        m_share.user = m_smbd.user().name;
        m_store->save(m_share);
    }

    void cleanupTestCase()
    {
        VolumeNames::lookup() = nullptr;
        NetworkShareStore::questions() = {};
        m_store.reset();
        m_gvfs.stop();
        m_secrets.stop();
        m_smbd.stop();
    }

    void mountListAndWrite()
    {
        const Outcome outcome = connect(m_share);
        QVERIFY2(outcome.url, outcome.error ? qPrintable(outcome.error->message()) : "no folder");
        QCOMPARE(m_asked, 1);
        const QString folder = outcome.url->toLocalFile();
        QVERIFY2(folder.startsWith(GvfsSession::fuseDir()), qPrintable(folder));
        QVERIFY(m_store->connecting().isEmpty());
        QCOMPARE(m_store->mountPoint(m_share), outcome.url);

        QVERIFY(QDir(folder).entryList(QDir::Files).contains(QStringLiteral("a.txt")));
        QFile written(folder + QStringLiteral("/b.txt"));
        QVERIFY(written.open(QIODevice::WriteOnly));
        QCOMPARE(written.write("through the share"), 17);
        written.close();
        QFile served(m_smbd.shareDir() + QStringLiteral("/b.txt"));
        QVERIFY(served.open(QIODevice::ReadOnly));
        QCOMPARE(served.readAll(), QByteArray("through the share"));

        // Mounted already: the same folder, nothing asked.
        QCOMPARE(connect(m_share).url, outcome.url);
        QCOMPARE(m_asked, 1);
        const auto inside = m_store->shareContaining(QUrl::fromLocalFile(folder + QStringLiteral("/sub")));
        QVERIFY(inside);
        QCOMPARE(inside->share.id, m_share.id);
        QCOMPARE(inside->subpath, QStringLiteral("sub"));
    }

    // The share's folder is named by its connection (GVfs names it after server, port and
    // user) in the pane's title, the crumbs' source and the transfer lines; its volume
    // reports no size, so no free space is claimed.
    void mountedShareIsNamedAndClaimsNoSpace()
    {
        const Outcome outcome = connect(m_share);
        QVERIFY2(outcome.url, outcome.error ? qPrintable(outcome.error->message()) : "no folder");
        QVERIFY(outcome.url->fileName().startsWith(QStringLiteral("smb-share:")));
        QCOMPARE(VolumeNames::of(*outcome.url), std::optional<QString>(m_share.name));
        QCOMPARE(VolumeNames::of(QUrl::fromLocalFile(outcome.url->toLocalFile() + QStringLiteral("/sub"))), std::nullopt);
        const auto pane = listedPane(*outcome.url);
        QVERIFY(pane);
        QCOMPARE(pane->errorMessage(), QString());
        QCOMPARE(pane->displayName(), m_share.name);
        const std::optional<qint64> free = pane->freeSpace();
        QVERIFY2(!free || *free > 0, qPrintable(pane->statusText()));
        QVERIFY2(!pane->statusText().contains(QStringLiteral("Zero")), qPrintable(pane->statusText()));
        const QString file = TestEnvironment::makeTempDir(QStringLiteral("nome")) + QStringLiteral("/c.txt");
        TestEnvironment::writeFile(file, "c");
        QCOMPARE(TransferJob::make(TransferJob::Kind::copy, { QUrl::fromLocalFile(file) }, *outcome.url)->title(),
            QStringLiteral("Copia «c.txt» in «Condivisione di prova»"));
    }

    // Copies onto the share keep their modification times (files, and a folder with its
    // file), as far as the volume takes them.
    void copiesKeepModificationTimes()
    {
        const Outcome outcome = connect(m_share);
        QVERIFY2(outcome.url, outcome.error ? qPrintable(outcome.error->message()) : "no folder");
        const QString source = TestEnvironment::makeTempDir(QStringLiteral("orari"));
        TestEnvironment::writeFile(source + QStringLiteral("/vecchio.txt"), "di marzo");
        setModified(source + QStringLiteral("/vecchio.txt"), 1615000000);
        QVERIFY(QDir().mkpath(source + QStringLiteral("/cartella")));
        TestEnvironment::writeFile(source + QStringLiteral("/cartella/dentro.txt"), "di aprile");
        setModified(source + QStringLiteral("/cartella/dentro.txt"), 1618000000);
        setModified(source + QStringLiteral("/cartella"), 1619000000);
        TransferQueue::shared().enqueue(TransferJob::make(TransferJob::Kind::copy,
            { QUrl::fromLocalFile(source + QStringLiteral("/vecchio.txt")),
                QUrl::fromLocalFile(source + QStringLiteral("/cartella")) },
            *outcome.url));
        QVERIFY(TransferQueue::shared().waitForIdle());
        const auto job = TransferQueue::shared().jobs().last();
        QCOMPARE(job->state().value, TransferJob::State::finished);
        const QString served = m_smbd.shareDir();
        QCOMPARE(QFile(served + QStringLiteral("/vecchio.txt")).size(), 8);
        QCOMPARE(modifiedSeconds(served + QStringLiteral("/vecchio.txt")), 1615000000);
        QCOMPARE(modifiedSeconds(served + QStringLiteral("/cartella/dentro.txt")), 1618000000);
        QCOMPARE(modifiedSeconds(served + QStringLiteral("/cartella")), 1619000000);
        TransferQueue::shared().dismiss(job);
    }

    // A pane inside the share: "Smonta" takes it to the nearest folder still there (not
    // GVfs's own folder of mounts: the home), saying why.
    void paneLeavesAnUnmountedShare()
    {
        const Outcome outcome = connect(m_share);
        QVERIFY2(outcome.url, outcome.error ? qPrintable(outcome.error->message()) : "no folder");
        const auto pane = listedPane(QUrl::fromLocalFile(outcome.url->toLocalFile() + QStringLiteral("/sub")));
        QVERIFY(pane);
        QCOMPARE(pane->errorMessage(), QString());
        m_store->unmount(m_share);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->mountPoint(m_share), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->currentURL(), QUrl::fromLocalFile(QDir::homePath()), 20000);
        QVERIFY2(
            pane->statusText().endsWith(QStringLiteral(" · «sub» non c'è più: il suo volume è stato smontato o scollegato.")),
            qPrintable(pane->statusText()));
        QCOMPARE(pane->errorMessage(), QString());
    }

    void cancelledPromptIsNoError()
    {
        NetworkShare other = m_share;
        other.id = QUuid::createUuid();
        other.user = QStringLiteral("ospite");
        const Outcome outcome = connect(other);
        QVERIFY(!outcome.url);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), NetworkShareError::Kind::canceled);
    }

    // The forced unmount of a share with a file open through the FUSE folder.
    void forcedUnmountOfShare()
    {
        const Outcome outcome = connect(m_share);
        QVERIFY2(outcome.url, outcome.error ? qPrintable(outcome.error->message()) : "no folder");
        // Mounted again after an unmount: the folder serves the share as soon as it is handed on.
        QFile held(outcome.url->toLocalFile() + QStringLiteral("/a.txt"));
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(held.read(2), QByteArray("he"));
        m_store->forceUnmount({ *outcome.url });
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->mountPoint(m_share), 20000);
        QVERIFY2(!m_store->lastError(), qPrintable(m_store->lastError().value_or(QString())));
        held.close();
    }

    void unmountShare()
    {
        // Mounted again, with "Salva nel Portachiavi": the password goes to the keyring.
        m_savePassword = true;
        const int before = m_asked;
        QVERIFY(connect(m_share).url);
        QCOMPARE(m_asked, before + 1);
        QVERIFY(m_store->mountPoint(m_share));
        bool asked = false;
        NetworkShareStore::questions().askForceUnmount
            = [&](const QString&, const QString&, std::function<void(bool)>) { asked = true; };
        m_store->unmount(m_share);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->mountPoint(m_share), 20000);
        QVERIFY(!asked);
        QVERIFY(m_store->allMountPoints(m_share).isEmpty());
        NetworkShareStore::questions().askForceUnmount = nullptr;

        // The next mount takes the kept password without asking.
        const Outcome again = connect(m_share);
        QVERIFY2(again.url, again.error ? qPrintable(again.error->message()) : "no folder");
        QCOMPARE(m_asked, before + 1);
        m_store->unmount(m_share);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->mountPoint(m_share), 20000);
    }

    // GVfs unmounts a share even while files are open through its FUSE folder, so the
    // busy path is shown on a kernel volume that GIO unmounts: a tmpfs in the home folder
    // with a file held open.
    void busyUnmountThenForced()
    {
        const QString volume = QDir::home().filePath(QStringLiteral("Volume"));
        QVERIFY(mountTmpfs(volume));
        auto mounted = [&volume] {
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            return table.open(QIODevice::ReadOnly) && table.readAll().contains(' ' + QFile::encodeName(volume) + ' ');
        };
        QFile held(volume + QStringLiteral("/open.txt"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        QStringList asked;
        bool force = false;
        NetworkShareStore::questions().askForceUnmount
            = [&](const QString& text, const QString&, std::function<void(bool)> answer) {
                  asked.append(text);
                  answer(force);
              };
        m_store->unmount(m_share, QUrl::fromLocalFile(volume));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 20000);
        QCOMPARE(asked.first(), QStringLiteral("«Volume» è in uso"));
        // "Annulla": the volume stays mounted and nothing is reported.
        QVERIFY(mounted());
        QVERIFY(!m_store->lastError());

        force = true;
        m_store->unmount(m_share, QUrl::fromLocalFile(volume));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 20000);
        // GIO cannot force a kernel volume off while it is in use: the failure is reported
        // after the volume's name, and the volume stays.
        QTRY_VERIFY_WITH_TIMEOUT(m_store->lastError(), 20000);
        QVERIFY2(m_store->lastError()->startsWith(QStringLiteral("Impossibile forzare lo smontaggio di «Volume»: ")),
            qPrintable(*m_store->lastError()));
        QVERIFY(mounted());
        m_store->setLastError(std::nullopt);
        held.close();
        QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), volume });
        NetworkShareStore::questions().askForceUnmount = nullptr;
    }

    // A pane inside a kernel volume that goes away (a tmpfs unmounted) moves up to the
    // nearest folder still there, the empty mount point, and says why.
    void paneLeavesAnUnmountedVolume()
    {
        const QString volume = QDir::home().filePath(QStringLiteral("Chiavetta"));
        QVERIFY(mountTmpfs(volume));
        QVERIFY(QDir().mkpath(volume + QStringLiteral("/foto/2026")));
        const auto pane = listedPane(QUrl::fromLocalFile(volume + QStringLiteral("/foto/2026")));
        QVERIFY(pane);
        QCOMPARE(pane->errorMessage(), QString());
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), { volume }), 0);
        QTRY_COMPARE_WITH_TIMEOUT(pane->currentURL(), QUrl::fromLocalFile(volume), 20000);
        QVERIFY2(
            pane->statusText().endsWith(QStringLiteral(" · «2026» non c'è più: il suo volume è stato smontato o scollegato.")),
            qPrintable(pane->statusText()));
        QCOMPARE(pane->errorMessage(), QString());
        // The user's own reload of the folder now shown ends the note.
        pane->reload();
        QTRY_VERIFY(!pane->isLoading());
        QVERIFY(!pane->statusText().contains(QStringLiteral("non c'è più")));
    }

    // A remount (read-only after a disk error, or asked for) is told by GIO as the mount's
    // removal and then its addition: a pane inside the volume stays where it is.
    void paneStaysThroughARemount()
    {
        m_store->watchGvfsMounts();
        const QString image = TestEnvironment::makeTempDir(QStringLiteral("disco")) + QStringLiteral("/disco.img");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(4 * 1024 * 1024));
        file.close();
        if (QProcess::execute(QStringLiteral("mke2fs"), { "-q", "-F", "-t", "ext2", "--", image }) != 0)
            QSKIP("mke2fs can't make the volume image");
        const QString volume = QDir::home().filePath(QStringLiteral("Disco"));
        QVERIFY(QDir().mkpath(volume));
        if (QProcess::execute(QStringLiteral("mount"), { "-o", "loop", "--", image, volume }) != 0)
            QSKIP("no loop device here: a real volume can't be remounted");
        const auto unmount = qScopeGuard([&volume] { QProcess::execute(QStringLiteral("umount"), { volume }); });
        // GIO shows the volume (a user's disk under the home) before it is remounted.
        if (!QTest::qWaitFor([&volume] { return gioShowsMount(volume); }, 20000))
            QSKIP("GIO doesn't show the loop volume: its remount can't be told");
        const QString folder = volume + QStringLiteral("/cartella");
        QVERIFY(QDir().mkpath(folder));
        const auto pane = listedPane(QUrl::fromLocalFile(folder));
        QVERIFY(pane);
        QSignalSpy told(&AppEvents::shared(), &AppEvents::volumesChanged);
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), { "-o", "remount,ro", volume }), 0);
        const auto tellings = [&told, &volume] {
            return std::count_if(told.cbegin(), told.cend(),
                [&volume](const QList<QVariant>& args) { return args.at(0).toStringList().contains(volume); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(tellings() >= 2, 20000); // the removal, then the addition
        // Neither tells the volume gone: the kernel has it mounted throughout.
        for (const QList<QVariant>& args : std::as_const(told))
            QVERIFY(!args.at(1).toBool());
        QTRY_VERIFY(!pane->isLoading());
        QCOMPARE(pane->currentURL(), QUrl::fromLocalFile(folder));
        QVERIFY2(!pane->statusText().contains(QStringLiteral("non c'è più")), qPrintable(pane->statusText()));
        QCOMPARE(pane->errorMessage(), QString());
    }

    // The saved password goes only when the server refuses the credentials: a password
    // typed for a mount that then fails otherwise (the server stops answering) leaves it.
    void onlyARefusalDeletesTheSavedPassword_data()
    {
        QTest::addColumn<bool>("freeze");
        QTest::newRow("time-out") << true;
        QTest::newRow("refused") << false;
    }
    void onlyARefusalDeletesTheSavedPassword()
    {
        QFETCH(bool, freeze);
        NetworkShare share = m_share;
        share.id = QUuid::createUuid();
        const QString saved = QStringLiteral("salvata da un'altra finestra");
        const auto previous = NetworkShareStore::questions().askPassword;
        int asked = 0;
        QStringList messages;
        NetworkShareStore::questions().askPassword = [&](const QString&, const QString& message, const Credentials& proposed,
                                                         std::function<void(std::optional<Credentials>)> answer) {
            messages << message;
            if (++asked > 1) {
                answer(std::nullopt); // asked again: the typed password was refused
                return;
            }
            // Saved meanwhile, after the mount read the keyring.
            QVERIFY(RemoteKeychain::set(saved, share.id).ok);
            if (freeze)
                freezeSmbd(true);
            answer(Credentials {
                proposed.user, proposed.domain, freeze ? m_smbd.user().password : QStringLiteral("sbagliata"), false });
        };
        const Outcome outcome = connect(share, 240000);
        freezeSmbd(false);
        NetworkShareStore::questions().askPassword = previous;
        QVERIFY(!outcome.url);
        QVERIFY(outcome.error);
        // The time-out fails the mount; a refused password asked again and cancelled.
        QCOMPARE(outcome.error->kind() == NetworkShareError::Kind::canceled, !freeze);
        bool drained = false;
        RemoteKeychain::post([&drained] { drained = true; });
        QTRY_VERIFY(drained);
        if (freeze) {
            QCOMPARE(asked, 1);
            QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>(saved));
        } else {
            QCOMPARE(asked, 2);
            QCOMPARE(RemoteKeychain::get(share.id), std::optional<QString>());
            // GVfs asks again in the same words: the second question says the password was wrong.
            QVERIFY2(!messages.first().contains(QStringLiteral("Password errata")), qPrintable(messages.first()));
            QVERIFY2(messages.last().startsWith(QStringLiteral("Password errata")), qPrintable(messages.last()));
        }
        RemoteKeychain::remove(share.id);
    }

private:
    Outcome connect(const NetworkShare& share, int timeoutMs = 60000)
    {
        std::optional<Outcome> result;
        m_store->connectShare(share, false, [&](const Outcome& o) { result = o; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs))
            return { std::nullopt, NetworkShareError::message(QStringLiteral("no answer in time")) };
        return *result;
    }

    // Stops (or resumes) smbd and the processes serving its connections.
    void freezeSmbd(bool frozen)
    {
        QList<pid_t> pids { pid_t(m_smbd.pid()) };
        for (int i = 0; i < pids.size(); ++i) {
            for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = stat.readAll();
                const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
                if (fields.value(1).toInt() == pids.at(i) && !pids.contains(entry.toInt()))
                    pids.append(entry.toInt());
            }
        }
        for (pid_t pid : pids)
            ::kill(pid, frozen ? SIGSTOP : SIGCONT);
    }

    SmbdServer m_smbd;
    SecretService m_secrets;
    GvfsSession m_gvfs;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<NetworkShareStore> m_store;
    NetworkShare m_share;
    int m_asked = 0;
    bool m_savePassword = false;
};

BRIVEL_TEST_MAIN(ShareMountTest)
#include "tst_sharemount.moc"
