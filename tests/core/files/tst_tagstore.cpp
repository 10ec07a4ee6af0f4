/*
 * Checks that file tags survive the way to and from an extended attribute, with Python's plistlib
 * as a second opinion on the bytes. Reading tests store what Python encoded and compare the tags
 * that come back; writing tests store tags and have Python decode the raw attribute. One Python
 * process is started at the first request, shared by the tests and stopped after the last of them.
 * The remaining tests cover removal, symbolic links, toggling a colour, a refused write seen from
 * a child process, and the palette of names, colours and dots.
 */
#include "TestEnvironment.h"
#include "core/files/FileItem.h"
#include "core/files/TagPalette.h"
#include "core/files/TagStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/xattr.h>

namespace
{
// Python's plistlib is the independent reader and writer of the attribute's format. One
// interpreter serves the whole test: a JSON request per line, one answer line each.
const char* const oracleScript = R"(
import sys, json, base64, plistlib
for line in sys.stdin:
    req = json.loads(line)
    try:
        if req["op"] == "encode":
            fmt = plistlib.FMT_BINARY if req.get("binary", True) else plistlib.FMT_XML
            out = base64.b64encode(plistlib.dumps(req["v"], fmt=fmt)).decode()
        else:
            v = plistlib.loads(base64.b64decode(req["b"]))
            out = json.dumps(v) if isinstance(v, list) and all(isinstance(s, str) for s in v) else "!"
    except Exception as e:
        out = "!"
    sys.stdout.write(out + "\n")
    sys.stdout.flush()
)";

// Null until ask() first needs it. The data functions use it too, so it must live until
// cleanupTestCase, which ends and deletes it.
QProcess* g_oracle = nullptr;

// Sends one request and blocks until one whole line is back. It returns an empty array if Python
// does not start or stays silent for 30 seconds.
QByteArray ask(const QJsonObject& request)
{
    if (!g_oracle) {
        g_oracle = new QProcess;
        g_oracle->start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromUtf8(oracleScript) });
        if (!g_oracle->waitForStarted())
            return {};
    }
    // Compact JSON holds no raw line feed, since those inside strings are escaped, so the one
    // added here marks the end of the request. The script reads line by line and depends on it.
    g_oracle->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // Data may arrive in pieces, so the loop goes on until a full line is there and not just some
    // bytes.
    while (!g_oracle->canReadLine()) {
        if (!g_oracle->waitForReadyRead(30000))
            return {};
    }
    return g_oracle->readLine().trimmed();
}

// The strings plistlib reads from plist bytes ("!" when it reads no array of strings).
QStringList oracleDecode(const QByteArray& bytes)
{
    // The answer "!" is not JSON, so it parses to an empty array and the result is an empty list.
    // An empty list thus stands for a refusal as well as for an array without strings.
    const QByteArray answer = ask({ { "op", "decode" }, { "b", QString::fromLatin1(bytes.toBase64()) } });
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(answer).array())
        out.append(v.toString());
    return out;
}

// The plist plistlib writes for a value (binary unless asked for XML).
QByteArray oracleEncode(const QJsonValue& value, bool binary = true)
{
    // If Python answers "!", the Base64 decoder skips that character and the result is empty.
    return QByteArray::fromBase64(ask({ { "op", "encode" }, { "v", value }, { "binary", binary } }));
}

QByteArray oracleEncode(const QStringList& strings)
{
    return oracleEncode(QJsonArray::fromStringList(strings));
}

QByteArray attribute(const QString& path)
{
    // Reads the attribute of the path itself without following a link. A missing attribute and one
    // longer than 4096 bytes both come back as an empty array, because the call returns -1 for
    // either.
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), TagStore::attributeName(), buffer.data(), buffer.size());
    return n < 0 ? QByteArray() : buffer.left(n);
}

void setAttribute(const QString& path, const QByteArray& bytes)
{
    // QCOMPARE leaves this helper alone when it fails: the test is marked as failed, but the
    // caller runs on. The final 0 lets the call create the attribute or replace it.
    QCOMPARE(::lsetxattr(QFile::encodeName(path).constData(), TagStore::attributeName(), bytes.constData(), bytes.size(), 0), 0);
}

QString newFile(const QString& dir, const QString& name)
{
    const QString path = dir + QLatin1Char('/') + name;
    TestEnvironment::writeFile(path, "x");
    return path;
}
} // namespace

class TestTagStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The temporary folder must take user extended attributes.
        const QString path = newFile(TestEnvironment::makeTempDir(), QStringLiteral("probe"));
        // A file system without such attributes would make the later tests fail for reasons of its
        // own. A failure here makes Qt Test skip them and show this message instead.
        QVERIFY2(::lsetxattr(QFile::encodeName(path).constData(), "user.probe", "1", 1, 0) == 0,
            "the test folder's file system does not take user extended attributes (set BRIVEL_TEST_TMPDIR)");
    }

    void readsWhatPlistlibWrites_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("colors");
        QTest::newRow("bare and coloured") << QStringList { "Lavoro", "Urgente\n6" } << QStringList { "Lavoro", "Urgente" }
                                           << QList<int> { 0, 6 };
        // With no number after the line feed, or no line feed at all, the colour comes from the
        // palette name: "Rosso" gives 6 and "Verde" gives 2. A name outside the palette, like
        // "Lavoro" above, gives 0.
        QTest::newRow("empty colour part uses the name")
            << QStringList { "Rosso\n", "Verde" } << QStringList { "Rosso", "Verde" } << QList<int> { 6, 2 };
        // Text that is no number is treated like an empty colour part: "Blu" falls back to its
        // palette colour 4, and "Idee", which the palette lacks, to 0.
        QTest::newRow("letters after the line feed")
            << QStringList { "Blu\nabc", "Idee\nx1" } << QStringList { "Blu", "Idee" } << QList<int> { 4, 0 };
        QTest::newRow("colour out of range kept")
            << QStringList { "Strano\n12" } << QStringList { "Strano" } << QList<int> { 12 };
        // The split leaves "a" as the name and "3\n4" as the colour part. That is not a number, so
        // neither 3 nor 4 is used, and "a" is no palette name, so the colour is 0.
        QTest::newRow("only the first line feed splits") << QStringList { "a\n3\n4" } << QStringList { "a" } << QList<int> { 0 };
        QTest::newRow("accents and emoji") << QStringList { "Città\n7", QString::fromUtf8("Idee 💡") }
                                           << QStringList { "Città", QString::fromUtf8("Idee 💡") } << QList<int> { 7, 0 };
    }
    void readsWhatPlistlibWrites()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, colors);
        const QString path = newFile(TestEnvironment::makeTempDir(), QStringLiteral("file.txt"));
        setAttribute(path, oracleEncode(stored));
        const QList<FileTag> tags = TagStore::read(QUrl::fromLocalFile(path));
        // Sizes are compared first, because the loop indexes names and colors by the length of
        // tags.
        QCOMPARE(tags.size(), names.size());
        for (qsizetype i = 0; i < tags.size(); ++i) {
            QCOMPARE(tags[i].name, names[i]);
            QCOMPARE(tags[i].color, colors[i]);
        }
        // Listings carry the same tags.
        QCOMPARE(FileItem(QUrl::fromLocalFile(path)).tags, tags);
    }

    void writesWhatPlistlibReads_data()
    {
        QTest::addColumn<QList<FileTag>>("tags");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("colourless is the bare name") << QList<FileTag> { { "Lavoro", 0 } } << QStringList { "Lavoro" };
        QTest::newRow("colour after a line feed")
            << QList<FileTag> { { "Urgente", 6 }, { "Casa", 2 } } << QStringList { "Urgente\n6", "Casa\n2" };
        QTest::newRow("non-ASCII names") << QList<FileTag> { { "Città", 7 }, { QString::fromUtf8("Idee 💡"), 0 } }
                                         << QStringList { "Città\n7", QString::fromUtf8("Idee 💡") };
        // Duplicates are stored as given, in order; writing does not merge them.
        QTest::newRow("same name twice") << QList<FileTag> { { "A", 1 }, { "A", 1 } } << QStringList { "A\n1", "A\n1" };
    }
    void writesWhatPlistlibReads()
    {
        QFETCH(QList<FileTag>, tags);
        QFETCH(QStringList, expected);
        const QString path = newFile(TestEnvironment::makeTempDir(), QStringLiteral("file.txt"));
        TagStore::write(tags, QUrl::fromLocalFile(path));
        const QByteArray bytes = attribute(path);
        // This is the signature of a binary property list. Reading accepts XML as well, but
        // writing must give the binary form.
        QVERIFY(bytes.startsWith("bplist00"));
        QCOMPARE(oracleDecode(bytes), expected);
        // The same bytes as the reference writer, so other programs read them unchanged.
        QCOMPARE(bytes, oracleEncode(expected));
        // The way back holds for colour 0 because these rows use names outside the palette. A bare
        // "Verde" would be read as colour 2.
        QCOMPARE(TagStore::read(QUrl::fromLocalFile(path)), tags);
    }

    void unreadableDataIsNoTags_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray("not a plist at all");
        // A binary property list keeps its trailer in the last 32 bytes, so cutting after 20
        // leaves the signature in place but nothing to find the objects with.
        QTest::newRow("truncated") << oracleEncode({ "Lavoro", "Urgente\n6" }).left(20);
        QTest::newRow("root not an array") << oracleEncode(QJsonObject { { "a", "b" } });
        // A single element that is not a string spoils the whole array: "a" is not saved from it.
        QTest::newRow("array holding a number") << oracleEncode(QJsonArray { "a", 3 });
        QTest::newRow("XML form is read too") << QByteArray();
    }
    void unreadableDataIsNoTags()
    {
        QFETCH(QByteArray, bytes);
        const QString path = newFile(TestEnvironment::makeTempDir(), QStringLiteral("file.txt"));
        // An empty column marks the XML row, which is a positive case: its bytes are made here,
        // and its tags must be read.
        if (bytes.isEmpty()) {
            // Any form the parser takes counts, XML included.
            setAttribute(path, oracleEncode(QJsonArray { "Lavoro", "Urgente\n6" }, false));
            QCOMPARE(TagStore::read(QUrl::fromLocalFile(path)), (QList<FileTag> { { "Lavoro", 0 }, { "Urgente", 6 } }));
            return;
        }
        setAttribute(path, bytes);
        QVERIFY(TagStore::read(QUrl::fromLocalFile(path)).isEmpty());
    }

    void emptyListRemovesTheAttribute()
    {
        const QString path = newFile(TestEnvironment::makeTempDir(), QStringLiteral("file.txt"));
        const QUrl url = QUrl::fromLocalFile(path);
        TagStore::write({}, url); // nothing to remove: no error
        TagStore::write({ { "Lavoro", 0 } }, url);
        QVERIFY(!attribute(path).isEmpty());
        TagStore::write({}, url);
        // Cleared first so that the code checked below comes from this call. The system is asked
        // directly because attribute() gives the same empty result for a missing attribute and an
        // empty one; ENODATA says that it is gone.
        errno = 0;
        QCOMPARE(::lgetxattr(QFile::encodeName(path).constData(), TagStore::attributeName(), nullptr, 0), ssize_t(-1));
        QCOMPARE(errno, ENODATA);
    }

    void linkOwnTagsNotTheTarget()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QString target = newFile(dir, QStringLiteral("target.txt"));
        TagStore::write({ { "Urgente", 6 } }, QUrl::fromLocalFile(target));
        QVERIFY(QFile::link(target, dir + QStringLiteral("/link.txt")));
        // A read that followed the link would return the target's "Urgente" here.
        QVERIFY(TagStore::read(QUrl::fromLocalFile(dir + QStringLiteral("/link.txt"))).isEmpty());
        QCOMPARE(TagStore::read(QUrl::fromLocalFile(target)).size(), 1);
        // A link takes no user attributes of its own: writing reports the system's refusal
        // and leaves the target alone.
        QVERIFY_THROWS_EXCEPTION(
            TagError, TagStore::write({ { "Lavoro", 0 } }, QUrl::fromLocalFile(dir + QStringLiteral("/link.txt"))));
        QCOMPARE(TagStore::read(QUrl::fromLocalFile(target)), (QList<FileTag> { { "Urgente", 6 } }));
    }

    void toggleAddsThenRemovesAColour()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QUrl a = QUrl::fromLocalFile(newFile(dir, QStringLiteral("a.txt")));
        const QUrl b = QUrl::fromLocalFile(newFile(dir, QStringLiteral("b.txt")));
        TagStore::write({ { "Lavoro", 0 }, { "Scarlatto", 6 } }, a);

        // Just one of the two files has colour 6, so the toggle adds it to both instead of
        // flipping each file on its own, which would have removed it from a.
        TagStore::toggle(6, { a, b });
        // The other red tag gives way to the palette's one, kept at the end.
        QCOMPARE(TagStore::read(a), (QList<FileTag> { { "Lavoro", 0 }, { "Rosso", 6 } }));
        QCOMPARE(TagStore::read(b), (QList<FileTag> { { "Rosso", 6 } }));

        // Now both files have the colour, so the same call takes it off both, and the tag of
        // another colour on a stays.
        TagStore::toggle(6, { a, b });
        QCOMPARE(TagStore::read(a), (QList<FileTag> { { "Lavoro", 0 } }));
        QVERIFY(attribute(b.toLocalFile()).isEmpty()); // no empty array is ever written
    }

    void writeRefusedToAnotherUser()
    {
        // The file belongs to root and is read-only to others: the unprivileged child may
        // not change it and must report the system's reason.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/brivel-tags-XXXXXX"));
        QVERIFY(dir.isValid());
        // The child must be able to enter the folder; otherwise it would fail at the path and not
        // at the write to the file.
        QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const QString path = newFile(dir.path(), QStringLiteral("altrui.txt"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        QProcess child;
        const QStringList args { QStringLiteral("--child-write-tags"), path };
        // Root is not bound by the file's mode, so the child drops its rights and meets the file
        // as another user. Without root the child is the owner, so the owner's write bit is taken
        // away instead.
        if (TestEnvironment::isRoot()) {
            child.start(
                QStringLiteral("setpriv"), TestEnvironment::asUnprivileged(QCoreApplication::applicationFilePath(), args));
        } else {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther);
            child.start(QCoreApplication::applicationFilePath(), args);
        }
        QVERIFY(child.waitForFinished(30000));
        // The child exits with 0 whether the write works or not; the prefix of its output tells
        // the two apart.
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(out.startsWith(QStringLiteral("errore: ")), qPrintable(out));
        // The prefix is 8 characters long, so more than 10 means that at least three characters of
        // a reason follow.
        QVERIFY(out.size() > 10);
        QVERIFY(attribute(path).isEmpty());
    }

    void cleanupTestCase()
    {
        if (g_oracle) {
            // Closing its input ends the script's read loop, so Python exits by itself. Waiting
            // comes before the delete, because destroying a QProcess that still runs kills it.
            g_oracle->closeWriteChannel();
            g_oracle->waitForFinished(30000);
            delete g_oracle;
            g_oracle = nullptr;
        }
    }

    // Index 0 means no colour and has no name. Numbers outside the palette, like the 12 that
    // reading keeps, must still give an emoji and a colour: 12 shares the emoji of 1, and 42
    // shares the colour of 0.
    void palette()
    {
        QCOMPARE(TagPalette::colorIndexes(), (QList<int> { 1, 2, 3, 4, 5, 6, 7 }));
        QCOMPARE(TagPalette::names().value(6), QStringLiteral("Rosso"));
        QCOMPARE(TagPalette::names().value(7), QStringLiteral("Arancio"));
        QVERIFY(!TagPalette::names().contains(0));
        QCOMPARE(TagPalette::emoji(1), TagPalette::emoji(12));
        QCOMPARE(TagPalette::emoji(6), QStringLiteral("\U0001F534"));
        QCOMPARE(TagPalette::color(0), TagPalette::color(42));
        QVERIFY(TagPalette::color(6) != TagPalette::color(2));
        const QImage dot = TagPalette::dot(6, true, 2.0);
        // The size is in pixels and includes the scale: 28 at a scale of 2.0 is a dot 14 units
        // wide.
        QCOMPARE(dot.size(), QSize(28, 28));
        QCOMPARE(dot.pixelColor(0, 0).alpha(), 0); // outside the inset oval
        // The centre is at 14,14, so this point lies about 10 pixels from it, within the oval.
        // Comparing rgb() leaves transparency out of the check.
        QCOMPARE(dot.pixelColor(6, 20).rgb(), TagPalette::color(6).rgb()); // inside, off the mark
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    // Without the switch and a path there is no value to return, which marks an ordinary test run.
    if (!(argc >= 3 && qstrcmp(argv[1], "--child-write-tags") == 0))
        return std::nullopt;
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    try {
        TagStore::write({ { "Lavoro", 0 } }, QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
        out << "scritto\n";
    } catch (const TagError& e) {
        // The exception's text is handed to the parent through standard output, since the
        // exception itself cannot cross to another process.
        out << "errore: " << e.message() << '\n';
    }
    return 0;
}
} // namespace

BRIVEL_TEST_MAIN_CHILD(TestTagStore, runChild)

#include "tst_tagstore.moc"
