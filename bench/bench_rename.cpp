#include "BenchCommand.h"

#include "core/rename/MultiRename.h"

#include <QDir>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace
{
QList<QUrl> filesIn(const QString& folder)
{
    QList<QUrl> urls;
    const QString root = QDir(folder).absolutePath();
    const QStringList names = QDir(root).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    urls.reserve(names.size());
    for (const QString& name : names)
        urls.append(QUrl::fromLocalFile(root + QLatin1Char('/') + name));
    return urls;
}
} // namespace

// The rename sheet's preview on every keystroke: three rules over every file of FOLDER
// (a replace, a counter and a change of letter case), computed again as the typed text
// grows one letter at a time.
static BenchCommand previewCommand(
    "renamepreview", "FOLDER: preview three rules over every file, once per keystroke", [](const QStringList& args) {
        if (args.size() != 1) {
            QTextStream(stderr) << "usage: brivel-bench renamepreview FOLDER\n";
            return 2;
        }
        const QList<RenameSource> sources = MultiRename::sources(filesIn(args[0]));
        RenameRule replace(RenameRule::Kind::replace);
        replace.find = QStringLiteral("file");
        RenameRule counter(RenameRule::Kind::counter);
        counter.digits = 6;
        RenameRule upper(RenameRule::Kind::caseChange);
        upper.caseMode = RenameRule::CaseMode::upper;
        upper.target = RenameRule::Target::fileExtension;
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<double> times;
        int changed = 0;
        // The user types "foto " letter by letter into the replace rule.
        const QString typed = QStringLiteral("foto ");
        for (qsizetype k = 1; k <= typed.size(); ++k) {
            replace.replacement = typed.left(k);
            const double start = Bench::now();
            const MultiRename::Preview p = MultiRename::preview(sources, { replace, counter, upper }, now);
            times.push_back(Bench::now() - start);
            changed = int(std::count_if(p.results.cbegin(), p.results.cend(),
                [](const RenameResult& r) { return r.status.kind == RenameStatus::Kind::ok; }));
        }
        std::sort(times.begin(), times.end());
        Bench::report(QStringLiteral("names"), double(sources.size()), QString());
        Bench::report(QStringLiteral("ok"), changed, QString());
        Bench::report(QStringLiteral("median keystroke"), times[times.size() / 2] * 1000, QStringLiteral("ms"));
        Bench::report(QStringLiteral("slowest keystroke"), times.back() * 1000, QStringLiteral("ms"));
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return 0;
    });

// A batch rename of every file of FOLDER: PREFIX put before each name, as
// `rename 's/^/PREFIX/'` does.
static BenchCommand performCommand(
    "renameperform", "FOLDER PREFIX: put PREFIX before every file name", [](const QStringList& args) {
        if (args.size() != 2) {
            QTextStream(stderr) << "usage: brivel-bench renameperform FOLDER PREFIX\n";
            return 2;
        }
        // The sheet reads the facts of the selection when it opens, before a rule is
        // typed; what the user waits for once the rules are set is timed: the preview of
        // the names confirmed and the moves (rename's own work: new names, a lookup of
        // each, the moves).
        const QList<QUrl> files = filesIn(args[0]);
        const double opened = Bench::now();
        const QList<RenameSource> sources = MultiRename::sources(files);
        const double start = Bench::now();
        RenameRule prefix(RenameRule::Kind::insert);
        prefix.text = args[1];
        prefix.position = RenameRule::Position::prefix;
        const MultiRename::Preview p = MultiRename::preview(sources, { prefix }, QDateTime::currentDateTime());
        QList<RenamePair> pairs;
        pairs.reserve(p.results.size());
        for (const RenameResult& r : p.results) {
            if (r.status.kind != RenameStatus::Kind::ok) {
                QTextStream(stderr) << r.source.name << ": " << r.status.message << '\n';
                return 1;
            }
            pairs.append({ r.source.url, QUrl::fromLocalFile(r.source.folder + QLatin1Char('/') + r.newName) });
        }
        const double previewed = Bench::now();
        MultiRename::perform(pairs);
        const double elapsed = Bench::now() - start;
        Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
        Bench::report(QStringLiteral("preview"), previewed - start, QStringLiteral("s"));
        Bench::report(QStringLiteral("facts read on opening"), start - opened, QStringLiteral("s"));
        Bench::report(QStringLiteral("renamed"), double(pairs.size()), QString());
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return 0;
    });
