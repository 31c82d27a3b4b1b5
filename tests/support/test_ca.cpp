/*
 * Builds a throwaway certificate authority with OpenSSL and signs server certificates with it,
 * wholly in memory. The constructor makes a P-256 key and a self-signed certificate and keeps its
 * PEM text; `issue` makes a fresh key and a leaf, signs it with the CA's key and appends that
 * text. Both go through the same helpers, in one order: certificate fields, then extensions, then
 * the signature, which covers what came before it. Failures in key generation, extensions and
 * signing throw.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace yeru::testing {

namespace {

// Owning pointers free the OpenSSL objects also when `check` throws halfway through.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

// The "hash" and "keyid" values are worked out from the context: the first from the subject's
// public key, the second from the issuer's key identifier, so both must be set beforehand.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "bad extension");
  // -1 appends; OpenSSL adds a copy, so ours is still freed here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Answers an unsigned certificate; a null `issuer` makes it name itself as issuer.
CertPtr new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer) {
  // Atomic, so certificates made on several threads still get different serial numbers.
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Comes after the CN is added, since a self-issued certificate copies its own name here.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string certificate_text(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's buffer, so the text is copied before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string key_text(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

}  // namespace

struct TestCa::Keys {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa() : m_keys(new Keys) {
  m_keys->key = new_key();
  m_keys->cert = new_certificate(m_keys->key.get(), "Yeru test CA", nullptr);
  X509* cert = m_keys->cert.get();
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, m_keys->key.get(), EVP_sha256()) > 0, "signing the CA failed");
  m_certificate_pem = certificate_text(cert);
}

// `Keys` is complete only in this file, so the delete has to be here.
TestCa::~TestCa() { delete m_keys; }

const TestCa& TestCa::shared() {
  static const TestCa ca;
  return ca;
}

// Needs at least one DNS name or address, as the first one becomes the common name.
ServerCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses) const {
  KeyPtr key = new_key();
  const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  CertPtr cert = new_certificate(key.get(), common_name.c_str(), m_keys->cert.get());
  std::string names;
  for (const auto& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& address : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + address;
  add_extension(cert.get(), m_keys->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), m_keys->cert.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), m_keys->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), m_keys->cert.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(cert.get(), m_keys->key.get(), EVP_sha256()) > 0, "signing a server certificate failed");
  return ServerCertificate{certificate_text(cert.get()) + m_certificate_pem, key_text(key.get())};
}

}  // namespace yeru::testing
