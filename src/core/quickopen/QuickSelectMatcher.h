#pragma once

#include "core/files/FileItem.h"
#include "core/workspace/WorkspaceRequests.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

QString quickSelectModeTitle(QuickSelectMode mode);

// One quick-select query: comma-separated terms, each a piece of a name, an extension
// (".jpg", "ext:jpg"), a tag ("#rosso", "tag:rosso") or a whole-name pattern with "*"
// and "?". An item matches when any term matches it.
class QuickSelectMatcher final
{
public:
    explicit QuickSelectMatcher(const QString& query);

    bool isEmpty() const { return m_terms.isEmpty(); }

    // The pane's new selection: the matched items (replace), the base with them (add) or
    // without them (exclude); the base itself when the query has no term.
    static QSet<QUrl> result(const QList<FileItem>& items, const QString& query, QuickSelectMode mode, const QSet<QUrl>& base);

    // Whole-name wildcard match, case and accents ignored: "*" any run, "?" one
    // character. Linear in the name for each star, never exponential.
    static bool wildcardMatch(const QString& pattern, const QString& name);

private:
    // What an item's name gives, kept between keystrokes for large folders.
    struct Known {
        QString name;
        QString foldedName;
        QUrl url;
        std::optional<QString> extension; // lower case; of `url`
    };
    bool matches(const FileItem& item, Known* known) const;
    // wildcardMatch of a pattern and a name already folded.
    static bool foldedWildcardMatch(const QString& pattern, const QString& name);

    struct Term {
        enum class Kind { name, ext, tag, glob } kind;
        QString text;
        QString pattern; // glob: the text folded again, as wildcardMatch compares it
    };
    QList<Term> m_terms;
};
