// Throughput of decode_text on the inputs notes come in: ASCII-heavy and Chinese UTF-8
// (validation only), GBK (the gb18030 decoder), and UTF-16LE; plus the bare UTF-8 check.
//   build/bench/decode_bench

#include "core/utf8.hpp"
#include "workspace/encoding/gb18030_decoder.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t input_size = 4 << 20;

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

// The GBK form of the Chinese sentence below: 你好，世界。这是一段中文笔记。
const std::string gbk_sentence =
    "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xD6\xD0\xCE\xC4\xB1\xCA\xBC\xC7\xA1\xA3";
const std::string utf8_sentence = "你好，世界。这是一段中文笔记。";
const std::string ascii_sentence = "The quick brown fox jumps over the lazy dog, twice over.";
const std::string cyrillic_sentence = "Съешь же ещё этих мягких французских булок, да выпей чаю.";

void run_decode(benchmark::State& state, const std::string& input, std::string_view expected_label) {
  for (auto _ : state) {
    auto decoded = yeru::workspace::decode_text(input);
    if (decoded.encoding != expected_label) state.SkipWithError("unexpected encoding");
    benchmark::DoNotOptimize(decoded.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_DecodeUtf8Ascii(benchmark::State& state) {
  static const std::string input = note_text(ascii_sentence);
  run_decode(state, input, "UTF-8");
}

void BM_DecodeUtf8Chinese(benchmark::State& state) {
  static const std::string input = note_text(utf8_sentence);
  run_decode(state, input, "UTF-8");
}

void BM_DecodeGbk(benchmark::State& state) {
  static const std::string input = note_text(gbk_sentence);
  run_decode(state, input, "GBK");
}

void BM_DecodeUtf16(benchmark::State& state) {
  static const std::string input = [] {
    const std::string text = note_text(ascii_sentence);
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
      utf16.push_back(c);
      utf16.push_back('\0');
    }
    return utf16;
  }();
  run_decode(state, input, "UTF-16LE");
}

void BM_ValidateUtf8Chinese(benchmark::State& state) {
  static const std::string input = note_text(utf8_sentence);
  for (auto _ : state) benchmark::DoNotOptimize(yeru::is_valid_utf8(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ValidateUtf8Cyrillic(benchmark::State& state) {
  static const std::string input = note_text(cyrillic_sentence);
  for (auto _ : state) benchmark::DoNotOptimize(yeru::is_valid_utf8(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ValidateUtf8Ascii(benchmark::State& state) {
  static const std::string input = note_text(ascii_sentence);
  for (auto _ : state) benchmark::DoNotOptimize(yeru::is_valid_utf8(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK(BM_DecodeUtf8Ascii);
BENCHMARK(BM_DecodeUtf8Chinese);
BENCHMARK(BM_DecodeGbk);
BENCHMARK(BM_DecodeUtf16);
BENCHMARK(BM_ValidateUtf8Ascii);
BENCHMARK(BM_ValidateUtf8Chinese);
BENCHMARK(BM_ValidateUtf8Cyrillic);
BENCHMARK_MAIN();
