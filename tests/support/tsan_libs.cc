// ThreadSanitizer build only. libsodium and libargon2 are not instrumented,
// so what they read and write in our buffers is invisible to the race
// detector: a thread deciphering out of a buffer while another frees or
// wipes it would go unseen. These definitions of the functions the program
// calls take the place of the libraries' own in the test programs, tell the
// detector which bytes each call reads and writes, then call the library.
#include <argon2.h>
#include <dlfcn.h>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
// ThreadSanitizer's range-annotation entry points. They only link into a build instrumented by it.
void __tsan_read_range(const void* addr, unsigned long size);
void __tsan_write_range(void* addr, unsigned long size);
}

namespace {

// Null or empty ranges are skipped, so optional arguments such as absent associated data produce
// no annotation.
void reads(const void* p, unsigned long long n) {
  if (p != nullptr && n != 0) __tsan_read_range(p, static_cast<unsigned long>(n));
}
void writes(void* p, unsigned long long n) {
  if (p != nullptr && n != 0) __tsan_write_range(p, static_cast<unsigned long>(n));
}

// The library's own definition of `Fn`, found once.
template <class Fn>
Fn* next(const char* name) {
  // RTLD_NEXT finds the next definition after this object in lookup order, which is the library's
  // own. Looking up the default instead would find these wrappers again and recurse.
  void* sym = ::dlsym(RTLD_NEXT, name);
  // Aborting here stops the program before it can call through a null pointer.
  if (sym == nullptr) std::abort();
  return reinterpret_cast<Fn*>(sym);
}
// The static local in the lambda resolves each function once, with thread-safe initialisation.
// decltype(::fn) makes the pointer's type the function's exact signature.
#define KELDRA_NEXT(fn)                                   \
  ([] {                                                   \
    static auto* const real = next<decltype(::fn)>(#fn);  \
    return real;                                          \
  }())

}  // namespace

extern "C" {

int crypto_aead_xchacha20poly1305_ietf_encrypt(unsigned char* c, unsigned long long* clen_p, const unsigned char* m,
                                               unsigned long long mlen, const unsigned char* ad,
                                               unsigned long long adlen, const unsigned char* nsec,
                                               const unsigned char* npub, const unsigned char* k) {
  // Annotations come before the call, so the detector sees this thread's accesses as of the moment
  // the library touches the buffers.
  reads(m, mlen);
  reads(ad, adlen);
  reads(npub, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  reads(k, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  // The ciphertext is the message plus the authentication tag.
  writes(c, mlen + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  writes(clen_p, sizeof *clen_p);
  return KELDRA_NEXT(crypto_aead_xchacha20poly1305_ietf_encrypt)(c, clen_p, m, mlen, ad, adlen, nsec, npub, k);
}

int crypto_aead_xchacha20poly1305_ietf_decrypt(unsigned char* m, unsigned long long* mlen_p, unsigned char* nsec,
                                               const unsigned char* c, unsigned long long clen,
                                               const unsigned char* ad, unsigned long long adlen,
                                               const unsigned char* npub, const unsigned char* k) {
  reads(c, clen);
  reads(ad, adlen);
  reads(npub, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  reads(k, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  // The guard keeps the subtraction from wrapping: a 10-byte clen with the 16-byte tag would
  // otherwise mark a huge range.
  if (clen >= crypto_aead_xchacha20poly1305_ietf_ABYTES) writes(m, clen - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  writes(mlen_p, sizeof *mlen_p);
  return KELDRA_NEXT(crypto_aead_xchacha20poly1305_ietf_decrypt)(m, mlen_p, nsec, c, clen, ad, adlen, npub, k);
}

int crypto_generichash(unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen,
                       const unsigned char* key, size_t keylen) {
  reads(in, inlen);
  reads(key, keylen);
  writes(out, outlen);
  return KELDRA_NEXT(crypto_generichash)(out, outlen, in, inlen, key, keylen);
}

int crypto_pwhash(unsigned char* const out, unsigned long long outlen, const char* const passwd,
                  unsigned long long passwdlen, const unsigned char* const salt, unsigned long long opslimit,
                  size_t memlimit, int alg) {
  reads(passwd, passwdlen);
  // crypto_pwhash takes no salt length; it always reads crypto_pwhash_SALTBYTES bytes.
  reads(salt, crypto_pwhash_SALTBYTES);
  writes(out, outlen);
  return KELDRA_NEXT(crypto_pwhash)(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);
}

int crypto_sign_verify_detached(const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                                const unsigned char* pk) {
  // The signature and public key have fixed sizes, so only the message length varies.
  reads(sig, crypto_sign_BYTES);
  reads(m, mlen);
  reads(pk, crypto_sign_PUBLICKEYBYTES);
  return KELDRA_NEXT(crypto_sign_verify_detached)(sig, m, mlen, pk);
}

void sodium_memzero(void* const pnt, const size_t len) {
  // sodium_memzero writes every byte of the range, so the detector sees it as a write racing any
  // concurrent reader.
  writes(pnt, len);
  KELDRA_NEXT(sodium_memzero)(pnt, len);
}

char* sodium_bin2base64(char* const b64, const size_t b64_maxlen, const unsigned char* const bin, const size_t bin_len,
                        const int variant) {
  reads(bin, bin_len);
  // The whole capacity is marked, not just the encoded length, which is not known before the call.
  writes(b64, b64_maxlen);
  return KELDRA_NEXT(sodium_bin2base64)(b64, b64_maxlen, bin, bin_len, variant);
}

int sodium_base642bin(unsigned char* const bin, const size_t bin_maxlen, const char* const b64, const size_t b64_len,
                      const char* const ignore, size_t* const bin_len, const char** const b64_end,
                      const int variant) {
  reads(b64, b64_len);
  const int rc = KELDRA_NEXT(sodium_base642bin)(bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant);
  // The decoded length is only known after the call, so this write is annotated afterwards. The
  // bin_maxlen check keeps the range inside the buffer.
  if (bin_len != nullptr && *bin_len <= bin_maxlen) writes(bin, *bin_len);
  return rc;
}

int argon2id_hash_raw(const uint32_t t_cost, const uint32_t m_cost, const uint32_t parallelism, const void* pwd,
                      const size_t pwdlen, const void* salt, const size_t saltlen, void* hash, const size_t hashlen) {
  // Lengths are explicit arguments here, unlike the fixed-size salt in crypto_pwhash.
  reads(pwd, pwdlen);
  reads(salt, saltlen);
  writes(hash, hashlen);
  return KELDRA_NEXT(argon2id_hash_raw)(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen);
}

}  // extern "C"
