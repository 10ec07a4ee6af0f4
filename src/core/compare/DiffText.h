#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The lines of one text file, held as one buffer of UTF-8 with the bounds of each line:
// a 100,000-line file costs two allocations, not one string per line, and the diff hashes
// the lines where they lie. Copies share the buffer; never changed once made.
class DiffText final
{
public:
    DiffText();

    // Cuts text at the line separators (LF, VT, FF, CR, NEL, U+2028, U+2029; CR LF is
    // one), keeping empty pieces but dropping an empty last one. Bytes that are not valid
    // UTF-8 are read as ISO Latin-1, one character per byte; a leading byte-order mark of
    // valid UTF-8 is no part of the first line.
    static DiffText fromUtf8(QByteArray utf8);
    // Bytes that are not valid UTF-8, one character per byte.
    static DiffText fromLatin1(QByteArrayView latin1);
    // Lines given one by one: none is cut further.
    static DiffText fromLines(const QStringList& lines);

    int size() const { return int(m_data->lines.size()); }
    bool isEmpty() const { return size() == 0; }
    QByteArrayView bytes(int line) const
    {
        const Line& l = m_data->lines[size_t(line)];
        return QByteArrayView(m_data->utf8.constData() + l.start, l.end - l.start);
    }
    // The hash of a line's bytes (hashOf), made while the line was cut.
    std::uint64_t hash(int line) const { return m_data->lines[size_t(line)].hash; }
    // The lines, in ascending order, holding a character from U+0300 on: only they may
    // have a canonically equivalent twin spelled with other bytes.
    const std::vector<int>& composable() const { return m_data->composable; }
    // The whole buffer: every line's bytes lie inside it.
    const char* constData() const { return m_data->utf8.constData(); }
    QString line(int line) const { return QString::fromUtf8(bytes(line)); }
    QStringList toStringList() const;

    static std::uint64_t hashOf(const char* bytes, size_t size);

private:
    struct Line {
        int start;
        int end;
        std::uint64_t hash;
    };
    struct Data {
        QByteArray utf8;
        std::vector<Line> lines;
        std::vector<int> composable;
    };
    // False, with the lines cut so far, at the first byte that is not valid UTF-8.
    static bool split(const QByteArray& utf8, Data& data);
    explicit DiffText(std::shared_ptr<const Data> data)
        : m_data(std::move(data))
    {
    }
    std::shared_ptr<const Data> m_data;
};
