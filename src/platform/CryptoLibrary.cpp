// The program is not linked to OpenSSL's libcrypto: the functions below stand in for the
// ones it calls (reading and signing with SSH keys, the certificate pins of FTPS, the
// checksums of S3 uploads, the signature of the update feed) and load the library the
// first time one of them is called. libcrypto sets itself up on first use, from any thread.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "platform/LazyLibrary.h"

#include <cstring>

namespace
{
#define CRYPTO_FUNCTIONS(X)                                                                                                      \
    X(BIO_free)                                                                                                                  \
    X(BIO_new_mem_buf)                                                                                                           \
    X(BN_CTX_end)                                                                                                                \
    X(BN_CTX_free)                                                                                                               \
    X(BN_CTX_get)                                                                                                                \
    X(BN_CTX_new)                                                                                                                \
    X(BN_CTX_secure_new)                                                                                                         \
    X(BN_CTX_start)                                                                                                              \
    X(BN_add)                                                                                                                    \
    X(BN_bin2bn)                                                                                                                 \
    X(BN_bn2bin)                                                                                                                 \
    X(BN_bn2binpad)                                                                                                              \
    X(BN_clear_free)                                                                                                             \
    X(BN_copy)                                                                                                                   \
    X(BN_div)                                                                                                                    \
    X(BN_div_word)                                                                                                               \
    X(BN_free)                                                                                                                   \
    X(BN_is_zero)                                                                                                                \
    X(BN_lshift)                                                                                                                 \
    X(BN_mask_bits)                                                                                                              \
    X(BN_mul_word)                                                                                                               \
    X(BN_new)                                                                                                                    \
    X(BN_num_bits)                                                                                                               \
    X(BN_rshift)                                                                                                                 \
    X(BN_secure_new)                                                                                                             \
    X(BN_set_word)                                                                                                               \
    X(BN_sub)                                                                                                                    \
    X(CRYPTO_free)                                                                                                               \
    X(ERR_clear_error)                                                                                                           \
    X(EVP_CIPHER_CTX_ctrl)                                                                                                       \
    X(EVP_CIPHER_CTX_free)                                                                                                       \
    X(EVP_CIPHER_CTX_new)                                                                                                        \
    X(EVP_CIPHER_CTX_set_padding)                                                                                                \
    X(EVP_DecryptFinal_ex)                                                                                                       \
    X(EVP_DecryptInit_ex)                                                                                                        \
    X(EVP_DecryptUpdate)                                                                                                         \
    X(EVP_DigestFinal_ex)                                                                                                        \
    X(EVP_DigestInit_ex)                                                                                                         \
    X(EVP_DigestSign)                                                                                                            \
    X(EVP_DigestSignInit)                                                                                                        \
    X(EVP_DigestUpdate)                                                                                                          \
    X(EVP_DigestVerify)                                                                                                          \
    X(EVP_DigestVerifyInit)                                                                                                      \
    X(EVP_MD_CTX_free)                                                                                                           \
    X(EVP_MD_CTX_new)                                                                                                            \
    X(EVP_PKEY_CTX_free)                                                                                                         \
    X(EVP_PKEY_CTX_new_from_name)                                                                                                \
    X(EVP_PKEY_CTX_new_id)                                                                                                       \
    X(EVP_PKEY_free)                                                                                                             \
    X(EVP_PKEY_fromdata)                                                                                                         \
    X(EVP_PKEY_fromdata_init)                                                                                                    \
    X(EVP_PKEY_get_bn_param)                                                                                                     \
    X(EVP_PKEY_get_raw_public_key)                                                                                               \
    X(EVP_PKEY_is_a)                                                                                                             \
    X(EVP_PKEY_keygen)                                                                                                           \
    X(EVP_PKEY_keygen_init)                                                                                                      \
    X(EVP_PKEY_new_raw_public_key)                                                                                               \
    X(EVP_aes_128_cbc)                                                                                                           \
    X(EVP_aes_128_ctr)                                                                                                           \
    X(EVP_aes_192_cbc)                                                                                                           \
    X(EVP_aes_192_ctr)                                                                                                           \
    X(EVP_aes_256_cbc)                                                                                                           \
    X(EVP_aes_256_ctr)                                                                                                           \
    X(EVP_aes_256_gcm)                                                                                                           \
    X(EVP_md5)                                                                                                                   \
    X(EVP_sha1)                                                                                                                  \
    X(EVP_sha256)                                                                                                                \
    X(EVP_sha512)                                                                                                                \
    X(OPENSSL_cleanse)                                                                                                           \
    X(OSSL_PARAM_BLD_free)                                                                                                       \
    X(OSSL_PARAM_BLD_new)                                                                                                        \
    X(OSSL_PARAM_BLD_push_BN)                                                                                                    \
    X(OSSL_PARAM_BLD_to_param)                                                                                                   \
    X(OSSL_PARAM_free)                                                                                                           \
    X(PEM_read_bio_PUBKEY)                                                                                                       \
    X(PEM_read_bio_PrivateKey)                                                                                                   \
    X(PEM_read_bio_X509)                                                                                                         \
    X(SHA512)                                                                                                                    \
    X(X509_free)                                                                                                                 \
    X(X509_get_X509_PUBKEY)                                                                                                      \
    X(i2d_X509_PUBKEY)

// Each entry expands to an enumerator with the prefix slot_, as slot_OPENSSL_cleanse below shows,
// numbered from 0: BIO_free is 0, BIO_new_mem_buf 1, and so on. functionCount comes after the last
// entry, so its value is the number of entries. The enum is unscoped so that its values serve
// directly as array size and index.
enum : int { CRYPTO_FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
// Runs parallel to the enum: the string at a slot's number is the name of that slot's function.
// Both must keep expanding the same list, or a call would reach a function with another signature.
const char* const names[] = { CRYPTO_FUNCTIONS(BRIVEL_LAZY_NAME) };
// One address per slot, in static storage, so all of them are null before anything runs. The table
// belongs to this file but is handed to the loader, which is why it isn't const.
void* addresses[functionCount];

constinit LazyLibrary crypto("libcrypto.so.3", names, addresses, functionCount);
} // namespace

QString LazyLibraries::cryptoProblem()
{
    return crypto.problem();
}

extern "C" {

// The definitions have C linkage and the exact names of the OpenSSL headers included above, so
// calls compiled against those headers link to them. The headers' declarations also check them: a
// parameter list that differs is a compile error. The argument after the function's name is the
// failure value, here 0. BIO_free reports a result, so it uses the calling form with a value,
// unlike the void free functions below.
int BIO_free(BIO* a)
{
    return BRIVEL_LAZY_CALL(crypto, BIO_free, 0, a);
}

// The memory BIO reads straight from the caller's buffer without copying it, so the buffer must
// outlive the BIO. A negative len means that buf is a C string whose length is to be measured.
BIO* BIO_new_mem_buf(const void* buf, int len)
{
    return BRIVEL_LAZY_CALL(crypto, BIO_new_mem_buf, nullptr, buf, len);
}

// A void function has no failure value, so (void)0 fills that place in the macro. It ends the
// frame opened by BN_CTX_start: numbers taken with BN_CTX_get since then go back to the context
// and must not be used afterwards.
void BN_CTX_end(BN_CTX* ctx)
{
    BRIVEL_LAZY_CALL(crypto, BN_CTX_end, (void)0, ctx);
}

// The release form takes no failure value, as a free function has nothing to report. What is freed
// here was made by libcrypto, so a program that never got the library has no such object to pass.
void BN_CTX_free(BN_CTX* c)
{
    BRIVEL_LAZY_RELEASE(crypto, BN_CTX_free, c);
}

// Numbers from here belong to the context and must not be freed one by one. BN_CTX_start can't
// report a failure, so the nullptr returned here is where the caller finds out.
BIGNUM* BN_CTX_get(BN_CTX* ctx)
{
    return BRIVEL_LAZY_CALL(crypto, BN_CTX_get, nullptr, ctx);
}

BN_CTX* BN_CTX_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, BN_CTX_new, nullptr);
}

// Like BN_CTX_new, but the numbers it lends come from the secure heap where one has been set up,
// which suits temporaries derived from a private key.
BN_CTX* BN_CTX_secure_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, BN_CTX_secure_new, nullptr);
}

void BN_CTX_start(BN_CTX* ctx)
{
    BRIVEL_LAZY_CALL(crypto, BN_CTX_start, (void)0, ctx);
}

int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b)
{
    return BRIVEL_LAZY_CALL(crypto, BN_add, 0, r, a, b);
}

// Reads s as a big-endian unsigned number: the bytes 01 00 give 256. With ret null a new number is
// made, which the caller must free; otherwise ret is filled and returned.
BIGNUM* BN_bin2bn(const unsigned char* s, int len, BIGNUM* ret)
{
    return BRIVEL_LAZY_CALL(crypto, BN_bin2bn, nullptr, s, len, ret);
}

// Writes no leading zeros, so the length varies with the value: 256 takes two bytes, 255 one, and
// zero none. The failure value 0 is therefore also the regular result for the number zero.
int BN_bn2bin(const BIGNUM* a, unsigned char* to)
{
    return BRIVEL_LAZY_CALL(crypto, BN_bn2bin, 0, a, to);
}

int BN_bn2binpad(const BIGNUM* a, unsigned char* to, int tolen)
{
    return BRIVEL_LAZY_CALL(crypto, BN_bn2binpad, 0, a, to, tolen);
}

// Overwrites the number's memory before freeing it, which plain BN_free doesn't promise. Private
// key parts belong here.
void BN_clear_free(BIGNUM* a)
{
    BRIVEL_LAZY_RELEASE(crypto, BN_clear_free, a);
}

BIGNUM* BN_copy(BIGNUM* a, const BIGNUM* b)
{
    return BRIVEL_LAZY_CALL(crypto, BN_copy, nullptr, a, b);
}

// Either dv or rem may be null when only the other result is wanted. The context supplies the
// temporaries and can't be null.
int BN_div(BIGNUM* dv, BIGNUM* rem, const BIGNUM* m, const BIGNUM* d, BN_CTX* ctx)
{
    return BRIVEL_LAZY_CALL(crypto, BN_div, 0, dv, rem, m, d, ctx);
}

// Divides a in place and returns the remainder: 17 divided by 5 leaves 3 in a and returns 2. Zero
// is an ordinary remainder, so failure is the largest BN_ULONG instead. No true remainder can
// equal it, because a remainder is smaller than w.
unsigned long BN_div_word(BIGNUM* a, unsigned long w)
{
    return BRIVEL_LAZY_CALL(crypto, BN_div_word, static_cast<BN_ULONG>(-1), a, w);
}

void BN_free(BIGNUM* a)
{
    BRIVEL_LAZY_RELEASE(crypto, BN_free, a);
}

// The failure value 0 reads as "not zero", so this answer alone can't tell a caller that the
// library is there.
int BN_is_zero(const BIGNUM* a)
{
    return BRIVEL_LAZY_CALL(crypto, BN_is_zero, 0, a);
}

int BN_lshift(BIGNUM* r, const BIGNUM* a, int n)
{
    return BRIVEL_LAZY_CALL(crypto, BN_lshift, 0, r, a, n);
}

// Keeps the low n bits of a: 13 (binary 1101) masked to 3 bits becomes 5. It also returns 0,
// leaving a alone, when n lies beyond the words a occupies, such as 200 bits for the number 13.
int BN_mask_bits(BIGNUM* a, int n)
{
    return BRIVEL_LAZY_CALL(crypto, BN_mask_bits, 0, a, n);
}

// Multiplies a in place. With BN_add, or with BN_div_word for the way back, it is the usual means
// of converting between number bases digit by digit.
int BN_mul_word(BIGNUM* a, unsigned long w)
{
    return BRIVEL_LAZY_CALL(crypto, BN_mul_word, 0, a, w);
}

BIGNUM* BN_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, BN_new, nullptr);
}

// Places the number's digits on the secure heap where one has been set up. The result is freed
// like any other number, preferably with BN_clear_free.
BIGNUM* BN_secure_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, BN_secure_new, nullptr);
}

// The header's BN_num_bytes macro is built on this function as (bits + 7) / 8, so it comes through
// here as well: 9 bits give 2 bytes. The failure value 0 gives 7 / 8, that is 0 bytes, the same as
// for the number zero.
int BN_num_bits(const BIGNUM* a)
{
    return BRIVEL_LAZY_CALL(crypto, BN_num_bits, 0, a);
}

int BN_rshift(BIGNUM* r, const BIGNUM* a, int n)
{
    return BRIVEL_LAZY_CALL(crypto, BN_rshift, 0, r, a, n);
}

int BN_set_word(BIGNUM* a, unsigned long w)
{
    return BRIVEL_LAZY_CALL(crypto, BN_set_word, 0, a, w);
}

int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b)
{
    return BRIVEL_LAZY_CALL(crypto, BN_sub, 0, r, a, b);
}

// Code calls this through the OPENSSL_free macro, which adds the file and line of the call; that
// is why a free function takes three arguments. It is for memory that libcrypto allocated, not for
// memory from malloc or new.
void CRYPTO_free(void* ptr, const char* file, int line)
{
    BRIVEL_LAZY_RELEASE(crypto, CRYPTO_free, ptr, file, line);
}

// Empties the calling thread's error queue, so that errors left by an earlier operation aren't
// taken for those of the next.
void ERR_clear_error(void)
{
    BRIVEL_LAZY_CALL(crypto, ERR_clear_error, (void)0);
}

// The general control call of a cipher context: what arg and ptr mean depends on type. For GCM
// this is the way to set the nonce length and to hand over the expected tag, which must be in
// place before EVP_DecryptFinal_ex.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_CIPHER_CTX_ctrl, 0, ctx, type, arg, ptr);
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c)
{
    BRIVEL_LAZY_RELEASE(crypto, EVP_CIPHER_CTX_free, c);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_CIPHER_CTX_new, nullptr);
}

// Padding is on by default. When it is turned off, the total length of the data must be a multiple
// of the block size, or EVP_DecryptFinal_ex fails.
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* c, int pad)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_CIPHER_CTX_set_padding, 0, c, pad);
}

// A result of 0 is also what wrong padding or, for GCM, a tag that doesn't match gives. Callers
// must then discard what EVP_DecryptUpdate has already written, since the plain text is confirmed
// only here.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DecryptFinal_ex, 0, ctx, outm, outl);
}

// A null cipher, key or iv means "keep what is set", which lets a caller choose the cipher first
// and give key and nonce in a second call.
int EVP_DecryptInit_ex(
    EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DecryptInit_ex, 0, ctx, cipher, impl, key, iv);
}

// For a block cipher out needs room for up to one block more than inl, because bytes held back
// from the call before may come out with this one.
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DecryptUpdate, 0, ctx, out, outl, in, inl);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestFinal_ex, 0, ctx, md, s);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestInit_ex, 0, ctx, type, impl);
}

// Called with sigret null it only reports the largest signature size in siglen; the second call
// signs and sets the true size. Ed25519 needs this one-shot form, as it can't take its data in
// pieces.
int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestSign, 0, ctx, sigret, siglen, tbs, tbslen);
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestSignInit, 0, ctx, pctx, type, e, pkey);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestUpdate, 0, ctx, d, cnt);
}

// Only 1 means that the signature matches. The failure value 0 is the answer for a signature that
// doesn't match, so without the library nothing passes as verified. Callers must compare with 1,
// since libcrypto may also return a negative value for other errors.
int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs, size_t tbslen)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestVerify, 0, ctx, sigret, siglen, tbs, tbslen);
}

// type must be null for Ed25519, which has its hash built in. A context returned through pctx
// belongs to ctx and isn't freed separately.
int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_DigestVerifyInit, 0, ctx, pctx, type, e, pkey);
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx)
{
    BRIVEL_LAZY_RELEASE(crypto, EVP_MD_CTX_free, ctx);
}

EVP_MD_CTX* EVP_MD_CTX_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_MD_CTX_new, nullptr);
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx)
{
    BRIVEL_LAZY_RELEASE(crypto, EVP_PKEY_CTX_free, ctx);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_name(OSSL_LIB_CTX* libctx, const char* name, const char* propquery)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_CTX_new_from_name, nullptr, libctx, name, propquery);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, ENGINE* e)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_CTX_new_id, nullptr, id, e);
}

void EVP_PKEY_free(EVP_PKEY* pkey)
{
    BRIVEL_LAZY_RELEASE(crypto, EVP_PKEY_free, pkey);
}

// Needs EVP_PKEY_fromdata_init on the same context first. param is the array made by
// OSSL_PARAM_BLD_to_param, and selection says which parts of the key it is meant to hold.
int EVP_PKEY_fromdata(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM param[])
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_fromdata, 0, ctx, ppkey, selection, param);
}

int EVP_PKEY_fromdata_init(EVP_PKEY_CTX* ctx)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_fromdata_init, 0, ctx);
}

// With *bn null a new number is made, which the caller must free. For a private component that
// should be done with BN_clear_free.
int EVP_PKEY_get_bn_param(const EVP_PKEY* pkey, const char* key_name, BIGNUM** bn)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_get_bn_param, 0, pkey, key_name, bn);
}

// With pub null it only reports the length needed in len. It works for key types that have a raw
// form, such as Ed25519 and X25519, and fails for RSA.
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, unsigned char* pub, size_t* len)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_get_raw_public_key, 0, pkey, pub, len);
}

int EVP_PKEY_is_a(const EVP_PKEY* pkey, const char* name)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_is_a, 0, pkey, name);
}

int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_keygen, 0, ctx, ppkey);
}

int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_keygen_init, 0, ctx);
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* pub, size_t len)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_PKEY_new_raw_public_key, nullptr, type, e, pub, len);
}

// The cipher and digest getters hand out constant objects owned by libcrypto, which callers don't
// free. Their failure value nullptr would mean "keep what is set" to the init functions, but those
// go through the same library and return 0 themselves when it is missing.
const EVP_CIPHER* EVP_aes_128_cbc(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_128_cbc, nullptr);
}

const EVP_CIPHER* EVP_aes_128_ctr(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_128_ctr, nullptr);
}

const EVP_CIPHER* EVP_aes_192_cbc(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_192_cbc, nullptr);
}

const EVP_CIPHER* EVP_aes_192_ctr(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_192_ctr, nullptr);
}

const EVP_CIPHER* EVP_aes_256_cbc(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_256_cbc, nullptr);
}

const EVP_CIPHER* EVP_aes_256_ctr(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_256_ctr, nullptr);
}

const EVP_CIPHER* EVP_aes_256_gcm(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_aes_256_gcm, nullptr);
}

const EVP_MD* EVP_md5(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_md5, nullptr);
}

const EVP_MD* EVP_sha1(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_sha1, nullptr);
}

const EVP_MD* EVP_sha256(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_sha256, nullptr);
}

const EVP_MD* EVP_sha512(void)
{
    return BRIVEL_LAZY_CALL(crypto, EVP_sha512, nullptr);
}

// Secrets are wiped whether or not the library could be loaded.
void OPENSSL_cleanse(void* ptr, size_t len)
{
    if (crypto.loaded())
        crypto.function<decltype(&::OPENSSL_cleanse)>(slot_OPENSSL_cleanse)(ptr, len);
    else
        explicit_bzero(ptr, len);
}

void OSSL_PARAM_BLD_free(OSSL_PARAM_BLD* bld)
{
    BRIVEL_LAZY_RELEASE(crypto, OSSL_PARAM_BLD_free, bld);
}

OSSL_PARAM_BLD* OSSL_PARAM_BLD_new(void)
{
    return BRIVEL_LAZY_CALL(crypto, OSSL_PARAM_BLD_new, nullptr);
}

// The builder keeps a reference to bn and reads it in OSSL_PARAM_BLD_to_param, so the number must
// stay alive and unchanged until then. key is referred to in the same way.
int OSSL_PARAM_BLD_push_BN(OSSL_PARAM_BLD* bld, const char* key, const BIGNUM* bn)
{
    return BRIVEL_LAZY_CALL(crypto, OSSL_PARAM_BLD_push_BN, 0, bld, key, bn);
}

// The array returned is separate from the builder: each has its own free function, and the builder
// may go first.
OSSL_PARAM* OSSL_PARAM_BLD_to_param(OSSL_PARAM_BLD* bld)
{
    return BRIVEL_LAZY_CALL(crypto, OSSL_PARAM_BLD_to_param, nullptr, bld);
}

void OSSL_PARAM_free(OSSL_PARAM* p)
{
    BRIVEL_LAZY_RELEASE(crypto, OSSL_PARAM_free, p);
}

EVP_PKEY* PEM_read_bio_PUBKEY(BIO* out, EVP_PKEY** x, pem_password_cb* cb, void* u)
{
    return BRIVEL_LAZY_CALL(crypto, PEM_read_bio_PUBKEY, nullptr, out, x, cb, u);
}

// With cb null, u is taken as the passphrase, a C string. With both null, libcrypto's default
// callback asks for one on the terminal when the key is encrypted.
EVP_PKEY* PEM_read_bio_PrivateKey(BIO* out, EVP_PKEY** x, pem_password_cb* cb, void* u)
{
    return BRIVEL_LAZY_CALL(crypto, PEM_read_bio_PrivateKey, nullptr, out, x, cb, u);
}

X509* PEM_read_bio_X509(BIO* out, X509** x, pem_password_cb* cb, void* u)
{
    return BRIVEL_LAZY_CALL(crypto, PEM_read_bio_X509, nullptr, out, x, cb, u);
}

// On success returns md, filled with 64 bytes. On nullptr the buffer holds no digest, so the
// result must be checked before md is used.
unsigned char* SHA512(const unsigned char* d, size_t n, unsigned char* md)
{
    return BRIVEL_LAZY_CALL(crypto, SHA512, nullptr, d, n, md);
}

void X509_free(X509* a)
{
    BRIVEL_LAZY_RELEASE(crypto, X509_free, a);
}

// The public key returned is part of the certificate: it must not be freed, and it is gone after
// X509_free.
X509_PUBKEY* X509_get_X509_PUBKEY(const X509* x)
{
    return BRIVEL_LAZY_CALL(crypto, X509_get_X509_PUBKEY, nullptr, x);
}

// With out null it returns only the length of the DER encoding. With *out pointing to a buffer it
// writes there and moves *out past the end, so callers pass a copy of their pointer. A result of 0
// or less means that there is no encoding to hash.
int i2d_X509_PUBKEY(const X509_PUBKEY* a, unsigned char** out)
{
    return BRIVEL_LAZY_CALL(crypto, i2d_X509_PUBKEY, 0, a, out);
}
}
