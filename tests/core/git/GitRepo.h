/*
 * Gives the git tests a throwaway repository driven by the real git, plus a helper that writes
 * small shell scripts. Building a GitRepo makes the folder and runs init and config in it, so it
 * is ready for write() and then commitAll(). The file helpers take paths relative to the root and
 * go through path(). Nothing is cached: each git() call starts its own process.
 */
#pragma once

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest/QtTest>

// A real repository made by the test with the system's git.
struct GitRepo {
    QString dir;

    explicit GitRepo(const QString& prefix = QStringLiteral("repo"))
        : GitRepo(TestEnvironment::makeTempDir(prefix), 0)
    {
    }

    // A repository in exactly this folder, made when missing.
    static GitRepo in(const QString& folder)
    {
        QDir().mkpath(folder);
        return GitRepo(folder, 0);
    }

private:
    // The unused int only tells this constructor apart from the public one, which also takes a
    // single string.
    GitRepo(const QString& folder, int)
        : dir(folder)
    {
        // The branch name is fixed because tests compare with "main", whatever init.defaultBranch
        // says.
        git({ QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main") });
        git({ QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Prova") });
        git({ QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("prova@example.invalid") });
        // A signing setting in the account's own configuration would otherwise make commits ask
        // for a key.
        git({ QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false") });
    }

public:
    // Runs git in the repository; fails the test when it fails.
    QByteArray git(const QStringList& arguments, const QString& in = QString()) const
    {
        QProcess process;
        process.setWorkingDirectory(in.isEmpty() ? dir : in);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/usr/bin/git"), arguments);
        // A timeout or a non-zero exit gives a warning with git's output, and the caller gets the
        // bytes "FAILED".
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            qWarning() << "git" << arguments << "failed:" << process.readAll();
            return QByteArray("FAILED");
        }
        return process.readAll();
    }

    QString path(const QString& relative) const { return dir + QLatin1Char('/') + relative; }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }
    void write(const QString& relative, const QByteArray& bytes) const { TestEnvironment::writeFile(path(relative), bytes); }
    QByteArray read(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
    }
    void commitAll(const QString& message = QStringLiteral("base"))
    {
        git({ QStringLiteral("add"), QStringLiteral("-A") });
        git({ QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message });
    }
};

// Writes an executable script and returns its path.
inline QString writeScript(const QString& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir + QLatin1Char('/') + name;
    TestEnvironment::writeFile(path, "#!/bin/sh\n" + body);
    // The execute bits are added to the permissions the file already has, so it stays readable, as
    // sh needs.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return path;
}
