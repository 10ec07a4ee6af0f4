#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// A search condition as a tree, never as text: comparisons of one file attribute with a
// value, joined by AND, OR and NOT. The attributes are those the search engine knows;
// `description()` writes the tree in the familiar query notation, for tests and logs only.
struct SearchPredicate {
    enum class Kind { comparison, andAll, orAny, negation };
    enum class Attribute {
        name, // the file's name ("kMDItemFSName")
        tags, // the names of the file's tags ("kMDItemUserTags"): true when one of them matches
        contentTypeTree, // the file's type and every type it belongs to ("kMDItemContentTypeTree")
        textContent, // the text of a text file ("kMDItemTextContent")
        modified, // the last change of the content ("kMDItemFSContentChangeDate")
        size, // bytes of a file; folders have none ("kMDItemFSSize")
    };
    enum class Operator { equal, contains, like, greaterOrEqual, lessOrEqual };

    Kind kind = Kind::andAll;
    Attribute attribute = Attribute::name;
    Operator op = Operator::equal;
    bool ignoreCaseAndDiacritics = false; // "[cd]"
    QString text; // name, tags, content type, text content
    qint64 number = 0; // size
    QDateTime date; // modified
    QList<SearchPredicate> children;

    static SearchPredicate compare(Attribute attribute, Operator op, const QString& text, bool ignoreCaseAndDiacritics);
    static SearchPredicate compareNumber(Attribute attribute, Operator op, qint64 number);
    static SearchPredicate compareDate(Attribute attribute, Operator op, const QDateTime& date);
    static SearchPredicate all(const QList<SearchPredicate>& children);
    static SearchPredicate any(const QList<SearchPredicate>& children);
    static SearchPredicate negate(const SearchPredicate& child);

    // The same condition with every compound rebuilt from its normalised children and
    // every AND or OR of exactly one child replaced by that child. NOT keeps its meaning.
    static SearchPredicate normalized(const SearchPredicate& predicate);

    bool isCompound() const { return kind != Kind::comparison; }
    QString description() const;
    static QString attributeName(Attribute attribute);

    bool operator==(const SearchPredicate& other) const;
};

Q_DECLARE_METATYPE(SearchPredicate)
