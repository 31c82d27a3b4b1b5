/*
 * Runs the two name checks over tables of accepted and refused names, printing the name that
 * fails.
 */
#include "workspace/name_filters.hpp"

#include <gtest/gtest.h>

namespace yeru::workspace {
namespace {

TEST(NameFilters, IgnoredNames) {
  for (const char* name : {".git", ".obsidian", ".", "..", ".DS_Store", "__MACOSX", "__pycache__", "node_modules"}) {
    EXPECT_TRUE(is_ignored_name(name)) << name;
  }
  // Matching is exact: other case, a trailing space or a longer name is no match.
  for (const char* name : {"", "Node_Modules", "node_modules ", "__macosx", "notes", "a.git"}) {
    EXPECT_FALSE(is_ignored_name(name)) << name;
  }
}

TEST(NameFilters, SupportedExtensionsLookAtTheFinalComponentOnly) {
  for (const char* path : {"A.MD", "b.Markdown", "c.JPEG", "x.mdown", "dir.d/note.md", "a/b/c.xlsb", "deep/.x/y.txt",
                           "..md", "weird name .Html"}) {
    EXPECT_TRUE(has_supported_extension(path)) << path;
  }
  // A leading dot alone starts no extension, so .md is refused while ..md, with a dot before it,
  // is accepted.
  for (const char* path : {"d.md.bak", "e", "f.", ".md", ".gitignore", "notes.md/child", "a.mdx", "a.m",
                           "a.markdowns", "a.\xFFmd", "a.MD\xC3\xA9", "dir.md/"}) {
    EXPECT_FALSE(has_supported_extension(path)) << path;
  }
}

}  // namespace
}  // namespace yeru::workspace
