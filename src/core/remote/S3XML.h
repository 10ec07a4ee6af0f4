#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <QXmlStreamReader>

#include <functional>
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

// Reads a listing reply (ListBucketResult of ListObjectsV2, or ListAllMyBucketsResult) as it
// arrives, fed piece by piece: each "Contents", "CommonPrefixes" and "Bucket" goes to
// `item` as soon as it ends, and of the rest only what paging needs is kept, so memory
// holds the caller's records and one unfinished element, never the reply. Like S3XML, it
// stops at a document type declaration and keeps what was read before a fault.
class S3ListingReader final
{
public:
    struct Item {
        enum Kind { object, prefix, bucket };
        Kind kind = object; // a Contents (a key), a CommonPrefixes (a virtual folder), a Bucket
        QString key; // the Key, the Prefix, or the bucket's Name
        QString size; // objects only: the Size as sent
        QString lastModified; // the LastModified of an object, the CreationDate of a bucket, as sent
        bool isPrefix() const { return kind == prefix; }
    };

    explicit S3ListingReader(std::function<void(const Item&)> item);
    // What `item` throws is thrown from here.
    void feed(const char* data, size_t size);
    void finish();

    bool isTruncated() const { return m_truncated; }
    // The NextContinuationToken; none when the reply has none.
    const std::optional<QString>& nextToken() const { return m_next; }

private:
    void read();

    std::function<void(const Item&)> m_item;
    QXmlStreamReader m_reader;
    bool m_stopped = false;
    int m_depth = 0;
    std::optional<Item> m_current; // inside an item
    int m_itemDepth = 0; // the item element's own depth
    QString m_text;
    bool m_truncated = false;
    std::optional<QString> m_next;
};
