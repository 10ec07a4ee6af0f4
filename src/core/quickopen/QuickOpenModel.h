#pragma once

#include "QuickOpenItem.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

// The palette of one opening: every entry, the query, the ranked results (at most 60)
// and the highlighted row. Lives on the GUI thread.
class QuickOpenModel final : public QObject
{
    Q_OBJECT
public:
    static constexpr int limit = 60;

    explicit QuickOpenModel(QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    // Ranks the entries against the new text and highlights the first row, every time.
    void setQuery(const QString& query);
    void load(const QList<QuickOpenItem>& items);

    const QList<QuickOpenItem>& results() const { return m_results; }
    const QList<QuickOpenItem>& all() const { return m_all; }
    int selected() const { return m_selected; }
    std::optional<QuickOpenItem> current() const;
    // Moves the highlight by `step`, stopping at both ends.
    void move(int step);

    // The entries matching every token of the query, best first, at most `limit`. With no
    // token: the favourites, layouts and commands in their order.
    static QList<QuickOpenItem> rank(const QList<QuickOpenItem>& items, const QString& query, int limit);
    // 100, 80, 50 or 15 points per token (title prefix, word start, anywhere in the title,
    // in the extra text); none when a token matches nowhere. Texts are already folded.
    static std::optional<int> score(const QStringList& tokens, const QString& title, const QString& extra);

signals:
    void resultsChanged();
    void selectedChanged();

private:
    void rerank();

    QString m_query;
    QList<QuickOpenItem> m_all;
    // The folded title and extra text of each entry, made once per opening.
    QStringList m_foldedTitles;
    QStringList m_foldedExtras;
    QList<QuickOpenItem> m_results;
    int m_selected = 0;
};
