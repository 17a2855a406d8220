#pragma once
// A throw-away certificate authority and one server certificate, made in
// memory when a test first asks for them (EC P-256, valid from an hour ago
// for two days). Nothing is read from or written to disk unless a test writes
// the PEM texts itself (the curl tool, for one, wants a file).
//
//   const nuvra::test::TestPki& pki = nuvra::test::default_test_pki();
//   pki.ca_pem         -> trust for HttpClientOptions::trust_pem
//   pki.leaf_cert_pem  -> server certificate (leaf, then nothing else)
//   pki.leaf_key_pem   -> its private key (PKCS#8)
//
// default_test_pki() names the reserved test hosts in kTestHostNames; make_test_pki
// makes a fresh authority for other names (a "foreign" CA for trust tests).
#include <string>
#include <vector>

namespace nuvra::test {

// Host names of the default leaf certificate.
inline const std::vector<std::string> kTestHostNames = {
    "music.nuvra.test", "nuvra.test",       "other.test",     "sub.music.nuvra.test",
    "kelmora.test",     "www.kelmora.test", "downloads.test", "localhost",
};

struct TestPki {
  std::string ca_pem;
  std::string leaf_cert_pem;
  std::string leaf_key_pem;
};

// Made once per process, for kTestHostNames (and the IP address 127.0.0.1).
const TestPki& default_test_pki();

// A new authority and leaf for the given DNS names. Throws std::runtime_error
// when OpenSSL refuses.
TestPki make_test_pki(const std::vector<std::string>& dns_names, const std::string& ca_name = "NUVRA Test CA");

}  // namespace nuvra::test
