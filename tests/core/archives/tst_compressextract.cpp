/*
 * Compresses and extracts real archives through ArchiveTool, then compares the names on disk, the
 * error messages and the notices with what is expected. Inputs come from the zip, tar and bsdtar
 * tools or, where those wouldn't write such an archive, from the Python scripts below. Most slots
 * follow one path: fill a folder under m_root, make the archive, call extractHere, extract or
 * compress inside failureOf, which turns an exception into text, and then check that no temporary
 * is left beside the result. Where bsdtar's own behaviour matters, a shell wrapper stands in for
 * it while the call runs.
 */
#include "ArchiveFixtures.h"
#include "ByteNames.h"
#include "FifoFixture.h"

#include "core/archives/ArchiveFailure.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTool.h"
#include "core/transfers/JobControl.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/JournalSweep.h"

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveFixtures;

// Lets Qt keep an ArchiveFormat in a QVariant, which addColumn and QFETCH need for a type of our
// own.
Q_DECLARE_METATYPE(ArchiveFormat)

namespace
{
// Goes through fromLocalFile, so a character such as "#" or "%" in a file name stays part of the
// path instead of being read as URL syntax.
QUrl u(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Builds the argument of compress() from names in one folder, in the order given. The files aren't
// checked here, so a misspelt name shows up as a failure of the call under test.
QList<QUrl> urls(const QString& folder, const QStringList& names)
{
    QList<QUrl> list;
    for (const QString& name : names)
        list.append(u(folder + QLatin1Char('/') + name));
    return list;
}

// The message of what the call threw: "" when it returned, "annullata" for a cancel.
template <typename F> QString failureOf(F call)
{
    // The cancel has its own handler, placed before the general one, so that a cancelled job can't
    // be mistaken for a failed one.
    try {
        call();
        return QString();
    } catch (const CancelledError&) {
        return QStringLiteral("annullata");
    } catch (const AppError& e) {
        // An empty string means that the call returned, so an error without a message is turned
        // into "?" to keep it from looking like success.
        return e.message().isEmpty() ? QStringLiteral("?") : e.message();
    }
}

// Hostile archives no archiver would write; sys.argv[1] is the archive, sys.argv[2] a
// folder outside the extraction.
const char* kHostile = R"PY(
import io, sys, tarfile, zipfile
path, outside, kind = sys.argv[1], sys.argv[2], sys.argv[3]
def add(t, name, data=b"x", typ=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name); info.type = typ; info.linkname = link
    if typ == tarfile.REGTYPE:
        info.size = len(data); t.addfile(info, io.BytesIO(data))
    else:
        t.addfile(info)
if kind == "tar-dotdot":
    with tarfile.open(path, "w") as t: add(t, "buono.txt"); add(t, "../../fuori/scappato.txt")
elif kind == "tar-absolute":
    with tarfile.open(path, "w") as t: add(t, "buono.txt"); add(t, outside + "/assoluto.txt")
elif kind == "tar-through-link":
    with tarfile.open(path, "w") as t: add(t, "l", typ=tarfile.SYMTYPE, link=outside); add(t, "l/attraverso.txt")
elif kind == "tar-hardlink":
    with tarfile.open(path, "w") as t: add(t, "h", typ=tarfile.LNKTYPE, link="../../fuori/vittima.txt")
elif kind == "zip-dotdot":
    with zipfile.ZipFile(path, "w") as z: z.writestr("buono.txt", "x"); z.writestr("../../fuori/scappato.txt", "x")
elif kind == "zip-absolute":
    with zipfile.ZipFile(path, "w") as z: z.writestr(zipfile.ZipInfo(outside + "/assoluto.txt"), "x")
elif kind == "owner":
    with tarfile.open(path, "w") as t:
        info = tarfile.TarInfo("setuid"); info.size = 1; info.mode = 0o4755; info.uid = 12345; info.gid = 12345
        t.addfile(info, io.BytesIO(b"x"))
)PY";

// Archives no tool can read whole; sys.argv[1] is the archive, sys.argv[2] its kind.
const char* kUnreadable = R"PY(
import io, os, sys, tarfile, zipfile, random
path, kind = sys.argv[1], sys.argv[2]
data = random.Random(7).randbytes(200000)
def tar(mode):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode) as t:
        info = tarfile.TarInfo("dati.bin"); info.size = len(data); t.addfile(info, io.BytesIO(data))
    return buffer.getvalue()
def zip_bytes():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z: z.writestr("dati.bin", data)
    return buffer.getvalue()
if kind == "text": out = b"Non sono un archivio.\n" * 10
elif kind == "tar-cut": out = tar("w")[:30000]
elif kind == "tgz-cut": out = tar("w:gz")[:100000]
elif kind == "zip-cut": out = zip_bytes()[:20]
elif kind == "zip-crc":
    out = bytearray(zip_bytes()); out[5000] ^= 0xFF; out = bytes(out)
open(path, "wb").write(out)
)PY";

// Writes a gzip tar with one file of as many zero bytes as sys.argv[2] says. A small reader hands
// the zeros out block by block until its count is used up, so the script doesn't hold the whole
// size in memory, and the archive comes out a small fraction of what it unpacks to.
const char* kBomb = R"PY(
import sys, tarfile, io
size = int(sys.argv[2])
class Zeros(io.RawIOBase):
    def __init__(self): self.left = size
    def readable(self): return True
    def readinto(self, b):
        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
with tarfile.open(sys.argv[1], "w:gz", compresslevel=1) as t:
    info = tarfile.TarInfo("zeri.bin"); info.size = size
    t.addfile(info, io.BufferedReader(Zeros(), 1 << 20))
)PY";
// Archives that hold device nodes, FIFOs, sockets and a hard link to a FIFO beside
// ordinary files; sys.argv[1] is the archive, sys.argv[2] its kind.
const char* kSpecial = R"PY(
import io, sys, tarfile, zipfile
path, kind = sys.argv[1], sys.argv[2]
def add(t, name, typ=tarfile.REGTYPE, data=b"x", link=""):
    info = tarfile.TarInfo(name); info.type = typ; info.linkname = link; info.mode = 0o644
    info.devmajor, info.devminor = 8, 0
    if typ == tarfile.REGTYPE:
        info.size = len(data); t.addfile(info, io.BytesIO(data))
    else:
        t.addfile(info)
def zadd(z, name, mode, data=b""):
    info = zipfile.ZipInfo(name); info.create_system = 3; info.external_attr = mode << 16
    z.writestr(info, data)
if kind == "tar":
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        add(t, "dati", tarfile.DIRTYPE); add(t, "dati/buono.txt", data=b"buono")
        add(t, "dati/sda_node", tarfile.BLKTYPE); add(t, "dati/tty_node", tarfile.CHRTYPE)
        add(t, "dati/tubo", tarfile.FIFOTYPE); add(t, "dati/legame", tarfile.LNKTYPE, link="dati/tubo")
        add(t, "dati/a\nb", tarfile.FIFOTYPE); add(t, "dati/a\tb", data=b"tab"); add(t, "dati/a*b", data=b"stella")
elif kind == "zip":
    with zipfile.ZipFile(path, "w") as z:
        zadd(z, "dati/buono.txt", 0o100644, b"buono"); zadd(z, "dati/presa", 0o140644)
        zadd(z, "dati/sda_node", 0o060644)
elif kind == "tar-many":
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        add(t, "dati", tarfile.DIRTYPE); add(t, "dati/buono.txt", data=b"buono")
        for i in range(12): add(t, "dati/tubo-%02d" % i, tarfile.FIFOTYPE)
)PY";

// The device nodes, FIFOs and sockets under a folder, never following links.
QStringList specialFilesUnder(const QByteArray& path)
{
    // Walks the tree depth first and gathers full paths. A folder that can't be opened adds
    // nothing, and an entry that is gone by the time it is looked at is skipped.
    QStringList found;
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        // The entry "." would lead the recursion back into the same folder without end, and ".."
        // would take it out of the tree.
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray child = path + '/' + name;
        struct stat st {
        };
        if (::lstat(child.constData(), &st) != 0)
            continue;
        // The data comes from lstat, so a link to a folder counts as a link here, not as a folder,
        // and isn't entered. What is neither folder, regular file nor link is collected.
        if (S_ISDIR(st.st_mode))
            found += specialFilesUnder(child);
        else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            found.append(QString::fromUtf8(child));
    }
    ::closedir(dir);
    return found;
}

// Takes the path as raw bytes, for names that aren't valid UTF-8 and wouldn't survive the way
// through a QString. With lstat a dangling link counts as existing.
bool existsBytes(const QByteArray& path)
{
    struct stat st {
    };
    return ::lstat(path.constData(), &st) == 0;
}
} // namespace

// m_root is the one member the slots share, and init() replaces it. The expansion limit and the
// path of bsdtar are static settings of ArchiveTool that outlive a slot, so a test that changes
// them sets them back after its call.
class CompressExtractTest : public QObject
{
    Q_OBJECT

    QString m_root;

    // Makes a folder under m_root and returns its path. mkpath also creates the levels between, so
    // "a/b" gives both, and is content with a folder that is already there.
    QString folder(const QString& name)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // Picks out the names holding ".brivel-", the mark carried by the temporaries of an extraction
    // or a compression. An empty list means that the job cleaned up after itself.
    static QStringList leftovers(const QString& dir) { return names(dir).filter(QStringLiteral(".brivel-")); }

private slots:
    // Qt Test calls this before each test function and each of its data rows, so no row finds the
    // files of the one before it.
    void init() { m_root = TestEnvironment::makeTempDir(QStringLiteral("arc")); }

    // Every format, with names that look like options or list files, a folder holding
    // Finder litter and a symbolic link; extracted back with the same tool chain.
    void compressAndExtractEveryFormat_data()
    {
        QTest::addColumn<ArchiveFormat>("format");
        // The rows come from allCases(), so a format added there is tested without a change here.
        for (ArchiveFormat f : ArchiveFormats::allCases())
            QTest::newRow(qPrintable(ArchiveFormats::rawValue(f))) << f;
    }
    void compressAndExtractEveryFormat()
    {
        QFETCH(ArchiveFormat, format);
        const QString src = folder(QStringLiteral("src"));
        // To bsdtar, -T is an option that reads names from a list, and @name stands for an archive
        // whose entries are to be copied. Passed bare, these names would change the command
        // instead of being archived.
        TestEnvironment::writeFile(src + QStringLiteral("/-T"), "trattino");
        TestEnvironment::writeFile(src + QStringLiteral("/@lista"), "chiocciola");
        TestEnvironment::writeFile(src + QStringLiteral("/--help"), "aiuto");
        TestEnvironment::writeFile(src + QStringLiteral("/cartella/.DS_Store"), "finder");
        TestEnvironment::writeFile(src + QStringLiteral("/cartella/dati è.txt"), "dati");
        // The target is a bare name relative to the link's own folder, so the link still works
        // after extraction somewhere else.
        QVERIFY(QFile::link(QStringLiteral("dati è.txt"), src + QStringLiteral("/cartella/collegamento")));
        JobControl control;
        const QUrl archive = ArchiveTool::compress(urls(src, { "-T", "@lista", "--help", "cartella" }), format, control);
        // Four items have no common name to offer, so the archive gets the default one, for
        // example "Archivio.tar.gz".
        QCOMPARE(archive.fileName(), QStringLiteral("Archivio.") + ArchiveFormats::fileExtension(format));
        // The list has no cartella/.DS_Store: the Finder's file is dropped when the archive is
        // made, not when it is unpacked.
        QCOMPARE(entries(archive.toLocalFile()),
            QStringList({ "--help", "-T", "@lista", "cartella", "cartella/collegamento", "cartella/dati è.txt" }));
        QVERIFY(leftovers(src).isEmpty());

        const QString out = folder(QStringLiteral("out"));
        // The archive has four entries at its top, so they are put together in a folder named
        // after it, "Archivio".
        const QUrl result = ArchiveTool::extractHere(archive, u(out), control);
        QCOMPARE(result, u(out + QStringLiteral("/Archivio")));
        QCOMPARE(names(result.toLocalFile()), QStringList({ "--help", "-T", "@lista", "cartella" }));
        const QFileInfo link(result.toLocalFile() + QStringLiteral("/cartella/collegamento"));
        QVERIFY(link.isSymLink());
        // symLinkTarget() gives an absolute path, worked out from where the link is now, so this
        // also shows that the link points into the extracted copy and not back to src.
        QCOMPARE(link.symLinkTarget(), result.toLocalFile() + QStringLiteral("/cartella/dati è.txt"));
        QVERIFY(leftovers(out).isEmpty());
    }

    void namesOfTheResult()
    {
        const QString src = folder(QStringLiteral("src"));
        for (const char* name : { "Relazione.pdf", "a", "b" })
            TestEnvironment::writeFile(src + QLatin1Char('/') + QLatin1String(name), "x");
        JobControl control;
        // A single item lends its whole name, extension included: "Relazione.pdf" gives
        // "Relazione.pdf.zip".
        QCOMPARE(ArchiveTool::compress(urls(src, { "Relazione.pdf" }), ArchiveFormat::zip, control).fileName(),
            QStringLiteral("Relazione.pdf.zip"));
        const QList<QUrl> three = urls(src, { "Relazione.pdf", "a", "b" });
        QCOMPARE(ArchiveTool::compress(three, ArchiveFormat::tarXz, control).fileName(), QStringLiteral("Archivio.tar.xz"));
        // The same call again finds its name taken. The number goes before the last dot, so
        // "Archivio.tar.xz" becomes "Archivio.tar 2.xz" and not "Archivio 2.tar.xz".
        QCOMPARE(ArchiveTool::compress(three, ArchiveFormat::tarXz, control).fileName(), QStringLiteral("Archivio.tar 2.xz"));
    }

    void refusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QList<QUrl>>("items");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QList<QUrl>() << QStringLiteral("Nessun elemento da comprimere.");
        // The test doesn't create these paths. The refusal has to come from the two parent folders
        // in the URLs, ahead of an attempt to read the items.
        QTest::newRow("two folders") << QList<QUrl> { u(QStringLiteral("/tmp/x/a")), u(QStringLiteral("/tmp/y/b")) }
                                     << QStringLiteral("Gli elementi sono in cartelle diverse.");
        // The item by its name: the server's address is none of the user's words.
        QTest::newRow("server") << QList<QUrl> { QUrl(QStringLiteral("sftp://anna@server:2222/tmp/a.txt")) }
                                << QStringLiteral("«a.txt» si trova su un server: gli archivi si creano e si estraggono solo "
                                                  "con file locali.");
    }
    void refusedBeforeAnythingRuns()
    {
        QFETCH(QList<QUrl>, items);
        QFETCH(QString, message);
        JobControl control;
        // The format plays no part here, as each list is turned down on its URLs. The whole
        // sentence is compared, so a failure met later, with other words, wouldn't pass.
        QCOMPARE(failureOf([&] { ArchiveTool::compress(items, ArchiveFormat::zip, control); }), message);
    }

    void aServerArchiveIsNeverHandedToTheTool()
    {
        JobControl control;
        const QString out = folder(QStringLiteral("out"));
        // Here the archive is on a server and the folder is local. Just the word "server" is
        // looked for, so the rest of the sentence may change.
        QVERIFY(failureOf([&] {
            ArchiveTool::extractHere(QUrl(QStringLiteral("sftp://h/tmp/a.zip")), u(out), control);
        }).contains(QLatin1String("server")));
        TestEnvironment::writeFile(m_root + QStringLiteral("/a.zip"), "x");
        // The other way round: the archive is a local file that exists, and the folder to extract
        // into is on a server.
        QVERIFY(failureOf([&] {
            ArchiveTool::extractHere(u(m_root + QStringLiteral("/a.zip")), QUrl(QStringLiteral("dav://h/tmp")), control);
        }).contains(QLatin1String("server")));
        QVERIFY(names(out).isEmpty());
    }

    void aFifoIsNeverReadAsAnArchive()
    {
        // A FIFO named like an archive: the tool never opens it, so a writer waiting for a
        // reader still waits, and the extraction fails at once.
        const QString fifo = m_root + QStringLiteral("/tubo.zip");
        // FIFOs are the dangerous case for a reader: opening one waits for the other end, so a job
        // that tried would hang instead of failing.
        QVERIFY(FifoFixture::make(fifo));
        const auto writer = FifoFixture::startWriter(fifo);
        QVERIFY(writer);
        const QString out = folder(QStringLiteral("out"));
        QString message;
        // Runs the extraction under a time limit, so a regression shows as a failed check rather
        // than as a test that doesn't end.
        QVERIFY(FifoFixture::finishesWithin(
            [&] {
                JobControl control;
                message = failureOf([&] { ArchiveTool::extractHere(u(fifo), u(out), control); });
            },
            { QFile::encodeName(fifo) }));
        // The reason is taken from FileOps::errorText, so the test follows the wording used there
        // instead of keeping a copy of it.
        QCOMPARE(message, QStringLiteral("Impossibile aprire «tubo.zip»: ") + FileOps::errorText(FileOps::notRegularFile));
        QVERIFY(writer->stillWaiting());
        QVERIFY(names(out).isEmpty());
    }

    // More names than one argument vector holds: a clear failure, no archive, no temporary.
    void tooManyItemsForOneCommand()
    {
        const QString src = folder(QStringLiteral("molti"));
        const long limit = ::sysconf(_SC_ARG_MAX);
        // sysconf gives -1 when there is no fixed limit, and past 64 MiB the test would have to
        // create far too many files, so both cases are skipped.
        if (limit <= 0 || limit > 64L * 1024 * 1024)
            QSKIP("no usable argument size limit");
        const QString stem = QString(200, QLatin1Char('n'));
        QStringList many;
        // Counts 210 bytes for each name of 200 letters and a number, and goes 4096 bytes past the
        // limit. With a limit of 2 MiB (2,097,152 bytes) the loop ends after 10006 files.
        for (long i = 0; i * 210 < limit + 4096; ++i) {
            const QString name = stem + QString::number(i);
            QFile f(src + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            many.append(name);
        }
        JobControl control;
        const QString message = failureOf([&] { ArchiveTool::compress(urls(src, many), ArchiveFormat::tarGz, control); });
        // Only the beginning is compared, and the full message is printed when it doesn't match.
        QVERIFY2(message.startsWith(QLatin1String("Troppi elementi per un solo comando")), qPrintable(message));
        // The count is enough: an archive or a temporary written beside the items would raise it.
        QCOMPARE(names(src).size(), many.size());
    }

    void cancelledCompressionLeavesNothing()
    {
        const QString src = folder(QStringLiteral("src"));
        QFile random(QStringLiteral("/dev/urandom"));
        QVERIFY(random.open(QIODevice::ReadOnly));
        // Random bytes don't compress, so xz has 48 MiB of real work to do and the cancel has time
        // to reach it while it runs.
        TestEnvironment::writeFile(src + QStringLiteral("/casuale.bin"), random.read(48 * 1024 * 1024));
        JobControl control;
        // compress() blocks its thread, so it runs on a pool thread while this one watches the
        // folder and cancels.
        QFuture<QString> run = QtConcurrent::run([&] {
            return failureOf([&] { ArchiveTool::compress(urls(src, { "casuale.bin" }), ArchiveFormat::tarXz, control); });
        });
        // Goes on once the temporary shows that the work has begun. The check for a finished run
        // keeps an early failure from costing the whole 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!leftovers(src).isEmpty() || run.isFinished(), 20000);
        control.setCancelled(true);
        run.waitForFinished();
        // A compression that had ended before the cancel would give an empty string, so this also
        // proves that it was interrupted.
        QCOMPARE(run.result(), QStringLiteral("annullata"));
        // The source is untouched, and neither a temporary nor a finished archive stands beside
        // it.
        QCOMPARE(names(src), QStringList({ "casuale.bin" }));
    }

    void extractHereGivesOneItem_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QStringList>("content"); // files made inside "in/", archived as its top level
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("inside");
        // With one folder at the top, that folder is the result itself: there is no
        // Progetto/Progetto.
        QTest::newRow("one folder") << "Progetto.zip" << QStringList { "Progetto/a.txt" } << "Progetto"
                                    << QStringList { "a.txt" };
        // Loose files would scatter over the target folder, so they are gathered in one named
        // after the archive without its suffix, "Foto".
        QTest::newRow("three files") << "Foto.tar.gz" << QStringList { "1.jpg", "2.jpg", "3.jpg" } << "Foto"
                                     << QStringList { "1.jpg", "2.jpg", "3.jpg" };
        // Once __MACOSX is left out, one top entry remains, so the result is that folder and the
        // archive's name "Mac" isn't used.
        QTest::newRow("__MACOSX dropped") << "Mac.zip" << QStringList { "Progetto/a.txt", "__MACOSX/._a.txt" } << "Progetto"
                                          << QStringList { "a.txt" };
        QTest::newRow(".DS_Store dropped") << "Finder.7z" << QStringList { "Progetto/a.txt", ".DS_Store" } << "Progetto"
                                           << QStringList { "a.txt" };
        // The dot alone doesn't make a name litter: .gitignore is content, so there are two top
        // entries and they get a folder named "Repo".
        QTest::newRow("hidden entry counts")
            << "Repo.tar.bz2" << QStringList { "src/a.c", ".gitignore" } << "Repo" << QStringList { ".gitignore", "src" };
        // A single file comes out under its own name, not the archive's. The last column is empty
        // because there is no folder to list.
        QTest::newRow("one file") << "Solo.tar.xz" << QStringList { "nota.txt" } << "nota.txt" << QStringList();
        // Named only by its suffix: the default name, not " 2".
        QTest::newRow("only .zip") << ".zip" << QStringList { "a.txt", "b.txt" } << "Archivio"
                                   << QStringList { "a.txt", "b.txt" };
        QTest::newRow("only .tar.gz") << ".tar.gz" << QStringList { "a.txt", "b.txt" } << "Archivio"
                                      << QStringList { "a.txt", "b.txt" };
    }
    void extractHereGivesOneItem()
    {
        QFETCH(QString, archiveName);
        QFETCH(QStringList, content);
        QFETCH(QString, expected);
        QFETCH(QStringList, inside);
        const QString in = folder(QStringLiteral("in"));
        for (const QString& file : content)
            TestEnvironment::writeFile(in + QLatin1Char('/') + file, "x");
        const QString archive = m_root + QLatin1Char('/') + archiveName;
        // The names are read back from the disk, so hidden ones such as .gitignore and .DS_Store
        // are handed to the archiver like the others.
        QStringList top = names(in);
        // Zips are made by zip itself, the others by bsdtar, whose -a picks the format and the
        // compression from the suffix of the archive's name.
        if (archiveName.endsWith(QLatin1String(".zip")))
            QCOMPARE(
                tool(QStringLiteral("zip"), QStringList { QStringLiteral("-r"), QStringLiteral("-q"), archive } + top, in), 0);
        else
            QCOMPARE(
                tool(QStringLiteral("bsdtar"), QStringList { QStringLiteral("-a"), QStringLiteral("-cf"), archive } + top, in),
                0);
        JobControl control;
        // No target folder is given, so the result has to appear next to the archive, in m_root.
        const QUrl result = ArchiveTool::extractHere(u(archive), std::nullopt, control);
        QCOMPARE(result, u(m_root + QLatin1Char('/') + expected));
        if (!inside.isEmpty())
            QCOMPARE(names(result.toLocalFile()), inside);
        // The full content of m_root: archive, result and source folder. A temporary or a second
        // item would make the lists differ.
        QStringList all { archiveName, expected, QStringLiteral("in") };
        all.sort();
        QCOMPARE(names(m_root), all);
        // Again: the name is taken, so the result is numbered, never merged or replaced.
        const QUrl second = ArchiveTool::extractHere(u(archive), std::nullopt, control);
        // The first result still has its name, so "Foto" is followed by "Foto 2" and "nota.txt" by
        // "nota 2.txt".
        QCOMPARE(second.fileName(), FileNamingSecond(expected));
        QVERIFY(leftovers(m_root).isEmpty());
    }

    void emptyArchiveGivesAnEmptyFolder()
    {
        const QString archive = m_root + QStringLiteral("/Vuoto.tar");
        // With /dev/null as the list of names, bsdtar writes a valid archive without entries.
        QCOMPARE(
            tool(QStringLiteral("bsdtar"), { QStringLiteral("-cf"), archive, QStringLiteral("-T"), QStringLiteral("/dev/null") }),
            0);
        JobControl control;
        const QUrl result = ArchiveTool::extractHere(u(archive), std::nullopt, control);
        // There is no top entry to give the result a name, so it falls to the archive: "Vuoto.tar"
        // gives the folder "Vuoto".
        QCOMPARE(result, u(m_root + QStringLiteral("/Vuoto")));
        QVERIFY(names(result.toLocalFile()).isEmpty());
    }

    // Entries that point outside the extraction fail the job: nothing is written outside,
    // nothing stays behind, also for root.
    void hostileArchivesFail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        // The sentence is shared by the tar and the zip rows, with the entry's name, as the
        // archive has it, put in place of %1.
        const QString climbs = QStringLiteral("La voce «%1» porterebbe fuori dalla cartella di destinazione: il suo percorso "
                                              "contiene «..». Per sicurezza non è stato estratto nulla.");
        const QString absolute = QStringLiteral("L'archivio contiene percorsi assoluti: l'estrazione è stata interrotta per non "
                                                "scrivere fuori dalla cartella di destinazione.");
        // clang-format off
        QTest::newRow("tar ..") << "tar-dotdot" << "a.tar" << climbs.arg(QLatin1String("../../fuori/scappato.txt"));
        QTest::newRow("tar absolute") << "tar-absolute" << "b.tar" << absolute;
        // The archive first brings a link "l" to the folder outside, then a file
        // "l/attraverso.txt". Neither name holds ".." or starts with a slash, so the danger shows
        // only when the two are taken together.
        QTest::newRow("tar through a link") << "tar-through-link" << "c.tar"
            << QStringLiteral("La voce «l/attraverso.txt» passerebbe attraverso un collegamento simbolico dell'archivio, fuori "
                              "dalla cartella di destinazione. Per sicurezza non è stato estratto nulla.");
        // The entry's own name is harmless and its target is what climbs out. The hard link would
        // be a second name for a file outside, so a later write to it would change that file.
        QTest::newRow("tar hard link ..") << "tar-hardlink" << "d.tar"
            << QStringLiteral("La voce «h» (collegamento a «../../fuori/vittima.txt») porterebbe fuori dalla cartella di "
                              "destinazione: il suo percorso contiene «..». Per sicurezza non è stato estratto nulla.");
        QTest::newRow("zip ..") << "zip-dotdot" << "e.zip" << climbs.arg(QLatin1String("../../fuori/scappato.txt"));
        QTest::newRow("zip absolute") << "zip-absolute" << "f.zip" << absolute;
        // clang-format on
    }
    void hostileArchivesFail()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, said);
        // The target is m_root/a/b, so "../../fuori" leads from there to this folder, and from a
        // temporary folder one level deeper to m_root/a/fuori. The checks on this folder and on
        // m_root/a cover both.
        const QString outside = folder(QStringLiteral("fuori"));
        TestEnvironment::writeFile(outside + QStringLiteral("/vittima.txt"), "intatto");
        const QString dest = folder(QStringLiteral("a/b"));
        const QString archive = dest + QLatin1Char('/') + name;
        QVERIFY(python(kHostile, { archive, outside, kind }));
        JobControl control;
        const QString message = failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); });
        QVERIFY2(!message.isEmpty() && message != QLatin1String("annullata"), qPrintable(kind));
        // The tool's words, not its listing of the entries that went well.
        QVERIFY2(!message.contains(QLatin1String("buono.txt")), qPrintable(message));
        // The exact sentence matters here: it names the offending entry and says that nothing was
        // extracted.
        QCOMPARE(message, said);
        QCOMPARE(names(outside), QStringList({ "vittima.txt" }));
        // Not even buono.txt is here, though in some of these archives it comes before the entry
        // that climbs out. The extraction counts as a whole or not at all.
        QCOMPARE(names(dest), QStringList({ name }));
        QCOMPARE(names(m_root + QStringLiteral("/a")), QStringList({ "b" }));
        // The name alone wouldn't show that the file was written over, so its content is read as
        // well.
        QFile victim(outside + QStringLiteral("/vittima.txt"));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("intatto"));
    }

    // What is no archive, an archive cut short and a damaged one are said in Italian, with
    // the entry where the tool names one; nothing is left behind.
    void unreadableArchivesAreSaidInItalian_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        // clang-format off
        QTest::newRow("not an archive") << "text" << "nota.tar"
            << QStringLiteral("«nota.tar» non è un archivio di un formato conosciuto, oppure è danneggiato.");
        // The tar holds one file of 200,000 bytes after a header of 512, and the cut at 30,000
        // falls inside its data. The header is whole, so the message can name the entry.
        QTest::newRow("tar cut short") << "tar-cut" << "corto.tar"
            << QStringLiteral("L'archivio «corto.tar» è incompleto: finisce prima del previsto, alla voce «dati.bin».");
        // Random data hardly shrinks under gzip, so a cut at 100,000 bytes again falls within the
        // data of the entry, with its name already read.
        QTest::newRow("tar.gz cut short") << "tgz-cut" << "corto.tar.gz"
            << QStringLiteral("L'archivio «corto.tar.gz» è incompleto: finisce prima del previsto, alla voce «dati.bin».");
        // Twenty bytes are fewer than the 30 of the fixed part of a zip's local header, so there
        // is no entry name to give and the sentence ends without one.
        QTest::newRow("zip cut in its headers") << "zip-cut" << "corto.zip"
            << QStringLiteral("L'archivio «corto.zip» è incompleto: finisce prima del previsto.");
        // One byte of the data is flipped at position 5000, past the header. The entry is stored
        // without compression and its sizes still fit, so the checksum is what gives the damage
        // away.
        QTest::newRow("zip with a damaged entry") << "zip-crc" << "guasto.zip"
            << QStringLiteral("L'archivio «guasto.zip» è danneggiato: la voce «dati.bin» non si può leggere.");
        // clang-format on
    }
    void unreadableArchivesAreSaidInItalian()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, said);
        const QString dest = folder(QStringLiteral("dest"));
        const QString archive = dest + QLatin1Char('/') + name;
        QVERIFY(python(kUnreadable, { archive, kind }));
        JobControl control;
        QCOMPARE(failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); }), said);
        // The archive itself stays, damaged as it is, and nothing else is in the folder.
        QCOMPARE(names(dest), QStringList({ name }));
        // The extraction that browsing uses says the same.
        const QString cache = folder(QStringLiteral("cache"));
        // extract() fills a folder chosen by the caller and doesn't pick a name for the result, so
        // it is checked on its own.
        QCOMPARE(failureOf([&] { ArchiveTool::extract(u(archive), u(cache), control); }), said);
    }

    // Words of the tool's that are not known are given after an Italian sentence.
    void unknownWordsOfTheToolFollowAnItalianSentence()
    {
        const QString wrapper = m_root + QStringLiteral("/bsdtar");
        // Ignores its arguments, so the archive's content has no say: the text on stderr and the
        // status 1 are all that the caller gets to see.
        TestEnvironment::writeFile(wrapper, "#!/bin/sh\necho 'bsdtar: Something never heard of' >&2\nexit 1\n");
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString in = folder(QStringLiteral("in"));
        TestEnvironment::writeFile(in + QStringLiteral("/a.txt"), "a");
        JobControl control;
        // Made before the wrapper is set, because the archive has to come from the real bsdtar.
        const QUrl archive = ArchiveTool::compress(urls(in, { "a.txt" }), ArchiveFormat::tarGz, control);
        ArchiveTool::setBsdtarPath(wrapper);
        const QString message = failureOf([&] { ArchiveTool::extractHere(archive, u(folder(QStringLiteral("out"))), control); });
        // Taken off before the comparison: a QCOMPARE that fails leaves the slot at once, and the
        // wrapper would stay in place for the tests after this one.
        ArchiveTool::setBsdtarPath(QString());
        QCOMPARE(message,
            QStringLiteral(
                "L'estrazione di «a.txt.tar.gz» non è riuscita. Messaggio di bsdtar: bsdtar: Something never heard of"));
    }

    // Every entry the tool could not extract is named with what it met, one a line, more
    // of them than a message once showed and more words than it once kept of the tool's:
    // entries that climb out, names too long for the volume, and what the tool says in
    // words not known here, after an Italian sentence.
    void everyEntryTheToolNamesIsSaid()
    {
        // Common Linux file systems allow 255 bytes in a name, so 300 letters are refused with
        // ENAMETOOLONG.
        const QString longName = QString(300, QLatin1Char('n'));
        // One good file, then thirteen entries that can't be extracted: six that climb out, six
        // with names too long and a hard link to a file the archive doesn't hold.
        const char* script = R"PY(
import io, sys, tarfile
def add(t, name, typ=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name); info.type = typ; info.linkname = link
    if typ == tarfile.REGTYPE:
        info.size = 1; t.addfile(info, io.BytesIO(b"x"))
    else:
        t.addfile(info)
with tarfile.open(sys.argv[1], "w") as t:
    add(t, "buono.txt")
    for i in range(6): add(t, "../../fuori/scappato-%d.txt" % i)
    for i in range(6): add(t, "n" * 300 + "-%d.txt" % i)
    add(t, "legame", tarfile.LNKTYPE, "nessuno")
)PY";
        const QString outside = folder(QStringLiteral("fuori"));
        const QString dest = folder(QStringLiteral("a/b"));
        const QString archive = dest + QStringLiteral("/molti.tar");
        QVERIFY(python(script, { archive }));
        JobControl control;
        const QString message = failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); });
        QStringList expected;
        // These lines lack the closing words about nothing being extracted. With several entries
        // at fault, that sentence comes once, at the end.
        for (int i = 0; i < 6; ++i)
            expected << QStringLiteral("La voce «../../fuori/scappato-%1.txt» porterebbe fuori dalla cartella di destinazione: "
                                       "il suo percorso contiene «..».")
                            .arg(i);
        for (int i = 0; i < 6; ++i)
            expected << QStringLiteral("Impossibile estrarre «%1-%2.txt» da «molti.tar»: %3")
                            .arg(longName)
                            .arg(i)
                            .arg(FileOps::errorText(ENAMETOOLONG));
        const QStringList lines = message.split(QLatin1Char('\n'));
        // Twelve lines are known word for word. The two added are the one with the tool's own
        // words and the closing sentence, 14 in all.
        QCOMPARE(lines.size(), expected.size() + 2);
        // Compares the order as well: the lines follow the entries as they stand in the archive.
        QCOMPARE(lines.mid(0, expected.size()), expected);
        // The tool's own words for the link whose target is missing.
        QVERIFY2(lines.at(expected.size())
                     .startsWith(QStringLiteral("L'estrazione di «molti.tar» non è riuscita. Messaggio di bsdtar: legame ")),
            qPrintable(message));
        QCOMPARE(lines.last(), QStringLiteral("Per sicurezza non è stato estratto nulla."));
        // The folder outside exists and is still empty, so none of the six files that climb out
        // got there.
        QVERIFY(names(outside).isEmpty());
        QCOMPARE(names(dest), QStringList({ "molti.tar" }));
    }

    // Owners and set-id bits from an archive are never restored, even as root.
    void ownersAndSetIdBitsAreNotRestored()
    {
        const QString archive = m_root + QStringLiteral("/proprietario.tar");
        // The entry carries owner and group 12345 and mode 04755, that is 0755 with the
        // set-user-ID bit on top.
        QVERIFY(python(kHostile, { archive, m_root, QStringLiteral("owner") }));
        JobControl control;
        // The archive holds a single file, so the result is that file and can be looked at
        // directly.
        const QUrl result = ArchiveTool::extractHere(u(archive), std::nullopt, control);
        struct stat st {
        };
        QCOMPARE(::lstat(QFile::encodeName(result.toLocalFile()).constData(), &st), 0);
        // Root is able to give files away, so without the rule the owner would be 12345 there. For
        // another user this check passes either way.
        QCOMPARE(st.st_uid, ::getuid());
        // The mask 07000 covers the set-user-ID, set-group-ID and sticky bits; the ordinary
        // permissions are left out of the comparison.
        QCOMPARE(st.st_mode & 07000, 0u);
    }

    void aBombStopsAtTheBound()
    {
        // The limit is shared by the whole process, so the old one is kept and put back after the
        // extraction.
        const ArchiveTool::ExpansionLimit saved = ArchiveTool::expansionLimit();
        ArchiveTool::setExpansionLimit({ 4 * 1024 * 1024, 10 });
        const QString archive = m_root + QStringLiteral("/Bomba.tar.gz");
        // Asks for 96 MiB of zeros, far past the lowered limit, from an archive that is itself
        // small.
        QVERIFY(python(kBomb, { archive, QString::number(96 * 1024 * 1024) }));
        JobControl control;
        const QString message = failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); });
        ArchiveTool::setExpansionLimit(saved);
        QVERIFY2(message.startsWith(QStringLiteral("L'archivio «Bomba.tar.gz» si espande oltre")), qPrintable(message));
        // What was unpacked before the stop is gone too.
        QCOMPARE(names(m_root), QStringList({ "Bomba.tar.gz" }));
    }

    void cancelledExtractionLeavesNothing()
    {
        // An archive that takes bzip2 a while to unpack, and the tool held still halfway
        // (SIGSTOP) so the cancel always meets it running.
        const QString src = TestEnvironment::makeTempDir(QStringLiteral("sorgente"));
        QFile random(QStringLiteral("/dev/urandom"));
        QVERIFY(random.open(QIODevice::ReadOnly));
        TestEnvironment::writeFile(src + QStringLiteral("/casuale.bin"), random.read(16 * 1024 * 1024));
        JobControl control;
        const QUrl made = ArchiveTool::compress(urls(src, { "casuale.bin" }), ArchiveFormat::tarBz2, control);
        const QString archive = m_root + QStringLiteral("/Lento.tar.bz2");
        // The archive goes to m_root under a new name, where extractHere, given no folder, will
        // put its temporary beside it.
        QVERIFY(QFile::rename(made.toLocalFile(), archive));
        QFuture<QString> run
            = QtConcurrent::run([&] { return failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); }); });
        QList<pid_t> tools;
        // Waits for the bsdtar child to appear and keeps its pid for the signal. A run that ends
        // too soon stops the wait and is caught below.
        QTRY_VERIFY_WITH_TIMEOUT(!(tools = childProcesses(QByteArrayLiteral("bsdtar"))).isEmpty() || run.isFinished(), 20000);
        for (const pid_t tool : std::as_const(tools))
            ::kill(tool, SIGSTOP);
        // A stopped tool can't finish, so a run that is over here had ended before the signal
        // came.
        QVERIFY(!run.isFinished());
        QVERIFY(!leftovers(m_root).isEmpty());
        // A stopped process doesn't act on SIGTERM until it is continued, while SIGKILL ends it as
        // it is. The cancel therefore has to get past a tool that doesn't respond.
        control.setCancelled(true);
        run.waitForFinished();
        QCOMPARE(run.result(), QStringLiteral("annullata"));
        // The extraction folder seen a moment ago is gone, and no partial result has taken its
        // place.
        QCOMPARE(names(m_root), QStringList({ "Lento.tar.bz2" }));
    }

    // A full disk: the tool's failure, and nothing half-written under any name.
    void aFullDiskFailsCleanly()
    {
        if (!TestEnvironment::isRoot())
            QSKIP("mounting a small volume needs root");
        const QString small = folder(QStringLiteral("piccolo"));
        // The volume holds 3 MiB, so the disk fills up for real and the rest of the system isn't
        // touched.
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=3m") != 0)
            QSKIP("tmpfs can't be mounted here");
        // Unmounts in its destructor, so the volume goes whichever way the slot ends, also through
        // a failed check. MNT_DETACH works even while something still has the volume in use.
        struct Unmount {
            QString path;
            ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        } unmount { small };

        QFile random(QStringLiteral("/dev/urandom"));
        QVERIFY(random.open(QIODevice::ReadOnly));
        const QString src = folder(QStringLiteral("src"));
        // 5 MiB of random bytes don't fit into the 3 MiB volume. The source and its archive lie
        // outside it, so compressing works and the extraction is what fails.
        TestEnvironment::writeFile(src + QStringLiteral("/casuale.bin"), random.read(5 * 1024 * 1024));
        JobControl control;
        const QUrl archive = ArchiveTool::compress(urls(src, { "casuale.bin" }), ArchiveFormat::tarGz, control);
        QString message = failureOf([&] { ArchiveTool::extractHere(archive, u(small), control); });
        QCOMPARE(
            message, QStringLiteral("Impossibile estrarre «casuale.bin» da «casuale.bin.tar.gz»: Spazio su disco esaurito."));
        // The part that did fit was removed again.
        QVERIFY(names(small).isEmpty());

        // Now the other direction: the 2 MiB source fits on the volume, but an archive of random
        // data is about as large, and the two together need more than 3 MiB.
        TestEnvironment::writeFile(small + QStringLiteral("/casuale.bin"), random.read(2 * 1024 * 1024));
        message = failureOf([&] { ArchiveTool::compress(urls(small, { "casuale.bin" }), ArchiveFormat::zip, control); });
        QCOMPARE(message, QStringLiteral("Impossibile creare l'archivio «casuale.bin.zip»: Spazio su disco esaurito."));
        // The failed archive leaves neither its final name nor a temporary behind.
        QCOMPARE(names(small), QStringList({ "casuale.bin" }));
    }

    // Device nodes, FIFOs and sockets are never created, as root neither: they are left
    // out and named in the job's notice, and the rest of the archive is extracted, with
    // "Estrai qui" and with the extraction that archive browsing uses alike.
    void specialEntriesAreLeftOut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("here"); // extractHere, else extract() into a folder as browsing does
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("named");
        // Ordinary files with awkward names. Read as a wildcard, "a*b" would also match the name
        // with a tab and the FIFO whose name holds a line break, so leaving that FIFO out must not
        // take its lookalikes along.
        const QStringList tarKept { "a\tb", "a*b", "buono.txt" };
        // "legame" is a hard link to the FIFO "tubo". Its own type is not that of a FIFO, yet
        // extracting it would make a second name for one, so it is left out and named as well.
        const QStringList tarNamed { "dati/sda_node", "dati/tty_node", "dati/tubo", "dati/legame", "dati/a\nb" };
        QTest::newRow("tar, extract here") << "tar" << true << tarKept << tarNamed;
        QTest::newRow("tar, browsing") << "tar" << false << tarKept << tarNamed;
        QTest::newRow("zip, extract here") << "zip" << true << QStringList { "buono.txt" }
                                           << QStringList { "dati/presa", "dati/sda_node" };
        QStringList fifos;
        // The names have two digits, "tubo-00" to "tubo-11", as the script's %02d writes them.
        for (int i = 0; i < 12; ++i)
            fifos << QStringLiteral("dati/tubo-%1").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("tar, more than a few") << "tar-many" << true << QStringList { "buono.txt" } << fifos;
    }
    void specialEntriesAreLeftOut()
    {
        QFETCH(QString, kind);
        QFETCH(bool, here);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, named);
        // Takes the part before the dash, so the kind "tar-many" gives a file ending in ".tar".
        const QString archive = m_root + QStringLiteral("/speciali.") + kind.section(QLatin1Char('-'), 0, 0);
        QVERIFY(python(kSpecial, { archive, kind }));
        JobControl control;
        QString top;
        if (here) {
            top = ArchiveTool::extractHere(u(archive), std::nullopt, control).toLocalFile();
        } else {
            const QString into = folder(QStringLiteral("cache"));
            ArchiveTool::extract(u(archive), u(into), control);
            // extract() puts the entries straight into the folder it is given, so "dati" appears
            // there under its own name.
            QCOMPARE(names(into), QStringList({ "dati" }));
            top = into + QStringLiteral("/dati");
        }
        // "dati" is the one entry at the top, so extractHere returns that folder without another
        // around it.
        if (here)
            QCOMPARE(top, m_root + QStringLiteral("/dati"));
        QCOMPARE(names(top), kept);
        // Looks through the whole of m_root and not just the result, so a special file left in a
        // temporary would be found too.
        QVERIFY2(specialFilesUnder(QFile::encodeName(m_root)).isEmpty(),
            qPrintable(specialFilesUnder(QFile::encodeName(m_root)).join(QLatin1Char(' '))));
        QFile good(top + QStringLiteral("/buono.txt"));
        QVERIFY(good.open(QIODevice::ReadOnly));
        // Reads the good file back, as leaving entries out must not harm those that stay.
        QCOMPARE(good.readAll(), QByteArray("buono"));
        const QString notice = control.notices().join(QLatin1Char('\n'));
        QVERIFY2(notice.startsWith(QStringLiteral("Non estratti da «speciali.%1», perché dispositivi, FIFO o socket: ")
                                       .arg(kind.section(QLatin1Char('-'), 0, 0))),
            qPrintable(notice));
        // Each entry is looked for inside its quotation marks, so "dati/tubo" isn't found by way
        // of a longer name. The row with twelve FIFOs shows that the list isn't shortened.
        for (const QString& path : named)
            QVERIFY2(notice.contains(QStringLiteral("«%1»").arg(path)), qPrintable(path));
        QVERIFY(leftovers(m_root).isEmpty());
    }

    // An ordinary archive is decompressed once: one bsdtar, the extraction, reads it (a
    // wrapper in its place notes each run), in every format, for "Estrai qui" and for the
    // extraction that browsing uses alike.
    void anOrdinaryArchiveIsReadOnce_data()
    {
        QTest::addColumn<ArchiveFormat>("format");
        QTest::addColumn<bool>("here");
        for (ArchiveFormat f : ArchiveFormats::allCases()) {
            // Each format gets two rows, because extractHere and extract are separate ways in and
            // either could start a run of its own.
            QTest::newRow(qPrintable(ArchiveFormats::rawValue(f) + QStringLiteral(", extract here"))) << f << true;
            QTest::newRow(qPrintable(ArchiveFormats::rawValue(f) + QStringLiteral(", browsing"))) << f << false;
        }
    }
    void anOrdinaryArchiveIsReadOnce()
    {
        QFETCH(ArchiveFormat, format);
        QFETCH(bool, here);
        const QString src = folder(QStringLiteral("src"));
        TestEnvironment::writeFile(src + QStringLiteral("/cartella/uno.txt"), "uno");
        TestEnvironment::writeFile(src + QStringLiteral("/cartella/sotto/due.txt"), "due");
        JobControl control;
        // Made before the wrapper takes over, so that the log holds nothing but the runs of the
        // extraction.
        const QUrl archive = ArchiveTool::compress(urls(src, { "cartella" }), format, control);
        const QString wrapper = m_root + QStringLiteral("/bsdtar");
        // Adds its first argument to a log next to itself and then becomes the real bsdtar with
        // the same arguments, so the caller gets the tool's own output and status.
        TestEnvironment::writeFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\nexec /usr/bin/bsdtar \"$@\"\n");
        QVERIFY(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ArchiveTool::setBsdtarPath(wrapper);
        const QString out = folder(QStringLiteral("out"));
        const QString message = failureOf([&] {
            if (here)
                ArchiveTool::extractHere(archive, u(out), control);
            else
                ArchiveTool::extract(archive, u(out), control);
        });
        // Put back before the checks, which leave the slot as soon as one fails.
        ArchiveTool::setBsdtarPath(QString());
        QCOMPARE(message, QString());
        QCOMPARE(names(out + QStringLiteral("/cartella")), QStringList({ "sotto", "uno.txt" }));
        QFile runs(wrapper + QStringLiteral(".log"));
        QVERIFY(runs.open(QIODevice::ReadOnly));
        // One line means one run, and -x that it was the extraction. A listing beforehand would
        // have added a line of its own.
        QCOMPARE(runs.readAll(), QByteArray("-x\n"));
        // Nothing was left out of this archive, so there is nothing to report.
        QVERIFY(control.notices().isEmpty());
    }

    // Entries whose names are the tool's own words extract as any other: an extraction that
    // lists its entries as it goes hears in them no password, no absolute path, no error;
    // nor does the listing and the second run of an archive that holds a FIFO.
    void namesThatSoundLikeTheTool_data()
    {
        QTest::addColumn<QString>("kind");
        // The first two rows use raw values of ArchiveFormat, which the test turns back into a
        // format. The third isn't one and takes the path through Python.
        QTest::newRow("zip") << "zip";
        QTest::newRow("tar.gz") << "tarGz";
        QTest::newRow("tar with a FIFO") << "fifo";
    }
    void namesThatSoundLikeTheTool()
    {
        QFETCH(QString, kind);
        // Every phrase the extraction listens for, alone and after a path's ": ".
        const QStringList tricky { "Enter passphrase", "Passphrase required", "Removing leading '", "ore 12:30.txt",
            "header is encrypted", "notes: Enter passphrase.txt", "log: Removing leading '.txt", "a: Incorrect passphrase",
            "a: Passphrase required", "a: Encryption is not supported", "a: Encrypted file is unsupported",
            "a: The archive header is encrypted, but currently not supported", "bsdtar: Removing leading 'x' from member names",
            "a: Enter passphrase:Enter passphrase:" };
        const QString src = folder(QStringLiteral("src"));
        for (const QString& name : tricky)
            TestEnvironment::writeFile(src + QStringLiteral("/parole/") + name, "x");
        JobControl control;
        QUrl archive;
        if (kind == QLatin1String("fifo")) {
            const QString path = m_root + QStringLiteral("/parole.tar");
            // Adds the folder with all the tricky names and then a FIFO, which compress() isn't
            // asked to pack here. The FIFO is what makes the extraction leave an entry out.
            QVERIFY(python(R"PY(
import sys, tarfile
with tarfile.open(sys.argv[1], "w") as t:
    t.add(sys.argv[2], arcname="parole")
    info = tarfile.TarInfo("parole/tubo"); info.type = tarfile.FIFOTYPE; t.addfile(info)
)PY",
                { path, src + QStringLiteral("/parole") }));
            archive = u(path);
        } else {
            // The optional is used without a check, so a new row has to be either "fifo" or a
            // valid raw value.
            archive = ArchiveTool::compress(urls(src, { "parole" }), *ArchiveFormats::fromRawValue(kind), control);
        }
        const QString out = folder(QStringLiteral("out"));
        QCOMPARE(failureOf([&] { ArchiveTool::extractHere(archive, u(out), control); }), QString());
        // Sorted because names() gives a sorted list, while the phrases above stand in no
        // particular order.
        QStringList expected = tricky;
        expected.sort();
        QCOMPARE(names(out + QStringLiteral("/parole")), expected);
        // The FIFO brings one notice. In the other rows a notice would mean that a file name had
        // been taken for something the tool said.
        QCOMPARE(control.notices().size(), kind == QLatin1String("fifo") ? 1 : 0);
    }

    // Whether a zip holds encrypted entries is read from its own headers, whatever its
    // names say and wherever the zip starts in the file.
    void encryptedEntriesAreReadFromTheZipsHeaders_data()
    {
        QTest::addColumn<QString>("plainName");
        QTest::addColumn<bool>("encryptOne");
        QTest::addColumn<QString>("before"); // bytes put before the zip (a self-extracting program)
        QTest::newRow("plain") << "uno.txt" << false << QString();
        // The name holds the words of a password prompt but the entry isn't encrypted, so a search
        // of the listing for those words would answer wrongly.
        QTest::newRow("names that read like a password prompt") << "notes: Enter passphrase.txt" << false << QString();
        QTest::newRow("one encrypted entry among plain ones") << "uno.txt" << true << QString();
        // With these 17 bytes in front, the offsets stored in the zip are 17 too small. A reader
        // that takes them as positions in the file would miss the headers.
        QTest::newRow("encrypted, after other data") << "uno.txt" << true << QStringLiteral("#!/bin/sh\nexit 0\n");
        QTest::newRow("plain, after other data") << "uno.txt" << false << QStringLiteral("#!/bin/sh\nexit 0\n");
    }
    void encryptedEntriesAreReadFromTheZipsHeaders()
    {
        QFETCH(QString, plainName);
        QFETCH(bool, encryptOne);
        QFETCH(QString, before);
        const QString in = folder(QStringLiteral("in"));
        TestEnvironment::writeFile(in + QLatin1Char('/') + plainName, "chiaro");
        TestEnvironment::writeFile(in + QStringLiteral("/segreto.txt"), "segreto");
        const QString zip = m_root + QStringLiteral("/a.zip");
        // The "./" keeps a name from being read as an option.
        QCOMPARE(tool(QStringLiteral("zip"), { QStringLiteral("-q"), zip, QStringLiteral("./") + plainName }, in), 0);
        if (encryptOne) {
            // A second run of zip adds one encrypted entry to the same archive, so plain and
            // encrypted entries stand side by side and looking at the first alone isn't enough.
            QCOMPARE(
                tool(QStringLiteral("zip"),
                    { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("parola"), zip, QStringLiteral("segreto.txt") },
                    in),
                0);
        }
        QString archive = zip;
        if (!before.isEmpty()) {
            archive = m_root + QStringLiteral("/auto.zip");
            QFile source(zip);
            QVERIFY(source.open(QIODevice::ReadOnly));
            // Writes the leading bytes and the untouched zip into a new file, without correcting
            // the offsets inside.
            TestEnvironment::writeFile(archive, before.toUtf8() + source.readAll());
            // Still a zip to the tool: it finds the directory from the end.
            QVERIFY(entries(archive).contains(plainName));
        }
        // Asks the check directly first, so that a wrong answer shows here and not just through
        // the message of the extraction below.
        QCOMPARE(ArchiveTool::zipHasEncryptedEntries(archive), encryptOne);
        JobControl control;
        const QString message
            = failureOf([&] { ArchiveTool::extractHere(u(archive), u(folder(QStringLiteral("out"))), control); });
        // One encrypted entry is enough to refuse the archive as a whole.
        if (encryptOne)
            QVERIFY2(message.contains(QStringLiteral("è protetto da una password")), qPrintable(message));
        else
            QCOMPARE(message, QString());
    }

    // An entry with a time the tool can't print (billions of years away) crashes its listing, not
    // its extraction: the archive is extracted all the same.
    void anEntryThatCrashesTheListingIsStillExtracted()
    {
        const QString archive = m_root + QStringLiteral("/futuro.tar");
        // The time goes in as a PAX header, which is text: the octal field of a plain tar header
        // ends in the year 2242, while this value is about 3.2 billion years.
        QVERIFY(python(R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as t:
    info = tarfile.TarInfo("futuro.txt"); data = b"lontano"; info.size = len(data)
    info.pax_headers = {"mtime": "100000000000000000"}
    t.addfile(info, io.BytesIO(data))
)PY",
            { archive }));
        const QString out = folder(QStringLiteral("out"));
        JobControl control;
        QUrl placed;
        QCOMPARE(failureOf([&] { placed = ArchiveTool::extractHere(u(archive), u(out), control); }), QString());
        // The result is the file itself, as it is the archive's one entry.
        QFile file(placed.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("lontano"));
        QVERIFY(leftovers(out).isEmpty());
    }

    // A tool that dies of a signal is said to have crashed, not to have ended with an error
    // numbered after the signal.
    void aToolThatCrashesIsSaidToHaveCrashed()
    {
        const QString in = folder(QStringLiteral("in"));
        TestEnvironment::writeFile(in + QStringLiteral("/uno.txt"), "uno");
        const QString archive = m_root + QStringLiteral("/a.tar");
        // The archive is a good one made by the real tool, so a failure can't come from its
        // content.
        QCOMPARE(tool(QStringLiteral("bsdtar"), { QStringLiteral("-cf"), archive, QStringLiteral("uno.txt") }, in), 0);
        const QString wrapper = m_root + QStringLiteral("/bsdtar");
        // $$ is the shell's own pid, so the process that was started ends through the signal and
        // has no exit status to report.
        TestEnvironment::writeFile(wrapper, "#!/bin/sh\nkill -SEGV $$\n");
        QVERIFY(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ArchiveTool::setBsdtarPath(wrapper);
        JobControl control;
        const QString message
            = failureOf([&] { ArchiveTool::extractHere(u(archive), u(folder(QStringLiteral("out"))), control); });
        ArchiveTool::setBsdtarPath(QString());
        QCOMPARE(message, QStringLiteral("bsdtar si è interrotto in modo anomalo."));
    }

    // A single top entry whose name is not UTF-8 (an old Windows zip): a second "Estrai
    // qui" numbers it on its own bytes instead of failing on a name taken.
    void aTopNameThatIsNotTextIsNumbered_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::newRow("zip") << "Vecchio.zip";
        QTest::newRow("tar") << "Vecchio.tar";
    }
    void aTopNameThatIsNotTextIsNumbered()
    {
        QFETCH(QString, archiveName);
        const QString in = folder(QStringLiteral("in"));
        // 0xE9 is "é" in Latin-1. In UTF-8 it opens a sequence of three bytes, and the dot can't
        // continue one, so the name isn't valid text.
        const QByteArray name("caf\xe9.txt");
        const QByteArray inBytes = QFile::encodeName(in);
        // Opened with the system call because the name has to reach the file system byte for byte,
        // which a QString couldn't guarantee.
        const int fd = ::open((inBytes + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "latino", 6), ssize_t(6));
        ::close(fd);
        const QString archive = m_root + QLatin1Char('/') + archiveName;
        // The name goes to the tool as the bytes it is (a shell glob, not text).
        const QString command = archiveName.endsWith(QLatin1String(".zip")) ? QStringLiteral("zip -q \"$0\" caf*")
                                                                            : QStringLiteral("bsdtar -cf \"$0\" caf*");
        // The archive's path follows the script and so becomes $0, as the command expects.
        QCOMPARE(tool(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command, archive }, in), 0);
        const QByteArray rootBytes = QFile::encodeName(m_root);
        JobControl control;
        // The result names the item in its own bytes, so the pane can select it.
        QCOMPARE(ArchiveTool::extractHere(u(archive), std::nullopt, control), FileOps::localUrl(rootBytes + '/' + name));
        QVERIFY(existsBytes(rootBytes + '/' + name));
        QUrl second;
        QCOMPARE(failureOf([&] { second = ArchiveTool::extractHere(u(archive), std::nullopt, control); }), QString());
        // The number goes in before the extension, and the byte 0xE9 in front of it stays as it
        // was.
        QCOMPARE(second, FileOps::localUrl(rootBytes + "/caf\xe9 2.txt"));
        QVERIFY(existsBytes(rootBytes + "/caf\xe9 2.txt"));
        // A third run shows that the count goes on and doesn't stop at the first free number it
        // once found.
        QCOMPARE(failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); }), QString());
        QVERIFY(existsBytes(rootBytes + "/caf\xe9 3.txt"));
        QVERIFY(leftovers(m_root).isEmpty());
    }

    // The tools take their names as text: a name that is not UTF-8 would reach them with "?"
    // in its place (another file, or a wildcard to zip). Compressing it says why it can't,
    // and nothing is left behind.
    void aNameThatIsNotTextIsNotHandedToTheTool_data()
    {
        QTest::addColumn<ArchiveFormat>("format");
        QTest::addColumn<QString>("tool");
        // zip and tar.gz go through different programs, so the message has to name the right one.
        QTest::newRow("zip") << ArchiveFormat::zip << "zip";
        QTest::newRow("tar.gz") << ArchiveFormat::tarGz << "bsdtar";
    }
    void aNameThatIsNotTextIsNotHandedToTheTool()
    {
        QFETCH(ArchiveFormat, format);
        QFETCH(QString, tool);
        const QByteArray in = ByteNames::makeFolder();
        ByteNames::writeFile(in + '/' + ByteNames::latin1Name, "latino");
        // A neighbour with an ordinary name, there to be caught should a "?" in the command act as
        // a wildcard.
        ByteNames::writeFile(in + "/cafe.txt", "altro");
        JobControl control;
        // The name appears as it would have been handed over, with "./" in front, and in the
        // readable form that ByteNames keeps for it.
        QCOMPARE(
            failureOf([&] { ArchiveTool::compress({ FileOps::localUrl(in + '/' + ByteNames::latin1Name) }, format, control); }),
            QStringLiteral("Impossibile avviare «%1»: il nome «./%2» non è testo UTF-8 e non si può passare al programma.")
                .arg(tool, ByteNames::latin1Shown));
        // Compared as bytes, so both files are seen to be there under their exact names and no
        // archive has joined them.
        QCOMPARE(ByteNames::entries(in), (QList<QByteArray> { "cafe.txt", ByteNames::latin1Name }));
    }

    // A password-protected zip says so, at once, instead of repeating the tool's prompt.
    void aPasswordZipSaysSo()
    {
        const QString in = folder(QStringLiteral("in"));
        TestEnvironment::writeFile(in + QStringLiteral("/segreto.txt"), "segreto");
        const QString archive = m_root + QStringLiteral("/Protetto.zip");
        QCOMPARE(
            tool(QStringLiteral("zip"),
                { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("parola"), archive, QStringLiteral("segreto.txt") },
                in),
            0);
        const QString expected = QStringLiteral(
            "L'archivio «Protetto.zip» è protetto da una password: Brivel non può aprire archivi protetti da password.");
        JobControl control;
        QElapsedTimer timer;
        // One timer covers both extractions. A tool waiting at its prompt for a password would
        // never answer, so the time is part of the check.
        timer.start();
        QCOMPARE(failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); }), expected);
        const QString cache = folder(QStringLiteral("cache"));
        // Extracting into a given folder has to recognise the password as well, with the same
        // sentence.
        QCOMPARE(failureOf([&] { ArchiveTool::extract(u(archive), u(cache), control); }), expected);
        QVERIFY(timer.elapsed() < 30000);
        QVERIFY(leftovers(m_root).isEmpty());
    }

    // A small archive whose file declares far more than it stores (a sparse file): its
    // declared size counts against the bound, not only what is written.
    void aSparseBombStopsAtTheBound()
    {
        const ArchiveTool::ExpansionLimit saved = ArchiveTool::expansionLimit();
        ArchiveTool::setExpansionLimit({ 4 * 1024 * 1024, 10 });
        const QString in = folder(QStringLiteral("in"));
        QFile sparse(in + QStringLiteral("/vuoto.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Sets a size of 1 GiB without writing, so the file is one large hole and takes up next to
        // no space.
        QVERIFY(sparse.resize(qint64(1) << 30));
        sparse.close();
        const QString archive = m_root + QStringLiteral("/Rado.tar");
        // With -S tar stores where the holes are instead of their zeros, which keeps the archive
        // small.
        QCOMPARE(tool(QStringLiteral("tar"), { QStringLiteral("-cSf"), archive, QStringLiteral("vuoto.bin") }, in), 0);
        // Makes sure that tar did leave the zeros out. An archive of 1 GiB would not test the
        // declared size.
        QVERIFY(QFileInfo(archive).size() < 1024 * 1024);
        QVERIFY(QFile::remove(in + QStringLiteral("/vuoto.bin")));
        JobControl control;
        // The extraction could write the hole without using the disk, so a count of bytes written
        // wouldn't notice it.
        const QString message = failureOf([&] { ArchiveTool::extractHere(u(archive), std::nullopt, control); });
        ArchiveTool::setExpansionLimit(saved);
        QVERIFY2(message.startsWith(QStringLiteral("L'archivio «Rado.tar» si espande oltre")), qPrintable(message));
        QCOMPARE(names(m_root), QStringList({ "Rado.tar", "in" }));
    }

    // What the tool writes after the last look at its counter still counts against the
    // bound: a burst just before its end fails the extraction, while what the rest of this
    // program writes meanwhile fails nothing. A wrapper in bsdtar's place runs the real one,
    // then its tail in the extraction folder.
    void theLastWritesOfTheToolCountAgainstTheBound_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("writesMeanwhile"); // this process writes past the bound while the tool runs
        QTest::addColumn<bool>("fails");
        // 8,388,608 bytes are 8 MiB, written after the real bsdtar has ended and right before the
        // wrapper does, so there may be no further look at the counter while it runs.
        QTest::newRow("a burst at the end") << QByteArray("head -c 8388608 /dev/zero > \"$dir/coda.bin\"\n") << false << true;
        // Waits (30 s at most) for the test to have written.
        QTest::newRow("this program writes meanwhile")
            << QByteArray("touch \"$dir/../pronto\"\n"
                          "n=0; while [ ! -e \"$dir/../via\" ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\n")
            << true << false;
    }
    void theLastWritesOfTheToolCountAgainstTheBound()
    {
        QFETCH(QByteArray, tail);
        QFETCH(bool, writesMeanwhile);
        QFETCH(bool, fails);
        const QString src = folder(QStringLiteral("src"));
        TestEnvironment::writeFile(src + QStringLiteral("/piccolo/uno.txt"), "uno");
        JobControl control;
        const QUrl archive = ArchiveTool::compress(urls(src, { "piccolo" }), ArchiveFormat::zip, control);
        const QString wrapper = m_root + QStringLiteral("/bsdtar");
        // A failure of the real tool ends the wrapper with the same status. The loop then
        // remembers the argument that follows -C, the folder being extracted into, and the tail
        // uses it as $dir.
        TestEnvironment::writeFile(wrapper,
            "#!/bin/sh\n/usr/bin/bsdtar \"$@\" || exit\n"
            "for a; do [ \"$prev\" = -C ] && dir=$a; prev=$a; done\n"
                + tail);
        QVERIFY(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString out = folder(QStringLiteral("out"));
        const ArchiveTool::ExpansionLimit saved = ArchiveTool::expansionLimit();
        ArchiveTool::setExpansionLimit({ 4 * 1024 * 1024, 10 });
        ArchiveTool::setBsdtarPath(wrapper);
        // The second row needs both sides at once: the wrapper waits while this thread writes, so
        // the extraction has to run on another.
        QFuture<QString> run
            = QtConcurrent::run([&] { return failureOf([&] { ArchiveTool::extractHere(archive, u(out), control); }); });
        if (writesMeanwhile) {
            // The extraction folder lies directly in out, so the wrapper's "$dir/../pronto" turns
            // up here.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + QStringLiteral("/pronto")), 20000);
            // As many bytes as the burst of the other row, but written by this process, so a count
            // that didn't tell the two apart would fail the extraction.
            TestEnvironment::writeFile(m_root + QStringLiteral("/altro.bin"), QByteArray(8 * 1024 * 1024, 'x'));
            // Lets the wrapper go on, and only once the large file is written.
            TestEnvironment::writeFile(out + QStringLiteral("/via"), "");
        }
        run.waitForFinished();
        ArchiveTool::setBsdtarPath(QString());
        ArchiveTool::setExpansionLimit(saved);
        const QString message = run.result();
        if (fails) {
            QVERIFY2(message.startsWith(QStringLiteral("L'archivio «piccolo.zip» si espande oltre")), qPrintable(message));
            // The files the tool had already unpacked properly go along with the burst.
            QCOMPARE(names(out), QStringList());
        } else {
            QCOMPARE(message, QString());
            // Looks inside "piccolo" because the two signal files, "pronto" and "via", are still
            // in out.
            QCOMPARE(names(out + QStringLiteral("/piccolo")), QStringList({ "uno.txt" }));
        }
        QVERIFY(leftovers(out).isEmpty());
    }

    // What a run killed with the program left (an extraction folder, an archive being
    // written) is written down in the journal: a sweep removes those very items. Items of
    // those name forms that no record names stay, however old, and are only named; no run
    // clears a folder in front of its work. A run's own temporaries go with their record.
    void leftoversGoByTheJournal()
    {
        // These names have the same form as the program's own temporaries, so the name can't tell
        // them from the foreign folder below. The journal has to.
        const QString extracting = QStringLiteral(".brivel-extract-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        const QString writing = QStringLiteral(".brivel-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.tar.gz");
        const QString foreign = QStringLiteral(".brivel-extract-2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        TestEnvironment::writeFile(m_root + QLatin1Char('/') + extracting + QStringLiteral("/sotto/pezzo.bin"), "x");
        TestEnvironment::writeFile(m_root + QLatin1Char('/') + writing, "mezzo archivio");
        TestEnvironment::writeFile(m_root + QLatin1Char('/') + foreign + QStringLiteral("/mio.txt"), "mio");
        const time_t hoursAgo = ::time(nullptr) - 2 * 3600;
        // Set after the content is written, since writing would make the times new again. At two
        // hours old, a cleaning that went by age would take the foreign folder too.
        for (const QString& name : { extracting, writing, foreign })
            setTime(m_root + QLatin1Char('/') + name, hoursAgo);
        for (const QString& name : { extracting, writing }) {
            const QByteArray path = QFile::encodeName(m_root + QLatin1Char('/') + name);
            ClaimJournal::Record record;
            // The record holds the identity of the item next to its path, which ties it to this
            // very file or folder and not to whatever may bear the name later.
            QCOMPARE(record.open(ClaimJournal::Kind::temporary, { { path, {}, ClaimJournal::identityOf(path), {} } }, false), 0);
            record.leave(); // as a killed run leaves it
        }

        const QString in = folder(QStringLiteral("in"));
        TestEnvironment::writeFile(in + QStringLiteral("/nota.txt"), "nota");
        const QString archive = m_root + QStringLiteral("/Nota.tar");
        QCOMPARE(tool(QStringLiteral("bsdtar"), { QStringLiteral("-cf"), archive, QStringLiteral("nota.txt") }, in), 0);
        JobControl control;
        // An extraction and a compression both work in the folder that holds the leftovers, and
        // neither is to touch them.
        ArchiveTool::extractHere(u(archive), std::nullopt, control);
        ArchiveTool::compress(urls(m_root, { "nota.txt" }), ArchiveFormat::tarGz, control);
        QStringList expected { QStringLiteral("Nota.tar"), QStringLiteral("in"), QStringLiteral("nota.txt"),
            QStringLiteral("nota.txt.tar.gz"), extracting, writing, foreign };
        expected.sort();
        // All three old items are still here, next to the two results. The temporaries of the two
        // jobs themselves are gone.
        QCOMPARE(names(m_root), expected);

        const JournalSweep::Report report = JournalSweep::run();
        // The extraction folder and the half-written archive, the two that have a record. The
        // folder isn't empty, so the sweep removes what is inside as well.
        QCOMPARE(report.removed, 2);
        // The one no record names is only named.
        QCOMPARE(report.left.size(), 1);
        QCOMPARE(report.left.first().path, QFile::encodeName(m_root + QLatin1Char('/') + foreign));
        expected.removeAll(extracting);
        expected.removeAll(writing);
        QCOMPARE(names(m_root), expected);
        // No record is left, neither of the swept items nor of the two jobs that ended in the
        // ordinary way.
        QCOMPARE(QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

private:
    // Works out the name a second extraction should get: "nota.txt" gives "nota 2.txt" and
    // "Progetto" gives "Progetto 2". A dot in first place doesn't start an extension, so such a
    // name gets its number at the end.
    static QString FileNamingSecond(const QString& name)
    {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? name.left(dot) + QStringLiteral(" 2") + name.mid(dot) : name + QStringLiteral(" 2");
    }
};

BRIVEL_TEST_MAIN(CompressExtractTest)
#include "tst_compressextract.moc"
