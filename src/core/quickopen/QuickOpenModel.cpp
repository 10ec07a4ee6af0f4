/*
 * Ranks palette entries against a typed query and keeps track of the highlighted row. Loading
 * folds the title and extra text of the entries once, and each query change then scores those
 * cached texts again. The static rank() takes the same path without stored state, folding on each
 * call. Query and texts must go through the same folding, because scoring compares them exactly.
 */
#include "QuickOpenModel.h"

#include "core/base/QueryFolding.h"

#include <QCoreApplication>

#include <algorithm>

QString quickOpenCategoryTitle(QuickOpenCategory category)
{
    // Indexed by the enum's value, so the titles must stay in the enum's order and gain one for
    // each new category.
    static const char* const titles[] = {
        QT_TRANSLATE_NOOP("QuickOpen", "Preferito"),
        QT_TRANSLATE_NOOP("QuickOpen", "Dispositivo"),
        QT_TRANSLATE_NOOP("QuickOpen", "Cartella"),
        QT_TRANSLATE_NOOP("QuickOpen", "Spazio di lavoro"),
        QT_TRANSLATE_NOOP("QuickOpen", "Tag"),
        QT_TRANSLATE_NOOP("QuickOpen", "Comando"),
        QT_TRANSLATE_NOOP("QuickOpen", "Apri con"),
        QT_TRANSLATE_NOOP("QuickOpen", "Preset di rinomina"),
        QT_TRANSLATE_NOOP("QuickOpen", "Cartella intelligente"),
        QT_TRANSLATE_NOOP("QuickOpen", "Connessione"),
    };
    return QCoreApplication::translate("QuickOpen", titles[int(category)]);
}

std::optional<QuickOpenCategory> quickOpenCategoryFromRaw(int raw)
{
    // `connection` must remain the last enumerator for this bound to hold: 9 is accepted, 10 is
    // not.
    if (raw < 0 || raw > int(QuickOpenCategory::connection))
        return std::nullopt;
    return QuickOpenCategory(raw);
}

namespace
{
QStringList tokensOf(const QString& query)
{
    // Blank runs yield no tokens, so a query of spaces counts as no query.
    return QueryFolding::folded(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Including the category's title lets a user find entries by typing their kind, in the interface
// language.
QString extraOf(const QuickOpenItem& item)
{
    return item.subtitle.value_or(QString()) + QLatin1Char(' ') + item.keywords + QLatin1Char(' ')
        + quickOpenCategoryTitle(item.category);
}

// Whether `token` stands somewhere in the title right after a blank or an opening "«".
bool startsAWord(const QString& title, const QString& token)
{
    // The search starts at 1 because score() has already tested the beginning of the title. In
    // "apri «foto»" the token "foto" is found at 6, right after the "«".
    for (qsizetype at = title.indexOf(token, 1); at > 0; at = title.indexOf(token, at + 1)) {
        const QChar before = title.at(at - 1);
        if (before == QLatin1Char(' ') || before == QChar(0x00AB))
            return true;
    }
    return false;
}

bool shownWithoutQuery(QuickOpenCategory c)
{
    return c == QuickOpenCategory::favorite || c == QuickOpenCategory::workspace || c == QuickOpenCategory::command;
}

// `titles` and `extras` must run parallel to `items`, one folded text per entry. An entry that
// fails on one token is dropped.
QList<QuickOpenItem> rankFolded(
    const QList<QuickOpenItem>& items, const QStringList& titles, const QStringList& extras, const QStringList& tokens, int limit)
{
    QList<QuickOpenItem> out;
    if (tokens.isEmpty()) {
        for (const QuickOpenItem& item : items) {
            if (out.size() >= limit)
                break;
            if (shownWithoutQuery(item.category))
                out.append(item);
        }
        return out;
    }
    struct Kept {
        qsizetype index;
        int key;
    };
    std::vector<Kept> kept;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const std::optional<int> s = QuickOpenModel::score(tokens, titles.at(i), extras.at(i));
        // Scores are whole numbers and categories run from 0 to 9, so the category breaks ties but
        // can't outweigh a better score. One title prefix gives a folder 1000 - 2 = 998 and a
        // command 1000 - 5 = 995.
        if (s)
            kept.push_back({ i, *s * 10 - int(items.at(i).category) });
    }
    // Only the first `limit` are shown: those are sorted, in the order a stable sort gives.
    const auto shown = kept.begin() + std::min<qsizetype>(qsizetype(kept.size()), std::max(limit, 0));
    // partial_sort isn't stable, so the comparison by index is what keeps equal keys in their
    // loaded order.
    std::partial_sort(kept.begin(), shown, kept.end(),
        [](const Kept& a, const Kept& b) { return a.key != b.key ? a.key > b.key : a.index < b.index; });
    for (auto k = kept.begin(); k != shown; ++k)
        out.append(items.at(k->index));
    return out;
}
} // namespace

QuickOpenModel::QuickOpenModel(QObject* parent)
    : QObject(parent)
{
}

// Each token counts once, at its best match. Tokens "nuova" and "cart" against "nuova cartella"
// give 100 + 80 = 180. An empty token list gives 0, not a mismatch.
std::optional<int> QuickOpenModel::score(const QStringList& tokens, const QString& title, const QString& extra)
{
    int total = 0;
    for (const QString& t : tokens) {
        if (title.startsWith(t))
            total += 100;
        else if (startsAWord(title, t))
            total += 80;
        else if (title.contains(t))
            total += 50;
        else if (extra.contains(t))
            total += 15;
        else
            return std::nullopt;
    }
    return total;
}

QList<QuickOpenItem> QuickOpenModel::rank(const QList<QuickOpenItem>& items, const QString& query, int limit)
{
    QStringList titles, extras;
    titles.reserve(items.size());
    extras.reserve(items.size());
    for (const QuickOpenItem& item : items) {
        titles.append(QueryFolding::folded(item.title));
        extras.append(QueryFolding::folded(extraOf(item)));
    }
    return rankFolded(items, titles, extras, tokensOf(query), limit);
}

void QuickOpenModel::setQuery(const QString& query)
{
    m_query = query;
    rerank();
}

// Replaces the entries and both caches together, since ranking pairs them by index. The current
// query is kept and applied to the new entries.
void QuickOpenModel::load(const QList<QuickOpenItem>& items)
{
    m_all = items;
    m_foldedTitles.clear();
    m_foldedExtras.clear();
    for (const QuickOpenItem& item : items) {
        m_foldedTitles.append(QueryFolding::folded(item.title));
        m_foldedExtras.append(QueryFolding::folded(extraOf(item)));
    }
    rerank();
}

void QuickOpenModel::rerank()
{
    m_results = rankFolded(m_all, m_foldedTitles, m_foldedExtras, tokensOf(m_query), limit);
    // Results and highlight are both updated before either signal, so listeners see a matching
    // pair. The second signal is sent even if the row was already 0, as another entry may now
    // stand there.
    m_selected = 0;
    emit resultsChanged();
    emit selectedChanged();
}

std::optional<QuickOpenItem> QuickOpenModel::current() const
{
    if (m_selected >= 0 && m_selected < m_results.size())
        return m_results.at(m_selected);
    return std::nullopt;
}

void QuickOpenModel::move(int step)
{
    // Also guards the clamp below, whose upper bound would be -1 for an empty list.
    if (m_results.isEmpty())
        return;
    // With five results and row 3 highlighted, a step of 10 stops at row 4.
    const int next = std::clamp(m_selected + step, 0, int(m_results.size()) - 1);
    if (next == m_selected)
        return;
    m_selected = next;
    emit selectedChanged();
}
