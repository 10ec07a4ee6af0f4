#include "BenchCommand.h"

#include "core/quickopen/QuickOpenModel.h"
#include "core/quickopen/QuickSelectMatcher.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>

namespace
{
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Times `step` for every prefix of `query` (one per keystroke), `rounds` times over, and
// reports the mean and the slowest keystroke.
void timeKeystrokes(const QString& query, int rounds, const std::function<void(const QString& typed)>& step)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype n = 1; n <= query.size(); ++n) {
            const QString typed = query.left(n);
            const double start = Bench::now();
            step(typed);
            times.push_back(Bench::now() - start);
        }
    }
    double total = 0;
    for (double t : times)
        total += t;
    std::sort(times.begin(), times.end());
    Bench::report(QStringLiteral("keystroke mean"), total / double(times.size()) * 1000, QStringLiteral("ms"));
    Bench::report(QStringLiteral("keystroke median"), times[times.size() / 2] * 1000, QStringLiteral("ms"));
    Bench::report(QStringLiteral("keystroke slowest"), times.back() * 1000, QStringLiteral("ms"));
}

int rounds(const QStringList& args)
{
    return args.size() > 2 ? std::max(1, args[2].toInt()) : 20;
}
} // namespace

// The command palette's ranking: FILE holds one title per line; every keystroke of QUERY
// ranks all of them, as typing in the palette does after one opening folded them. With
// "whole", only QUERY itself is ranked, once: a process that reads the titles and ranks one
// query, as `fzf --filter QUERY` does.
static BenchCommand quickOpenRank("quickopen-rank",
    "FILE QUERY [ROUNDS] [whole]: rank the titles of FILE for each keystroke of QUERY, or for QUERY alone",
    [](const QStringList& args) {
        const QStringList titles = args.size() >= 2 ? linesOf(args[0]) : QStringList();
        if (titles.isEmpty()) {
            QTextStream(stderr) << "usage: brivel-bench quickopen-rank FILE QUERY [ROUNDS]\n";
            return 2;
        }
        QList<QuickOpenItem> items;
        items.reserve(titles.size());
        for (const QString& title : titles) {
            QuickOpenItem item;
            item.title = title;
            item.category = QuickOpenCategory::folder;
            item.subtitle = QStringLiteral("~/Documenti/") + title;
            items.append(item);
        }
        QuickOpenModel model;
        const double start = Bench::now();
        model.load(items);
        Bench::report(QStringLiteral("opening"), (Bench::now() - start) * 1000, QStringLiteral("ms"));
        if (args.value(3) == QLatin1String("whole")) {
            const double ranking = Bench::now();
            model.setQuery(args[1]);
            Bench::report(QStringLiteral("query"), (Bench::now() - ranking) * 1000, QStringLiteral("ms"));
        } else {
            timeKeystrokes(args[1], rounds(args), [&](const QString& typed) { model.setQuery(typed); });
        }
        Bench::report(QStringLiteral("entries"), double(items.size()), QString());
        Bench::report(QStringLiteral("results"), double(model.results().size()), QString());
        return 0;
    });

// Quick select over a folder of FILE's names (one per line): every keystroke of QUERY
// computes the new selection of all of them.
static BenchCommand quickSelect("quickselect", "FILE QUERY [ROUNDS]: select among the names of FILE for each keystroke of QUERY",
    [](const QStringList& args) {
        const QStringList names = args.size() >= 2 ? linesOf(args[0]) : QStringList();
        if (names.isEmpty()) {
            QTextStream(stderr) << "usage: brivel-bench quickselect FILE QUERY [ROUNDS]\n";
            return 2;
        }
        QList<FileItem> items;
        items.reserve(names.size());
        for (const QString& name : names) {
            FileItem item;
            item.url = QUrl::fromLocalFile(QStringLiteral("/cartella/") + name);
            item.name = name;
            items.append(item);
        }
        QSet<QUrl> selection;
        timeKeystrokes(args[1], rounds(args),
            [&](const QString& typed) { selection = QuickSelectMatcher::result(items, typed, QuickSelectMode::replace, {}); });
        Bench::report(QStringLiteral("names"), double(items.size()), QString());
        Bench::report(QStringLiteral("selected"), double(selection.size()), QString());
        return 0;
    });
