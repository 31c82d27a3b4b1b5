#pragma once
// A certificate authority made when the test process first needs one (never stored), and
// server certificates it signs for the names and loopback addresses a test server answers as.

#include <string>
#include <vector>

namespace yeru::testing {

struct ServerCertificate {
  std::string certificate_pem;  // the leaf, then the CA
  std::string private_key_pem;
};

class TestCa {
 public:
  // The process's CA (EC P-256, valid for a day around now).
  static const TestCa& shared();

  const std::string& certificate_pem() const { return m_certificate_pem; }
  // A certificate for these DNS names and IP addresses, signed by this CA.
  ServerCertificate issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const;

  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  TestCa();
  struct Keys;
  Keys* m_keys;
  std::string m_certificate_pem;
};

}  // namespace yeru::testing
