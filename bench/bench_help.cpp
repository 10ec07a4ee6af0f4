// brivel-bench views-help: types queries into the help window's search field, one key at
// a time (offscreen), and prints the time each keystroke takes until the window is
// repainted (the list filtered, the page shown, laid out and painted), and the time of
// the search alone over all pages.
#include "BenchCommand.h"

#include "core/help/HelpContent.h"
#include "core/workspace/ShortcutStore.h"
#include "platform/UserDefaults.h"
#include "views/help/HelpView.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>

namespace
{
double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, qsizetype(p * values.size())));
}

const QStringList& queries()
{
    static const QStringList list = { QStringLiteral("registro delle attivita"), QStringLiteral("cestino remoto"),
        QStringLiteral("Ctrl+Maiusc"), QStringLiteral("sincronizza cartelle"), QStringLiteral("node_modules"),
        QStringLiteral("zqxw"), QStringLiteral("git"), QStringLiteral("Più cartelle insieme") };
    return list;
}
} // namespace

static BenchCommand helpCommand("views-help", ": the help window's search, per keystroke", [](const QStringList&) {
    // A store of its own: the user's settings are neither read nor written.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ShortcutStore store(defaults);

    const QList<HelpTopic> topics = HelpContent::topics(store);
    qsizetype bytes = 0;
    for (const HelpTopic& t : topics)
        bytes += (t.title.size() + t.summary.size() + t.body.size()) * 2;

    HelpView view(store);
    view.resize(900, 600);
    view.show();
    QCoreApplication::processEvents();
    auto* field = view.findChild<QLineEdit*>(QStringLiteral("search"));

    QList<double> keystrokes;
    QList<double> searches;
    for (int round = 0; round < 5; ++round) {
        for (const QString& query : queries()) {
            for (QChar c : query) {
                const double start = Bench::now();
                field->insert(QString(c));
                QCoreApplication::processEvents();
                view.repaint();
                keystrokes.append((Bench::now() - start) * 1e3);

                const double searchStart = Bench::now();
                const auto found = HelpContent::matching(HelpContent::topics(store), field->text());
                searches.append((Bench::now() - searchStart) * 1e3);
                Q_UNUSED(found);
            }
            // Deleting the query key by key is typing too.
            while (!field->text().isEmpty()) {
                const double start = Bench::now();
                field->backspace();
                QCoreApplication::processEvents();
                view.repaint();
                keystrokes.append((Bench::now() - start) * 1e3);
            }
        }
    }
    Bench::report(QStringLiteral("pages"), topics.size(), QStringLiteral("pages"));
    Bench::report(QStringLiteral("text"), bytes / 1024.0, QStringLiteral("KiB"));
    Bench::report(QStringLiteral("keystrokes"), keystrokes.size(), QStringLiteral("keys"));
    Bench::report(QStringLiteral("keystroke median"), percentile(keystrokes, 0.5), QStringLiteral("ms"));
    Bench::report(QStringLiteral("keystroke p95"), percentile(keystrokes, 0.95), QStringLiteral("ms"));
    Bench::report(QStringLiteral("keystroke worst"), percentile(keystrokes, 1.0), QStringLiteral("ms"));
    Bench::report(QStringLiteral("search median"), percentile(searches, 0.5), QStringLiteral("ms"));
    Bench::report(QStringLiteral("search worst"), percentile(searches, 1.0), QStringLiteral("ms"));
    return 0;
});
