#pragma once
// Strict reading of a JSON document that keeps only what its reader wants of it. The checks
// are those of parse_json_strict (a key given twice in one object refused, nesting bounded,
// text that is not UTF-8 refused, nothing after the document), made while the text streams
// through; a reader builds what it needs from the parts it is handed and nothing else is
// built. The document is read in one pass with a stack of the containers open; a key is
// kept as its place in the text and a keyed hash (8 bytes) until its object closes, where
// the object's keys are compared all at once, so the check of a million keys costs no more
// than sorting them.

#include "core/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace yeru {

class StrictJsonStream {
 public:
  explicit StrictJsonStream(std::size_t max_depth = 128) : m_max_depth(max_depth) {}
  virtual ~StrictJsonStream() = default;

  // Reads `text` through this reader: the first failure of the document, or ok.
  Status read(std::string_view text);

 protected:
  // The parts of the document in order; `depth` is the number of containers open around the
  // part (0 for the document itself). A key given twice fails the read when its object
  // closes, after both came here: what a reader made of them is then thrown away.
  virtual void on_open(bool object, std::size_t depth) = 0;
  virtual void on_close(std::size_t depth) = 0;
  virtual void on_key(std::string& key, std::size_t depth) = 0;
  virtual void on_string(std::string& value, std::size_t depth) = 0;
  // A number, true, false or null.
  virtual void on_other_value(std::size_t depth) = 0;

 private:
  class Parser;
  std::size_t m_max_depth;
};

}  // namespace yeru
