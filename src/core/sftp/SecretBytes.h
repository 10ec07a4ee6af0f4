#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <utility>

// Bytes that must not outlive their use: key material, passphrases, passwords. The
// storage is never shared (no implicit sharing, no copies: only moves) and is wiped in
// place before it goes back to the allocator, also when it shrinks. A QByteArray would
// share its storage with every copy, so that wiping one copy detaches it and leaves the
// original to be freed as it was.
class SecretBytes final
{
public:
    SecretBytes() = default;
    // `size` zero bytes.
    explicit SecretBytes(qsizetype size);
    explicit SecretBytes(QByteArrayView bytes);
    // The UTF-8 form of `text`, encoded straight into the secret storage.
    static SecretBytes fromUtf8(QStringView text);

    SecretBytes(SecretBytes&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { release(); }

    char* data() { return m_data; }
    const char* constData() const { return m_data; }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(m_data); }
    const unsigned char* constBytes() const { return reinterpret_cast<const unsigned char*>(m_data); }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const { return QByteArrayView(m_data, m_size); }
    // A C string for libraries that take one: the storage always holds a zero after the
    // last byte.
    const char* cString() const { return m_data ? m_data : ""; }

    // Keeps the first `size` bytes; the rest is wiped.
    void truncate(qsizetype size);
    // Wipes the bytes now; the object is empty afterwards.
    void clear() { release(); }

private:
    void release() noexcept;

    char* m_data = nullptr; // m_capacity + 1 bytes, the last one always zero
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};
