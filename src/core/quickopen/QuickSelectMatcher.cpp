#include "QuickSelectMatcher.h"

#include "core/base/QueryFolding.h"

#include <QCoreApplication>
#include <QFileInfo>

QString quickSelectModeTitle(QuickSelectMode mode)
{
    switch (mode) {
    case QuickSelectMode::replace:
        return QCoreApplication::translate("QuickSelect", "Seleziona");
    case QuickSelectMode::add:
        return QCoreApplication::translate("QuickSelect", "Aggiungi");
    case QuickSelectMode::exclude:
        return QCoreApplication::translate("QuickSelect", "Escludi");
    }
    return {};
}

namespace
{
// User-perceived characters, as far as "?" is concerned: a base letter with its marks.
qsizetype graphemeCount(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isLowSurrogate() || s.at(i).category() == QChar::Mark_NonSpacing)
            continue;
        ++n;
    }
    return n;
}

// The extension after the last dot of the URL's name, as the file model splits names.
QString pathExtension(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}
} // namespace

QuickSelectMatcher::QuickSelectMatcher(const QString& query)
{
    auto nonEmpty = [this](const QString& text, Term::Kind kind) {
        const QString t = QueryFolding::trimBlanks(text);
        if (!t.isEmpty())
            m_terms.append({ kind, t.toLower(), {} });
    };
    for (const QString& piece : query.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = QueryFolding::trimBlanks(piece);
        if (t.isEmpty())
            continue;
        const QString lower = t.toLower();
        if (lower.startsWith(QLatin1String("tag:"))) {
            nonEmpty(t.mid(4), Term::Kind::tag);
        } else if (t.startsWith(QLatin1Char('#'))) {
            nonEmpty(t.mid(1), Term::Kind::tag);
        } else if (lower.startsWith(QLatin1String("ext:"))) {
            nonEmpty(t.mid(4), Term::Kind::ext);
        } else if (t.startsWith(QLatin1Char('.')) && graphemeCount(t) > 1 && !t.mid(1).contains(QLatin1Char('.'))
            && !t.mid(1).contains(QLatin1Char('*')) && !t.mid(1).contains(QLatin1Char('?'))) {
            m_terms.append({ Term::Kind::ext, t.mid(1).toLower(), {} });
        } else if (t.contains(QLatin1Char('*')) || t.contains(QLatin1Char('?'))) {
            m_terms.append({ Term::Kind::glob, QueryFolding::folded(t), {} });
        } else {
            m_terms.append({ Term::Kind::name, QueryFolding::folded(t), {} });
        }
    }
    // Tag texts are compared folded as well; patterns are matched folded once more, as
    // wildcardMatch folds whatever it is given.
    for (Term& term : m_terms) {
        if (term.kind == Term::Kind::tag)
            term.text = QueryFolding::folded(term.text);
        if (term.kind == Term::Kind::glob)
            term.pattern = QueryFolding::folded(term.text);
    }
}

bool QuickSelectMatcher::wildcardMatch(const QString& pattern, const QString& name)
{
    return foldedWildcardMatch(QueryFolding::folded(pattern), QueryFolding::folded(name));
}

bool QuickSelectMatcher::foldedWildcardMatch(const QString& p, const QString& s)
{
    // The classic single-backtrack match: on a mismatch after a star, the star takes one
    // more character and matching resumes there. Each star is retried at most once per
    // position of the name, so the work is bounded by pattern × name.
    qsizetype pi = 0, si = 0, star = -1, resume = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p.at(pi) == QLatin1Char('?') || p.at(pi) == s.at(si))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p.at(pi) == QLatin1Char('*')) {
            star = pi++;
            resume = si;
        } else if (star >= 0) {
            pi = star + 1;
            si = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p.at(pi) == QLatin1Char('*'))
        ++pi;
    return pi == p.size();
}

bool QuickSelectMatcher::matches(const FileItem& item, Known* known) const
{
    // The name is folded once for all the terms that look at it.
    QString name;
    bool folded = known != nullptr;
    auto foldedName = [&]() -> const QString& {
        if (!folded) {
            name = QueryFolding::folded(item.name);
            folded = true;
        }
        return known ? known->foldedName : name;
    };
    auto extension = [&]() -> QString {
        if (!known)
            return pathExtension(item.url).toLower();
        if (!known->extension || known->url != item.url) {
            known->url = item.url;
            known->extension = pathExtension(item.url).toLower();
        }
        return *known->extension;
    };
    for (const Term& term : m_terms) {
        switch (term.kind) {
        case Term::Kind::name:
            if (foldedName().contains(term.text))
                return true;
            break;
        case Term::Kind::ext:
            if (!item.isDirectory && extension() == term.text)
                return true;
            break;
        case Term::Kind::tag:
            for (const FileTag& tag : item.tags) {
                if (QueryFolding::folded(tag.name).contains(term.text))
                    return true;
            }
            break;
        case Term::Kind::glob:
            if (foldedWildcardMatch(term.pattern, foldedName()))
                return true;
            break;
        }
    }
    return false;
}

QSet<QUrl> QuickSelectMatcher::result(
    const QList<FileItem>& items, const QString& query, QuickSelectMode mode, const QSet<QUrl>& base)
{
    const QuickSelectMatcher matcher(query);
    if (matcher.isEmpty())
        return base;
    // Typing runs the query over the same items at every keystroke: what a large folder's
    // names give (folded, and their extensions) is kept from one call to the next, each
    // reused only for the very same name string (the kept copy holds it, so it cannot have
    // changed in place) and the same URL.
    thread_local QList<Known> kept;
    const bool keep = items.size() >= 1000;
    kept.resize(keep ? items.size() : 0);
    QSet<QUrl> matched;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const FileItem& item = items.at(i);
        Known* known = nullptr;
        if (keep) {
            known = &kept[i];
            if (known->name.constData() != item.name.constData() || known->name.size() != item.name.size()) {
                known->name = item.name;
                known->foldedName = QueryFolding::folded(item.name);
                known->extension.reset();
            }
        }
        if (matcher.matches(item, known))
            matched.insert(item.url);
    }
    switch (mode) {
    case QuickSelectMode::replace:
        return matched;
    case QuickSelectMode::add:
        return matched | base;
    case QuickSelectMode::exclude:
        return base - matched;
    }
    return base;
}
