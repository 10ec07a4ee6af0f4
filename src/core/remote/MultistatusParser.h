#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QXmlStreamReader>

#include <functional>
#include <optional>

// One "response" of a WebDAV Multi-Status reply: a resource and the few properties the
// client asks for.
struct WebDAVItem {
    // The resource's path from its first href: for an absolute URL its path, percent-
    // decoded, without a trailing "/"; for a path-only reference the text up to "?" as
    // written. Empty until an href has been read.
    QString path;
    // The same href's path as the server wrote it (percent-encoding kept, no query). The
    // client splits this one into segments before decoding, so that an encoded "/" inside
    // a name can never pass for a folder separator.
    QString href;
    bool isCollection = false;
    quint64 size = 0;
    std::optional<QDateTime> modified;
};

// Reads the body of a 207 reply to a PROPFIND, one pass, no tree. Elements are matched by
// their local name whatever their prefix ("D:href", "d:HREF", "lp1:getlastmodified" and
// "href" are all "href"); the namespace URIs are never looked at. Properties count
// wherever they stand inside a "response", whatever their propstat's status.
//
// The reply comes from the server, so it is read defensively: a body larger than
// `maxBodyBytes` is not read at all, and a document type declaration stops the reading
// (WebDAV replies never carry one; refusing it rules out external entities and entity
// expansion bombs). A body that is not well-formed yields the responses completed before
// the fault, and `isWellFormed()` tells the caller.
class MultistatusParser final
{
public:
    static constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

    void parse(const QByteArray& body);
    // The same reading, fed piece by piece as the reply arrives: reset(), feed() for each
    // piece, then finish(). Memory holds the items and one unfinished element.
    void reset();
    void feed(const char* data, size_t size);
    void finish();

    const QList<WebDAVItem>& items() const { return m_items; }
    // From now on each completed response goes to `take` instead of items(), so that the
    // caller keeps only what it makes of it. Set it after reset().
    void setItemHandler(std::function<void(const WebDAVItem&)> take) { m_take = std::move(take); }
    bool isWellFormed() const { return m_wellFormed; }
    QString errorString() const { return m_error; }

    // The element's name without its prefix, lower-cased.
    static QString local(QStringView qualifiedName);
    // The three forms of an HTTP date (RFC 1123, RFC 850, asctime), read as an
    // en_US_POSIX formatter reads them; none for anything else.
    static std::optional<QDateTime> parseHttpDate(const QString& text);
    // An unsigned decimal with an optional leading "+"; 0 for anything else, overflow included.
    static quint64 parseLength(const QString& text);

private:
    void read();
    void startElement(const QString& name);
    void endElement(const QString& name);

    QXmlStreamReader m_reader;
    bool m_stopped = false; // a fault or a refused construct: nothing more is read
    QList<WebDAVItem> m_items;
    std::function<void(const WebDAVItem&)> m_take;
    std::optional<WebDAVItem> m_current;
    QString m_text;
    bool m_inResourceType = false;
    bool m_wellFormed = false;
    QString m_error;
};
