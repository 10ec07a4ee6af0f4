#include "core/remote/S3XML.h"

#include <QXmlStreamReader>

S3XML S3XML::parse(const QByteArray& body)
{
    static const QStringList repeating { QStringLiteral("Contents"), QStringLiteral("CommonPrefixes"), QStringLiteral("Bucket") };
    S3XML xml;
    QXmlStreamReader reader(body);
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
    for (const auto& element : all) {
        if (element.first == name)
            return element.second;
    }
    return std::nullopt;
}
