/*
 * Builds small file trees for tests from text lines and turns files and trees into values a test
 * can compare. Paths become bytes for the POSIX calls, which look at links themselves instead of
 * their targets. Both the snapshot and the tree comparison walk a tree through one listing helper,
 * then inspect each entry by its kind, so pipes are never opened for reading. No state is kept
 * between calls; whatever passes from one to the next lies on disk.
 */
#include "TestFiles.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
// The result is a temporary in most callers: its constData() stays valid until the end of the full
// expression, so the pointer must not be stored.
QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

// Keeps the attributes of the "user." namespace and skips others, such as those the system sets
// itself. When the list can't be read, n is -1, the loop doesn't run and the map is empty.
QMap<QByteArray, QByteArray> userAttributes(const QString& path)
{
    QMap<QByteArray, QByteArray> result;
    char names[4096];
    const ssize_t n = ::llistxattr(enc(path).constData(), names, sizeof names);
    // The names lie end to end, each closed by a zero byte, so the step is the name's length plus
    // one: "user.a" takes 7 bytes.
    for (ssize_t i = 0; i < n; i += ssize_t(strlen(names + i)) + 1) {
        if (strncmp(names + i, "user.", 5) != 0)
            continue;
        char value[4096];
        const ssize_t v = ::lgetxattr(enc(path).constData(), names + i, value, sizeof value);
        result.insert(QByteArray(names + i), QByteArray(value, int(qMax<ssize_t>(v, 0))));
    }
    return result;
}

// Each entry keeps its leading slash: with root "/t", "/t/a/b" gives "/a/b". Callers append it
// straight to a root, so root must come without a trailing slash. Links to folders are listed but
// not entered.
QStringList relativeEntries(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next().mid(root.size());
    return entries;
}

void setModified(const QString& path, double seconds)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(seconds);
    // The fraction becomes microseconds: 1.5 gives tv_sec 1 and tv_usec 500000.
    times[0].tv_usec = times[1].tv_usec = suseconds_t((seconds - double(time_t(seconds))) * 1e6);
    QVERIFY2(::utimes(enc(path).constData(), times) == 0, qPrintable(path));
}
} // namespace

QByteArray TestFiles::randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    // fillRange() writes whole 4-byte words, so the rest is filled byte by byte: for size 10, two
    // words cover bytes 0 to 7 and this loop sets 8 and 9.
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(gen.generate());
    return bytes;
}

QByteArray TestFiles::readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray TestFiles::fileHash(const QString& path)
{
    // The file is hashed from the device, without first loading it whole as readFile() does.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QMap<QString, QByteArray> TestFiles::snapshot(const QString& root)
{
    QMap<QString, QByteArray> result;
    for (const QString& entry : relativeEntries(root)) {
        const QString rel = entry.mid(1);
        struct stat st {
        };
        // An entry that disappeared after the listing is left out.
        if (::lstat(enc(root + entry).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            result.insert(rel + QLatin1Char('/'), {});
        else if (S_ISREG(st.st_mode))
            result.insert(rel, readFile(root + entry));
    }
    return result;
}

QString TestFiles::treeDifference(const QString& a, const QString& b)
{
    // The empty entry stands for the root folder itself, so its mode, time and attributes are
    // compared too; the count below subtracts it.
    const QStringList entries = QStringList { QString() } + relativeEntries(a);
    // With equal counts, finding each entry of a in b is enough to show that b has no extra names.
    const qsizetype seenB = relativeEntries(b).size();
    if (seenB != entries.size() - 1)
        return QStringLiteral("entry count %1 vs %2").arg(entries.size() - 1).arg(seenB);
    for (const QString& rel : entries) {
        const QString pa = a + rel;
        const QString pb = b + rel;
        struct stat sa {
        };
        struct stat sb {
        };
        ::lstat(enc(pa).constData(), &sa);
        if (::lstat(enc(pb).constData(), &sb) != 0)
            return "missing " + rel;
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
            return "kind of " + rel;
        if (S_ISLNK(sa.st_mode)) {
            char ta[4096], tb[4096];
            const ssize_t la = ::readlink(enc(pa).constData(), ta, sizeof ta);
            const ssize_t lb = ::readlink(enc(pb).constData(), tb, sizeof tb);
            if (QByteArray(ta, int(la)) != QByteArray(tb, int(lb)))
                return "link text of " + rel;
            // A link is judged by its text alone; the mode, time and attribute checks below are
            // skipped.
            continue;
        }
        if ((sa.st_mode & 07777) != (sb.st_mode & 07777))
            return QStringLiteral("mode of %1: %2 vs %3").arg(rel).arg(sa.st_mode & 07777, 0, 8).arg(sb.st_mode & 07777, 0, 8);
        // Whole seconds are compared; a difference in nanoseconds passes.
        if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec)
            return "mtime of " + rel;
        if (S_ISREG(sa.st_mode) && fileHash(pa) != fileHash(pb))
            return "content of " + rel;
        if (userAttributes(pa) != userAttributes(pb))
            return "attributes of " + rel;
    }
    return {};
}

QString TestFiles::itemState(const QString& path)
{
    struct stat st {
    };
    if (::lstat(enc(path).constData(), &st) != 0)
        return QStringLiteral("<missing>");
    QByteArray content;
    if (S_ISREG(st.st_mode)) {
        content = readFile(path);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(enc(path).constData(), target, sizeof target);
        // readlink() adds no closing zero, so the length has to come from its result; a failure
        // counts as empty text.
        content = QByteArray(target, int(qMax<ssize_t>(n, 0)));
    } else if (S_ISDIR(st.st_mode)) {
        QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Sorting makes the text independent of the order in which the folder was read. The slash
        // can't occur in a name, so it separates names unambiguously.
        names.sort();
        content = names.join(QLatin1Char('/')).toUtf8();
    }
    QStringList attributes;
    const QMap<QByteArray, QByteArray> user = userAttributes(path);
    for (auto it = user.cbegin(); it != user.cend(); ++it)
        attributes << QString::fromUtf8(it.key() + '=' + it.value());
    return QStringLiteral("kind %1 owner %2:%3 mode %4 content «%5» attributes [%6] modified %7.%8 changed %9.%10")
        .arg(st.st_mode & S_IFMT, 0, 8)
        .arg(st.st_uid)
        .arg(st.st_gid)
        .arg(st.st_mode & 07777, 0, 8)
        .arg(QString::fromUtf8(content), attributes.join(QLatin1Char(' ')))
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec);
}

// The ending of a line is examined before its middle: a final slash makes a folder, then "->" a
// link, then a final "|" a pipe, and what remains is a file. Parent folders are made as needed.
void TestFiles::createFiles(const QString& root, const QStringList& lines)
{
    static const QRegularExpression nameEnd(QStringLiteral("[=#|@]|->"));
    QDir().mkpath(root);
    for (const QString& line : lines) {
        const QString path = root + QLatin1Char('/') + line.section(nameEnd, 0, 0);
        if (line.endsWith(QLatin1Char('/'))) {
            QVERIFY2(QDir().mkpath(path), qPrintable(path));
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        if (line.contains(QStringLiteral("->"))) {
            const QByteArray target = enc(line.section(QStringLiteral("->"), 1));
            QVERIFY2(::symlink(target.constData(), enc(path).constData()) == 0, qPrintable(path));
        } else if (line.endsWith(QLatin1Char('|'))) {
            QVERIFY2(::mkfifo(enc(path).constData(), 0644) == 0, qPrintable(path));
        } else {
            // What follows the name. For "a/b=hi@5" the name takes 3 characters, rest is "=hi@5",
            // body is "=hi", the content "hi" and the time 5. Content therefore can't hold "@",
            // which starts the time.
            const QString rest = line.mid(path.size() - root.size() - 1);
            const QString body = rest.section(QLatin1Char('@'), 0, 0);
            QByteArray content;
            if (body.startsWith(QLatin1Char('=')))
                content = body.mid(1).toUtf8();
            else if (body.startsWith(QLatin1Char('#')))
                content = QByteArray(body.mid(1).toInt(), 'x');
            TestEnvironment::writeFile(path, content);
            // The time is set after the content, because writing would move it again.
            setModified(path, rest.contains(QLatin1Char('@')) ? rest.section(QLatin1Char('@'), 1).toDouble() : 1'600'000'000);
        }
    }
}
