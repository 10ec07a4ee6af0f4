#include "BenchCommand.h"

#include "core/git/GitStatusHub.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

// Badges of one folder as two panes inside the same repository get them: both ask the
// shared status service at once, then each looks up the badge of every listed item.
// The panes' deliberate 150 ms wait before asking is not part of the figure.
static BenchCommand reg("git-badges", "DIR: Git badges of a folder for two panes in one repository", [](const QStringList& args) {
    if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
        QTextStream(stderr) << "usage: brivel-bench git-badges DIR\n";
        return 2;
    }
    const QString folder = QFileInfo(args.first()).absoluteFilePath();
    const QFileInfoList listing
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    GitStatusHub& hub = GitStatusHub::shared();
    QEventLoop loop;
    int pending = 2;
    int badged = 0;
    QObject first, second;
    const double start = Bench::now();
    for (QObject* pane : { &first, &second }) {
        hub.state(folder, pane, std::make_shared<std::atomic_bool>(false), [&](std::optional<GitState> state) {
            if (state) {
                const std::optional<QString> probe = state->relativePath(QUrl::fromLocalFile(folder + QStringLiteral("/x")));
                const QString base = probe ? probe->section(QLatin1Char('/'), 0, -2) : QString();
                for (const QFileInfo& item : listing) {
                    const QString relative = base.isEmpty() ? item.fileName() : base + QLatin1Char('/') + item.fileName();
                    badged += state->badge(relative, item.isDir()).has_value();
                }
            }
            if (--pending == 0)
                loop.quit();
        });
    }
    loop.exec();
    const double elapsed = Bench::now() - start;
    Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    Bench::report(QStringLiteral("status runs"), hub.statusRuns(), QString());
    Bench::report(QStringLiteral("badged items (both panes)"), badged, QString());
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
});
