// Build step: compresses the assets folder into the bundle tables that the executable embeds.
//   bundle_gen <assets folder> <output folder>
// writes bundle_tables.cpp (hash key, displacements, entries), bundle_data.bin (the data area)
// and bundle_data.S (which places bundle_data.bin in the executable with .incbin, so the
// compiler never sees the bytes as a giant array initialiser).
//   bundle_gen --texts <output.cpp> <header> <symbol>=<file>...
// writes a C++ source that defines each symbol (a std::string_view declared in the header) as
// the text of its file, so scripts and pages live as files of their own language.

#include "bundle_builder.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* data_symbol = "yeru_bundle_data";

// Writes only when the content differs, so an unchanged bundle recompiles nothing.
bool write_if_changed(const std::filesystem::path& path, std::string_view content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return true;
    }
  }
  const auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

int write_texts(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bundle_gen --texts <output.cpp> <header> <symbol>=<file>...\n");
    return 2;
  }
  std::vector<yeru::bundle::EmbeddedText> texts;
  for (int i = 4; i < argc; ++i) {
    const std::string_view pair = argv[i];
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      std::fprintf(stderr, "bundle_gen: expected <symbol>=<file>, got %s\n", argv[i]);
      return 2;
    }
    const std::string file(pair.substr(equals + 1));
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bundle_gen: cannot read %s\n", file.c_str());
      return 1;
    }
    texts.push_back({std::string(pair.substr(0, equals)),
                     std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  const auto source = yeru::bundle::texts_source(texts, argv[3]);
  if (!source) {
    std::fprintf(stderr, "bundle_gen: %s\n", source.error().c_str());
    return 1;
  }
  if (!write_if_changed(argv[2], *source)) {
    std::fprintf(stderr, "bundle_gen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--texts") return write_texts(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bundle_gen <assets folder> <output folder>\n");
    return 2;
  }
  const std::filesystem::path assets = argv[1];
  const std::filesystem::path output = argv[2];

  auto files = yeru::bundle::read_assets_folder(assets);
  if (!files) {
    std::fprintf(stderr, "bundle_gen: %s\n", files.error().c_str());
    return 1;
  }
  const auto count = files->size();
  auto built = yeru::bundle::build_bundle(std::move(*files));
  if (!built) {
    std::fprintf(stderr, "bundle_gen: %s\n", built.error().c_str());
    return 1;
  }

  std::error_code error;
  std::filesystem::create_directories(output, error);
  const auto data_file = std::filesystem::absolute(output / "bundle_data.bin");
  const std::string_view data(reinterpret_cast<const char*>(built->data.data()), built->data.size());
  if (!write_if_changed(data_file, data) ||
      !write_if_changed(output / "bundle_data.S", yeru::bundle::data_assembly(data_file, data_symbol)) ||
      !write_if_changed(output / "bundle_tables.cpp", yeru::bundle::tables_source(*built, data_symbol))) {
    std::fprintf(stderr, "bundle_gen: cannot write into %s\n", output.string().c_str());
    return 1;
  }
  std::printf("bundle_gen: %zu files, %zu bytes of keys and streams\n", count, built->data.size());
  return 0;
}
