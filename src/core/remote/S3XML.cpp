/*
 * Reads S3's XML replies in two ways: parse() takes a complete body and keeps all its elements,
 * while S3ListingReader takes a listing in pieces and keeps only the open item and the paging
 * fields. Both gather text between tags and assign it when an element ends. In the listing reader,
 * feed() adds bytes and read() consumes them until they run out, with depth, text and open item
 * surviving in members so that the next piece continues there. Once m_stopped is set, further
 * input is ignored.
 */
#include "core/remote/S3XML.h"

#include <QXmlStreamReader>

S3XML S3XML::parse(const QByteArray& body)
{
    static const QStringList repeating { QStringLiteral("Contents"), QStringLiteral("CommonPrefixes"), QStringLiteral("Bucket") };
    S3XML xml;
    QXmlStreamReader reader(body);
    // Names are compared as written in the reply, so the default namespace S3 declares plays no
    // part.
    reader.setNamespaceProcessing(false);
    QStringList stack;
    QString text;
    std::optional<QHash<QString, QString>> current;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return xml;
        case QXmlStreamReader::StartElement: {
            const QString name = reader.qualifiedName().toString();
            stack.append(name);
            text.clear();
            if (repeating.contains(name))
                current = QHash<QString, QString>();
            break;
        }
        case QXmlStreamReader::Characters:
            // One text can arrive as several tokens, so it is appended, not assigned.
            text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            const QString name = reader.qualifiedName().toString();
            const QString value = text.trimmed();
            if (repeating.contains(name)) {
                if (current) {
                    xml.groups[name].append(*current);
                    current.reset();
                }
            } else if (current) {
                // The map is flat: in a Contents with <Owner><ID>7</ID></Owner>, ID gives "7" and
                // Owner gives an empty text, since the text is cleared after each end tag. A
                // repeated name keeps its last value.
                current->insert(name, value);
            }
            xml.all.append({ name, value });
            if (!stack.isEmpty())
                stack.removeLast();
            text.clear();
            break;
        }
        case QXmlStreamReader::Invalid:
            return xml;
        default:
            break;
        }
    }
    return xml;
}

std::optional<QString> S3XML::first(const QString& name) const
{
    // Elements are stored as they end, so a child is found before a parent of the same name. An
    // element present but empty gives an empty text, not nullopt.
    for (const auto& element : all) {
        if (element.first == name)
            return element.second;
    }
    return std::nullopt;
}

S3ListingReader::S3ListingReader(std::function<void(const Item&)> item)
    : m_item(std::move(item))
{
    m_reader.setNamespaceProcessing(false);
}

void S3ListingReader::feed(const char* data, size_t size)
{
    if (m_stopped)
        return;
    // The bytes are copied, so the caller may reuse its buffer after the call.
    m_reader.addData(QByteArray(data, qsizetype(size)));
    read();
}

void S3ListingReader::finish()
{
    // No bytes are added here, and an item whose end tag never came is not handed over.
    read();
}

void S3ListingReader::read()
{
    while (!m_stopped && !m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            m_stopped = true;
            return;
        case QXmlStreamReader::StartElement: {
            ++m_depth;
            m_text.clear();
            const QStringView name = m_reader.qualifiedName();
            // Only items where the reply puts them: an element of that name elsewhere is no
            // item of its own.
            if (!m_current) {
                // The root has depth 1, so Contents and CommonPrefixes are its children, while a
                // Bucket sits one deeper, inside Buckets.
                if (m_depth == 2 && name == QLatin1String("Contents"))
                    m_current = Item { Item::object, {}, {}, {} };
                else if (m_depth == 2 && name == QLatin1String("CommonPrefixes"))
                    m_current = Item { Item::prefix, {}, {}, {} };
                else if (m_depth == 3 && name == QLatin1String("Bucket"))
                    m_current = Item { Item::bucket, {}, {}, {} };
                if (m_current)
                    m_itemDepth = m_depth;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Bounds the memory one element can take. The size is tested before appending, so the
            // last piece may carry the text past 65536 characters.
            if (m_text.size() < 64 * 1024)
                m_text += m_reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            const QStringView name = m_reader.qualifiedName();
            --m_depth;
            // The depth has already dropped. For a Contents at depth 2, its own end tag gives 1
            // and closes the item, </Key> gives 2 and fills a field, and the end of Owner's ID
            // gives 3 and is ignored.
            if (m_current && m_depth == m_itemDepth - 1) {
                const Item done = std::move(*m_current);
                // The item is cleared before the callback runs, so an exception from it leaves no
                // finished item open.
                m_current.reset();
                m_item(done);
            } else if (m_current && m_depth == m_itemDepth) {
                // Indexed by Item::Kind, so the order must follow that enum: object, prefix,
                // bucket.
                static const QLatin1String keys[] = { QLatin1String("Key"), QLatin1String("Prefix"), QLatin1String("Name") };
                if (name == keys[m_current->kind])
                    m_current->key = m_text.trimmed();
                else if (name == QLatin1String("Size"))
                    m_current->size = m_text.trimmed();
                else if (name == QLatin1String(m_current->kind == Item::bucket ? "CreationDate" : "LastModified"))
                    m_current->lastModified = m_text.trimmed();
            } else if (m_depth == 1) {
                // Only direct children of the root reach this point. The first token stands, while
                // a later IsTruncated would replace an earlier one.
                if (name == QLatin1String("IsTruncated"))
                    m_truncated = m_text.trimmed() == QLatin1String("true");
                else if (name == QLatin1String("NextContinuationToken") && !m_next)
                    m_next = m_text.trimmed();
            }
            m_text.clear();
            break;
        }
        case QXmlStreamReader::Invalid:
            // The end of what has arrived so far; anything else is a fault, and what was
            // read before it stands.
            if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                m_stopped = true;
            return;
        default:
            break;
        }
    }
}
