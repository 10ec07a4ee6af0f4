#include "core/sftp/BcryptPbkdf.h"

#include "core/sftp/SecretBytes.h"

#include <QByteArray>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <mutex>

namespace
{
constexpr BN_ULONG kBnError = static_cast<BN_ULONG>(-1); // BN_div_word's failure
constexpr int kRounds = 16; // Blowfish's rounds; the P-array holds kRounds + 2 words

struct Blowfish {
    std::array<quint32, kRounds + 2> p;
    std::array<std::array<quint32, 256>, 4> s;
};

// Blowfish starts from the hexadecimal digits of pi's fraction: the P-array takes the
// first 18 words, the four S-boxes the next 1,024. They are worked out once, with
// Machin's formula pi = 16·atan(1/5) − 4·atan(1/239) in integers scaled by 16^8346.
bool arctanInverse(BIGNUM* total, const BIGNUM* one, BN_ULONG x, BN_CTX* ctx)
{
    BIGNUM* term = BN_CTX_get(ctx);
    BIGNUM* part = BN_CTX_get(ctx);
    if (!part || !BN_copy(term, one) || BN_div_word(term, x) == kBnError || !BN_copy(total, term))
        return false;
    for (BN_ULONG n = 1; !BN_is_zero(term); ++n) {
        if (BN_div_word(term, x * x) == kBnError || !BN_copy(part, term) || BN_div_word(part, 2 * n + 1) == kBnError)
            return false;
        if (!(n % 2 ? BN_sub(total, total, part) : BN_add(total, total, part)))
            return false;
    }
    return true;
}

std::optional<Blowfish> piState()
{
    constexpr int words = kRounds + 2 + 4 * 256;
    constexpr int digits = words * 8 + 10; // ten guard digits
    BN_CTX* ctx = BN_CTX_new();
    if (!ctx)
        return std::nullopt;
    BN_CTX_start(ctx);
    BIGNUM* one = BN_CTX_get(ctx);
    BIGNUM* a = BN_CTX_get(ctx);
    BIGNUM* b = BN_CTX_get(ctx);
    std::optional<Blowfish> state;
    if (b && BN_set_word(one, 1) && BN_lshift(one, one, 4 * digits) && arctanInverse(a, one, 5, ctx)
        && arctanInverse(b, one, 239, ctx) && BN_mul_word(a, 16) && BN_mul_word(b, 4) && BN_sub(a, a, b)
        && BN_mask_bits(a, 4 * digits) && BN_rshift(a, a, 4 * 10)) {
        // `a` is now the fraction's first words·8 hex digits; its bytes, most significant first.
        std::array<unsigned char, words * 4> bytes {};
        if (BN_bn2binpad(a, bytes.data(), int(bytes.size())) == int(bytes.size())) {
            Blowfish made;
            auto word = [&bytes](int i) {
                return quint32(bytes[4 * i]) << 24 | quint32(bytes[4 * i + 1]) << 16 | quint32(bytes[4 * i + 2]) << 8
                    | quint32(bytes[4 * i + 3]);
            };
            for (int i = 0; i < kRounds + 2; ++i)
                made.p[i] = word(i);
            for (int box = 0; box < 4; ++box) {
                for (int i = 0; i < 256; ++i)
                    made.s[box][i] = word(kRounds + 2 + box * 256 + i);
            }
            state = made;
        }
    }
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    return state;
}

const std::optional<Blowfish>& initialState()
{
    static const std::optional<Blowfish> state = piState();
    return state;
}

quint32 f(const Blowfish& c, quint32 x)
{
    return ((c.s[0][x >> 24] + c.s[1][(x >> 16) & 0xff]) ^ c.s[2][(x >> 8) & 0xff]) + c.s[3][x & 0xff];
}

void encipher(const Blowfish& c, quint32& left, quint32& right)
{
    quint32 l = left ^ c.p[0];
    quint32 r = right;
    for (int i = 1; i <= kRounds; i += 2) {
        r ^= f(c, l) ^ c.p[i];
        l ^= f(c, r) ^ c.p[i + 1];
    }
    left = r ^ c.p[kRounds + 1];
    right = l;
}

// The next 32 bits of `data` taken as a cycle, from `at`.
quint32 streamWord(const unsigned char* data, size_t length, size_t& at)
{
    quint32 word = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= length)
            at = 0;
        word = (word << 8) | data[at++];
    }
    return word;
}

// The expensive key schedule: the key goes into the P-array, then every P and S word is
// replaced by encryptions of the running block, which takes in `salt` as it goes (no
// salt: the plain Blowfish schedule).
void expand(Blowfish& c, const unsigned char* salt, size_t saltLength, const unsigned char* key, size_t keyLength)
{
    size_t at = 0;
    for (quint32& word : c.p)
        word ^= streamWord(key, keyLength, at);
    at = 0;
    quint32 left = 0;
    quint32 right = 0;
    auto next = [&](quint32& a, quint32& b) {
        if (salt) {
            left ^= streamWord(salt, saltLength, at);
            right ^= streamWord(salt, saltLength, at);
        }
        encipher(c, left, right);
        a = left;
        b = right;
    };
    for (int i = 0; i < kRounds + 2; i += 2)
        next(c.p[i], c.p[i + 1]);
    for (auto& box : c.s) {
        for (int i = 0; i < 256; i += 2)
            next(box[i], box[i + 1]);
    }
}

constexpr size_t kHashWords = 8;
constexpr size_t kHashSize = kHashWords * 4;

// One bcrypt hash of the SHA-512 digests of the password and the salt.
void bcryptHash(const Blowfish& start, const unsigned char* sha2pass, const unsigned char* sha2salt, unsigned char* out)
{
    Blowfish state = start;
    expand(state, sha2salt, SHA512_DIGEST_LENGTH, sha2pass, SHA512_DIGEST_LENGTH);
    for (int i = 0; i < 64; ++i) {
        expand(state, nullptr, 0, sha2salt, SHA512_DIGEST_LENGTH);
        expand(state, nullptr, 0, sha2pass, SHA512_DIGEST_LENGTH);
    }
    static const char magic[] = "OxychromaticBlowfishSwatDynamite";
    std::array<quint32, kHashWords> data {};
    size_t at = 0;
    for (quint32& word : data)
        word = streamWord(reinterpret_cast<const unsigned char*>(magic), kHashSize, at);
    for (int i = 0; i < 64; ++i) {
        for (size_t w = 0; w < kHashWords; w += 2)
            encipher(state, data[w], data[w + 1]);
    }
    for (size_t i = 0; i < kHashWords; ++i) {
        out[4 * i + 3] = quint8(data[i] >> 24);
        out[4 * i + 2] = quint8(data[i] >> 16);
        out[4 * i + 1] = quint8(data[i] >> 8);
        out[4 * i + 0] = quint8(data[i]);
    }
    OPENSSL_cleanse(&state, sizeof state);
    OPENSSL_cleanse(data.data(), sizeof data);
}
} // namespace

BcryptPbkdf::Result BcryptPbkdf::derive(QByteArrayView password, QByteArrayView salt, unsigned rounds, int length,
    SecretBytes* key, const std::function<bool()>& cancelled)
{
    key->clear();
    const std::optional<Blowfish>& start = initialState();
    if (!start || rounds < 1 || rounds > maxRounds || password.isEmpty() || salt.isEmpty() || length <= 0
        || size_t(length) > kHashSize * kHashSize || salt.size() > (1 << 20))
        return Result::refused;
    SecretBytes out(length);
    const size_t stride = (size_t(length) + kHashSize - 1) / kHashSize;
    size_t amount = (size_t(length) + stride - 1) / stride;
    // The digests and blocks below are as secret as the key they make.
    struct Scratch {
        unsigned char sha2pass[SHA512_DIGEST_LENGTH];
        unsigned char sha2salt[SHA512_DIGEST_LENGTH];
        unsigned char block[kHashSize];
        unsigned char hash[kHashSize];
        ~Scratch() { OPENSSL_cleanse(this, sizeof *this); }
    } s;
    SHA512(reinterpret_cast<const unsigned char*>(password.data()), size_t(password.size()), s.sha2pass);
    QByteArray counted = salt.toByteArray();
    counted.resize(salt.size() + 4);
    size_t left = size_t(length);
    for (quint32 count = 1; left > 0; ++count) {
        qToBigEndian(count, counted.data() + salt.size());
        SHA512(reinterpret_cast<const unsigned char*>(counted.constData()), size_t(counted.size()), s.sha2salt);
        bcryptHash(*start, s.sha2pass, s.sha2salt, s.hash);
        std::memcpy(s.block, s.hash, kHashSize);
        for (unsigned round = 1; round < rounds; ++round) {
            if (cancelled && cancelled())
                return Result::cancelled;
            SHA512(s.hash, kHashSize, s.sha2salt);
            bcryptHash(*start, s.sha2pass, s.sha2salt, s.hash);
            for (size_t j = 0; j < kHashSize; ++j)
                s.block[j] ^= s.hash[j];
        }
        // The output is spread over the key, not laid out block after block.
        amount = std::min(amount, left);
        size_t i = 0;
        for (; i < amount; ++i) {
            const size_t dest = i * stride + (count - 1);
            if (dest >= size_t(length))
                break;
            out.bytes()[dest] = s.block[i];
        }
        left -= i;
    }
    *key = std::move(out);
    return Result::derived;
}
