/*
 * Turns a list of described entries into an archive on disk by taking libarchive's writer through
 * its required sequence: format and filter, open, header and data per entry, close. The first step
 * checked as failed ends the work with libarchive's message, and whatever was already written
 * stays at the path.
 */
#include "tool_runtime/support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

namespace yeru::tool_runtime::testing {

std::string write_archive(const std::string& path, ArchiveForm form, const std::vector<ArchiveItem>& items) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive* a = writer.get();
  switch (form) {
    case ArchiveForm::zip:
      archive_write_set_format_zip(a);
      break;
    case ArchiveForm::zip_stored:
      archive_write_set_format_zip(a);
      // Has to follow the format call, since the option belongs to the zip writer; file contents
      // are then stored uncompressed.
      archive_write_zip_set_compression_store(a);
      break;
    case ArchiveForm::tar_gz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
      break;
    case ArchiveForm::tar:
      archive_write_set_format_pax_restricted(a);
      break;
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return archive_error_string(a);
  for (const auto& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
    using Type = ArchiveItem::Type;
    switch (item.type) {
      case Type::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size goes into the header, ahead of the data, so it must be set here; libarchive
        // drops bytes beyond it.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case Type::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Type::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.link.c_str());
        break;
      case Type::hard_link:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.link.c_str());
        break;
      case Type::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case Type::char_device:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // Device 1:3 is /dev/null on Linux.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    // ARCHIVE_WARN is negative and real failures are lower still, so an entry written with a mere
    // warning counts as success.
    if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) return archive_error_string(a);
    if (item.type == Type::file && !item.content.empty() &&
        archive_write_data(a, item.content.data(), item.content.size()) < 0) {
      return archive_error_string(a);
    }
  }
  // Closed explicitly because the end of the archive, such as a zip's central directory, is
  // written here, and the deleter would discard an error.
  if (archive_write_close(a) != ARCHIVE_OK) return archive_error_string(a);
  return "";
}

}  // namespace yeru::tool_runtime::testing
