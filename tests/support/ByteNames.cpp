/*
 * Handles test files by paths kept as raw bytes: makeFolder() gives a place, writeFile() fills it,
 * and contentOf() and entries() read back what is there. Only the temporary folder's own path
 * passes through QString.
 */
#include "ByteNames.h"

#include "TestEnvironment.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray ByteNames::makeFolder(const QByteArray& inner)
{
    const QByteArray folder = QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("bytes")));
    if (inner.isEmpty())
        return folder;
    const QByteArray path = folder + '/' + inner;
    if (::mkdir(path.constData(), 0755) != 0)
        qFatal("cannot make the folder %s", path.constData());
    return path;
}

void ByteNames::writeFile(const QByteArray& path, const QByteArray& content)
{
    // O_EXCL makes the open fail if the name already exists.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    // Set after the write, which would otherwise move the modification time to now.
    const struct timespec times[2] = { { 1700000000, 0 }, { 1700000000, 0 } };
    QCOMPARE(::futimens(fd, times), 0);
    ::close(fd);
}

QByteArray ByteNames::contentOf(const QByteArray& path)
{
    QFile file;
    // O_NONBLOCK lets the open return at once on a FIFO that has no writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QByteArray("<illeggibile>");
    }
    return file.readAll();
}

QList<QByteArray> ByteNames::entries(const QByteArray& folder)
{
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    // readdir() gives no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}
