#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One rendered piece of a help page's body: a paragraph, or a run of bullet items.
struct HelpBlock {
    enum class Kind { text, bullets };

    Kind kind = Kind::text;
    QString text; // a paragraph, as written
    QStringList items; // bullet items, without their "- "

    friend bool operator==(const HelpBlock& a, const HelpBlock& b)
    {
        return a.kind == b.kind && a.text == b.text && a.items == b.items;
    }

    // Empty lines are dropped; consecutive "- " lines make one list; any other line,
    // leading blanks included, is a paragraph of its own.
    static QList<HelpBlock> parse(const QString& body);
};
