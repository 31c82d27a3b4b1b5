#pragma once
// The `minisign` program, run on files of a test folder: key pairs it generates (without a
// password), signatures it makes, and its verdict on signatures made elsewhere.

#include "support/temp_folder.hpp"

#include <cstdlib>
#include <string>

namespace yeru::tool_runtime::testing {

class MinisignTool {
 public:
  explicit MinisignTool(const yeru::testing::TempFolder& folder, const std::string& name = "key")
      : m_folder(folder), m_public(folder / (name + ".pub")), m_secret(folder / (name + ".key")) {
    m_ready = run("minisign -G -W -p '" + m_public + "' -s '" + m_secret + "' > /dev/null");
  }

  bool ready() const { return m_ready; }

  // The key line of the .pub file.
  std::string public_key() const {
    const std::string file = yeru::testing::file_content(m_public);
    const auto start = file.find('\n') + 1;
    return file.substr(start, file.find('\n', start) - start);
  }

  // The signature file minisign writes for `data` ("" when it failed).
  std::string sign(const std::string& data, bool legacy = false) const {
    const std::string input = m_folder.write("to-sign.bin", data);
    const std::string output = m_folder / "to-sign.bin.minisig";
    if (!run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + m_secret + "' -m '" + input + "' -x '" +
             output + "' > /dev/null")) {
      return "";
    }
    return yeru::testing::file_content(output);
  }

  // Whether minisign accepts `signature` for `data` with the public key file given.
  bool verifies(const std::string& data, const std::string& signature, const std::string& public_key_file) const {
    const std::string input = m_folder.write("to-verify.bin", data);
    const std::string sig = m_folder.write("to-verify.bin.minisig", signature);
    const std::string pub = m_folder.write("verify.pub", public_key_file);
    return run("minisign -V -q -p '" + pub + "' -m '" + input + "' -x '" + sig + "' > /dev/null 2>&1");
  }

 private:
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  const yeru::testing::TempFolder& m_folder;
  std::string m_public;
  std::string m_secret;
  bool m_ready = false;
};

}  // namespace yeru::tool_runtime::testing
