#pragma once
// PDF files for tests, and the outside tools that read them back: pdfinfo (poppler) and
// qpdf's JSON view, so that what the program writes is checked by other readers.

#include "core/json.hpp"
#include "framework/headless/scripted_pdf.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace yeru::testing {

using framework::assemble_pdf;

// The names in a folder, sorted: what a test left there, and no temporary file besides.
inline std::vector<std::string> names_in(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A letter-size document of `pages` pages.
inline std::string pages_pdf(unsigned pages) { return framework::scripted_pdf(8.5, 11, pages); }

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline ToolRun run_tool(const std::string& command_line) {
  ToolRun run;
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  run.status = ::pclose(pipe);
  return run;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// pdfinfo's "Key: value" lines.
inline std::map<std::string, std::string> pdf_info(const std::string& path) {
  const ToolRun run = run_tool("pdfinfo " + quoted(path));
  EXPECT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> info;
  std::size_t start = 0;
  while (start < run.output.size()) {
    const std::size_t end = run.output.find('\n', start);
    const std::string line = run.output.substr(start, end - start);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      const auto value = line.find_first_not_of(' ', colon + 1);
      info[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    start = end == std::string::npos ? run.output.size() : end + 1;
  }
  return info;
}

// qpdf's JSON view of the file (version 2): outlines, pages and every object.
inline Json qpdf_json(const std::string& path) {
  const ToolRun run = run_tool("qpdf --json=2 " + quoted(path));
  // qpdf exits 3 for warnings only, which a check of the outline can live with.
  EXPECT_TRUE(run.status == 0 || WEXITSTATUS(run.status) == 3) << run.output;
  auto parsed = parse_json(run.output);
  EXPECT_TRUE(parsed.ok()) << run.output;
  return parsed ? *parsed : Json();
}

// The outline as nested "title@page" lines, two spaces per level: easy to compare whole.
inline void describe_outline(const Json& items, int depth, std::string& out) {
  for (const auto& item : items) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + item["title"].get<std::string>() + "@" +
           std::to_string(item["destpageposfrom1"].get<int>()) + "\n";
    describe_outline(item["kids"], depth + 1, out);
  }
}

inline std::string outline_of(const std::string& path) {
  std::string out;
  describe_outline(qpdf_json(path)["outlines"], 0, out);
  return out;
}

// One object of qpdf's JSON view by reference ("12 0 R"): its value.
inline Json json_object(const Json& document, const std::string& reference) {
  for (const auto& part : document["qpdf"]) {
    if (part.contains("obj:" + reference)) return part["obj:" + reference]["value"];
  }
  return Json();
}

inline Json json_trailer(const Json& document) {
  for (const auto& part : document["qpdf"]) {
    if (part.contains("trailer")) return part["trailer"]["value"];
  }
  return Json();
}

}  // namespace yeru::testing
