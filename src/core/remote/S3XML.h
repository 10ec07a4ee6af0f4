#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What the S3 client reads of one XML reply: every element as (name, trimmed text) in the
// order the elements end, and the occurrences of the repeating elements "Contents",
// "CommonPrefixes" and "Bucket", each a map from its children's names to their texts.
// A body that is empty, not XML or broken off gives what was read up to that point.
// Document type declarations are not read: the reading stops there, so no entity of a
// reply is ever expanded.
struct S3XML {
    QList<QPair<QString, QString>> all;
    QHash<QString, QList<QHash<QString, QString>>> groups;

    static S3XML parse(const QByteArray& body);

    // The text of the first element with this exact name, if any.
    std::optional<QString> first(const QString& name) const;
    QList<QHash<QString, QString>> group(const QString& name) const { return groups.value(name); }
};
