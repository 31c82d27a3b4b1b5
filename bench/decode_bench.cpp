// Text decoding and the UTF-8 check against their in-process peers on the same 4 MiB input,
// in alternating rounds on the same CPU (the bench pins itself to the first CPU it may use):
//   GBK and GB18030 to UTF-8:  decode_text against glibc's iconv(3), warm descriptor, both
//                              answering a new std::string of the text
//   UTF-16LE to UTF-8:         decode_text against iconv(3) alike
//   the UTF-8 check:           is_valid_utf8 against GLib's g_utf8_validate, and against
//                              simdjson::validate_utf8 called directly
// then simdjson's check with each kernel this processor runs, for machines with less.
// Figures are MiB/s, median [lowest-highest round]; ours/peer is the throughput ratio
// (above 1: ours is faster), median [range of the per-round ratios].
//   build/bench/decode_bench [ROUNDS]

#include "core/utf8.hpp"
#include "paired_rounds.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <glib.h>
#include <iconv.h>
#include <sched.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using yeru::bench::print_paired;
using yeru::bench::run_paired;

constexpr std::size_t input_size = 4 << 20;
constexpr double mebibytes = double(input_size) / (1 << 20);

// A Markdown note: headings, lists and links around paragraphs of `sentence`.
std::string note_text(const std::string& sentence) {
  std::string text;
  int line = 0;
  while (text.size() < input_size) {
    switch (line++ % 5) {
      case 0: text += "## Section " + std::to_string(line) + "\n\n"; break;
      case 1: text += "- [link](notes/page-" + std::to_string(line) + ".md) " + sentence + "\n"; break;
      default: text += sentence + sentence + "\n\n"; break;
    }
  }
  return text;
}

const std::string ascii_sentence = "The quick brown fox jumps over the lazy dog, twice over.";
const std::string chinese_sentence = "你好，世界。这是一段中文笔记。";
const std::string cyrillic_sentence = "Съешь же ещё этих мягких французских булок, да выпей чаю.";
// Chinese with what GBK lacks, so that GB18030 needs four-byte codes: Korean, Uyghur, an
// emoji and a character of the supplementary CJK block.
const std::string gb18030_sentence = "你好，世界。这是一段中文笔记：한국어 ئۇيغۇرچە 😀 𠀀。";

// iconv(3) with one descriptor kept open, as a program that decodes many files would.
class IconvDecoder {
 public:
  explicit IconvDecoder(const char* from) : m_descriptor(iconv_open("UTF-8", from)) {
    if (m_descriptor == reinterpret_cast<iconv_t>(-1)) {
      std::perror("iconv_open");
      std::exit(1);
    }
  }
  ~IconvDecoder() { iconv_close(m_descriptor); }

  // The text as a new string, as decode_text answers it; the work buffer is kept.
  std::string decode(const std::string& bytes) {
    if (m_buffer.size() < 3 * bytes.size() + 16) m_buffer.resize(3 * bytes.size() + 16);
    iconv(m_descriptor, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out = m_buffer.data();
    std::size_t out_left = m_buffer.size();
    if (iconv(m_descriptor, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
      std::perror("iconv");
      std::exit(1);
    }
    return std::string(m_buffer.data(), m_buffer.size() - out_left);
  }

 private:
  iconv_t m_descriptor;
  std::string m_buffer;
};

std::string encode(const std::string& text, const char* to) {
  iconv_t descriptor = iconv_open(to, "UTF-8");
  std::string out(3 * text.size() + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* at = out.data();
  std::size_t out_left = out.size();
  if (iconv(descriptor, &in, &in_left, &at, &out_left) == static_cast<std::size_t>(-1)) {
    std::perror("iconv (making the input)");
    std::exit(1);
  }
  iconv_close(descriptor);
  out.resize(out.size() - out_left);
  return out;
}

void compare_decoding(const char* what, const std::string& utf8, const char* encoding, std::string_view label,
                      int rounds) {
  const std::string input = std::string(label == "UTF-16LE" ? "\xFF\xFE" : "") + encode(utf8, encoding);
  IconvDecoder peer(encoding);
  const auto ours_text = yeru::workspace::decode_text(input);
  // decode_text keeps a byte-order mark as U+FEFF; iconv's UTF-16LE drops it.
  const std::string ours_body = label == "UTF-16LE" ? ours_text.text.substr(3) : ours_text.text;
  const std::string peer_body = peer.decode(label == "UTF-16LE" ? input.substr(2) : input);
  if (ours_text.encoding != label || ours_body != utf8 || peer_body != utf8) {
    std::fprintf(stderr, "%s: the two sides do not decode the input alike\n", what);
    std::exit(1);
  }
  std::size_t sink = 0;
  const auto result = run_paired([&] { sink += yeru::workspace::decode_text(input).text.size(); },
                                 [&] { sink += peer.decode(input).size(); }, rounds, 5,
                                 double(input.size()) / (1 << 20));
  print_paired(what, "MiB/s", result);
  if (sink == 0) std::puts("");
}

void compare_check(const char* what, const std::string& text, int rounds) {
  bool all = true;
  const auto glib = run_paired([&] { all &= yeru::is_valid_utf8(text); },
                               [&] { all &= g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); },
                               rounds, 21, mebibytes);
  const auto simdjson_direct =
      run_paired([&] { all &= yeru::is_valid_utf8(text); },
                 [&] { all &= simdjson::validate_utf8(text.data(), text.size()); }, rounds, 21, mebibytes);
  if (!all) std::fprintf(stderr, "%s: a check failed on valid text\n", what);
  print_paired((std::string(what) + " vs g_utf8_validate").c_str(), "MiB/s", glib);
  print_paired((std::string(what) + " vs simdjson direct").c_str(), "MiB/s", simdjson_direct);
}

void simdjson_kernels(const std::string& text) {
  std::printf("simdjson's kernels on the Chinese note (active: %s)\n",
              simdjson::get_active_implementation()->name().c_str());
  for (const auto* kernel : simdjson::get_available_implementations()) {
    if (!kernel->supported_by_runtime_system()) continue;
    bool valid = true;
    const auto seconds = yeru::bench::seconds_per_call([&] { valid &= kernel->validate_utf8(text.data(), text.size()); }, 51);
    std::printf("  %-10s %8.0f MiB/s%s\n", kernel->name().c_str(), mebibytes / seconds, valid ? "" : " (said invalid)");
  }
}

// The first CPU this process may run on: both sides of every comparison run there.
void pin_to_one_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    std::printf("pinned to CPU %d\n", cpu);
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  pin_to_one_cpu();
  std::printf("load average at the start: %s; %d rounds\n", yeru::bench::load_average().c_str(), rounds);
  const std::string ascii = note_text(ascii_sentence);
  const std::string chinese = note_text(chinese_sentence);
  const std::string cyrillic = note_text(cyrillic_sentence);
  compare_decoding("GBK to UTF-8 vs iconv(3)", chinese, "GBK", "GBK", rounds);
  compare_decoding("GB18030 to UTF-8 vs iconv(3)", note_text(gb18030_sentence), "GB18030", "GBK", rounds);
  compare_decoding("UTF-16LE to UTF-8 vs iconv(3)", chinese, "UTF-16LE", "UTF-16LE", rounds);
  compare_check("check Chinese", chinese, rounds);
  compare_check("check Cyrillic", cyrillic, rounds);
  compare_check("check ASCII", ascii, rounds);
  simdjson_kernels(chinese);
  std::printf("load average at the end: %s\n", yeru::bench::load_average().c_str());
  return 0;
}
