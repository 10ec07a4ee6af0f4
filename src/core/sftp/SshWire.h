#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <optional>

// The SSH wire encoding of key blobs, key files and agent messages: big-endian 32-bit
// numbers, and strings and multiple-precision integers each preceded by their length.
namespace SshWire
{
inline void putUint32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

inline void putString(QByteArray& out, const QByteArray& value)
{
    putUint32(out, quint32(value.size()));
    out.append(value);
}

// A non-negative integer given by its big-endian magnitude: leading zero bytes go, and
// one zero byte comes first when the top bit is set, so it never reads as negative.
inline void putMpint(QByteArray& out, QByteArray magnitude)
{
    qsizetype zeros = 0;
    while (zeros < magnitude.size() && magnitude.at(zeros) == 0)
        ++zeros;
    magnitude.remove(0, zeros);
    if (!magnitude.isEmpty() && (quint8(magnitude.at(0)) & 0x80))
        magnitude.prepend('\0');
    putString(out, magnitude);
}

// Reads fields one after the other; each read fails (none) once the data runs short. It
// reads the caller's bytes where they are, which must outlive it: a secret's fields can
// be taken as views and never copied.
class Reader
{
public:
    explicit Reader(QByteArrayView data)
        : m_data(data)
    {
    }
    explicit Reader(const QByteArray& data)
        : m_data(data)
    {
    }
    // A temporary would be gone before the first read.
    explicit Reader(QByteArray&&) = delete;

    std::optional<quint32> uint32()
    {
        if (m_data.size() - m_at < 4)
            return std::nullopt;
        const quint32 value = qFromBigEndian<quint32>(m_data.data() + m_at);
        m_at += 4;
        return value;
    }
    std::optional<quint8> byte()
    {
        if (m_at >= m_data.size())
            return std::nullopt;
        return quint8(m_data.at(m_at++));
    }
    // A string field where it stands in the data, not copied.
    std::optional<QByteArrayView> view()
    {
        const std::optional<quint32> length = uint32();
        if (!length || *length > quint64(m_data.size() - m_at))
            return std::nullopt;
        const QByteArrayView value = m_data.sliced(m_at, qsizetype(*length));
        m_at += qsizetype(*length);
        return value;
    }
    std::optional<QByteArray> string()
    {
        const std::optional<QByteArrayView> value = view();
        return value ? std::optional<QByteArray>(value->toByteArray()) : std::nullopt;
    }
    std::optional<QByteArrayView> bytes(qsizetype count)
    {
        if (count < 0 || count > m_data.size() - m_at)
            return std::nullopt;
        const QByteArrayView value = m_data.sliced(m_at, count);
        m_at += count;
        return value;
    }
    QByteArray rest() const { return m_data.sliced(m_at).toByteArray(); }
    bool atEnd() const { return m_at >= m_data.size(); }

private:
    QByteArrayView m_data;
    qsizetype m_at = 0;
};
} // namespace SshWire
