/*
 * Builds search conditions as value trees, simplifies them, compares them and writes them out as
 * text. The factories start from a default predicate and fill in just the fields their kind uses;
 * the rest keep their defaults, which operator== compares too. A leaf holds its value in text,
 * number or date, a compound holds its operands in children, and normalized(), description() and
 * operator== recurse through those children.
 */
#include "SearchPredicate.h"

#include <QStringList>

SearchPredicate SearchPredicate::compare(Attribute attribute, Operator op, const QString& text, bool ignoreCaseAndDiacritics)
{
    SearchPredicate p;
    p.kind = Kind::comparison;
    p.attribute = attribute;
    p.op = op;
    p.text = text;
    p.ignoreCaseAndDiacritics = ignoreCaseAndDiacritics;
    return p;
}

SearchPredicate SearchPredicate::compareNumber(Attribute attribute, Operator op, qint64 number)
{
    SearchPredicate p;
    p.kind = Kind::comparison;
    p.attribute = attribute;
    p.op = op;
    p.number = number;
    return p;
}

SearchPredicate SearchPredicate::compareDate(Attribute attribute, Operator op, const QDateTime& date)
{
    SearchPredicate p;
    p.kind = Kind::comparison;
    p.attribute = attribute;
    p.op = op;
    p.date = date;
    return p;
}

SearchPredicate SearchPredicate::all(const QList<SearchPredicate>& children)
{
    SearchPredicate p;
    p.kind = Kind::andAll;
    p.children = children;
    return p;
}

SearchPredicate SearchPredicate::any(const QList<SearchPredicate>& children)
{
    SearchPredicate p;
    p.kind = Kind::orAny;
    p.children = children;
    return p;
}

SearchPredicate SearchPredicate::negate(const SearchPredicate& child)
{
    SearchPredicate p;
    p.kind = Kind::negation;
    p.children = { child };
    return p;
}

// Works from the leaves up, so nested single-child groups collapse in one call: for AND(OR(x)) the
// child becomes x first, then the AND has one child and x is returned. An AND or OR without
// children stays, and NOT keeps its wrapper, since dropping it would reverse the meaning.
SearchPredicate SearchPredicate::normalized(const SearchPredicate& predicate)
{
    if (!predicate.isCompound())
        return predicate;
    QList<SearchPredicate> children;
    children.reserve(predicate.children.size());
    for (const SearchPredicate& child : predicate.children)
        children.append(normalized(child));
    if ((predicate.kind == Kind::andAll || predicate.kind == Kind::orAny) && children.size() == 1)
        return children.first();
    SearchPredicate rebuilt;
    rebuilt.kind = predicate.kind;
    rebuilt.children = children;
    return rebuilt;
}

QString SearchPredicate::attributeName(Attribute attribute)
{
    switch (attribute) {
    case Attribute::name:
        return QStringLiteral("kMDItemFSName");
    case Attribute::tags:
        return QStringLiteral("kMDItemUserTags");
    case Attribute::contentTypeTree:
        return QStringLiteral("kMDItemContentTypeTree");
    case Attribute::textContent:
        return QStringLiteral("kMDItemTextContent");
    case Attribute::modified:
        return QStringLiteral("kMDItemFSContentChangeDate");
    case Attribute::size:
        return QStringLiteral("kMDItemFSSize");
    }
    return {};
}

QString SearchPredicate::description() const
{
    if (isCompound()) {
        QStringList parts;
        // Parentheses go around compound children only: AND(a, OR(b, c)) gives "a AND (b OR c)".
        for (const SearchPredicate& child : children)
            parts.append(child.isCompound() ? QLatin1Char('(') + child.description() + QLatin1Char(')') : child.description());
        if (kind == Kind::negation)
            return QStringLiteral("NOT ") + parts.join(QStringLiteral(" AND "));
        return parts.join(kind == Kind::andAll ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    }
    // Indexed by the enum's value, so the strings must stay in the order of Operator: like is 2
    // and gives "LIKE".
    static const char* const ops[] = { "==", "CONTAINS", "LIKE", ">=", "<=" };
    QString op = QString::fromLatin1(ops[int(this->op)]);
    if (ignoreCaseAndDiacritics)
        op += QStringLiteral("[cd]");
    QString value;
    // The attribute, not the operator, decides which value field is printed.
    if (attribute == Attribute::size)
        value = QString::number(number);
    else if (attribute == Attribute::modified)
        value = QLatin1String("CAST(") + QString::number(date.toSecsSinceEpoch()) + QLatin1Char(')');
    else
        value = QLatin1Char('"') + text + QLatin1Char('"');
    return attributeName(attribute) + QLatin1Char(' ') + op + QLatin1Char(' ') + value;
}

bool SearchPredicate::operator==(const SearchPredicate& other) const
{
    // Children are compared in order, so AND(a, b) differs from AND(b, a).
    return kind == other.kind && attribute == other.attribute && op == other.op
        && ignoreCaseAndDiacritics == other.ignoreCaseAndDiacritics && text == other.text && number == other.number
        && date == other.date && children == other.children;
}
