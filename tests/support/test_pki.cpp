/*
 * Builds a throw-away certificate authority and one server certificate in memory with OpenSSL and
 * returns both as PEM text. make_test_pki makes a self-signed CA from a fresh P-256 key, then a
 * leaf with its own key, issued and signed by that CA, whose subject alternative names list every
 * given DNS name plus 127.0.0.1. The helpers hold OpenSSL objects in unique_ptrs with matching
 * free functions, so a check() that throws midway leaks nothing. default_test_pki builds the set
 * once, on its first call, and hands out the same object afterwards.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace nuvra::test {
namespace {

// Lets unique_ptr release each OpenSSL type through its own free function, which plain delete
// cannot do.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns an OpenSSL failure into std::runtime_error, so the owned objects above are freed as the
// stack unwinds.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both given so that the "hash" and "keyid:always" values can read the
  // subject's key and the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores its own copy, so the extension made here is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* subject_key, const std::string& common_name) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version field is zero-based: 2 means X.509 v3, which certificate extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the random 128-bit serial a positive DER INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour back, so small clock differences cannot make the certificate "not yet
  // valid", until two days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

std::string to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM cert");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The pointer refers into the BIO's own buffer, so the bytes are copied before the Bio frees it.
  return std::string(data, static_cast<size_t>(len));
}

std::string to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

TestPki make_test_pki(const std::vector<std::string>& dns_names, const std::string& ca_name) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), ca_name);
  // Self-signed: the issuer name is the CA's own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The leaf's "keyid:always" authority key identifier fails unless the issuer carries a subject
  // key identifier.
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  Key leaf_key = new_key();
  // With no DNS names the leaf gets the common name "test" and only the IP entry below.
  Cert leaf = new_cert(leaf_key.get(), dns_names.empty() ? "test" : dns_names.front());
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  std::string san;
  for (const auto& n : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + n;
  san += (san.empty() ? "" : ",") + std::string("IP:127.0.0.1");
  add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  add_ext(leaf.get(), ca.get(), NID_subject_alt_name, san);
  // Signed with the CA key, so a client that trusts only ca_pem accepts the leaf.
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "sign leaf");

  return TestPki{to_pem(ca.get()), to_pem(leaf.get()), to_pem(leaf_key.get())};
}

const TestPki& default_test_pki() {
  // A function-local static is initialised once, thread-safely, so key generation runs only for
  // the first caller.
  static const TestPki pki = make_test_pki(kTestHostNames);
  return pki;
}

}  // namespace nuvra::test
