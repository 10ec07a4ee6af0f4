#include "core/sftp/SecretBytes.h"

#include <QStringEncoder>

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <new>

SecretBytes::SecretBytes(qsizetype size)
{
    if (size <= 0)
        return;
    m_data = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    if (!m_data)
        throw std::bad_alloc();
    m_size = size;
    m_capacity = size;
}

SecretBytes::SecretBytes(QByteArrayView bytes)
    : SecretBytes(bytes.size())
{
    if (m_data)
        std::memcpy(m_data, bytes.data(), size_t(bytes.size()));
}

SecretBytes SecretBytes::fromUtf8(QStringView text)
{
    // At most three bytes for each UTF-16 unit.
    SecretBytes secret(text.size() * 3);
    if (secret.isEmpty())
        return secret;
    QStringEncoder encoder(QStringEncoder::Utf8);
    const char* end = encoder.appendToBuffer(secret.data(), text);
    secret.truncate(end - secret.constData());
    return secret;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void SecretBytes::truncate(qsizetype size)
{
    if (size < 0 || size >= m_size)
        return;
    OPENSSL_cleanse(m_data + size, size_t(m_size - size));
    m_size = size;
}

void SecretBytes::release() noexcept
{
    if (m_data) {
        OPENSSL_cleanse(m_data, size_t(m_capacity) + 1);
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}
