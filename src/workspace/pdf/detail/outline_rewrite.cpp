#include "workspace/pdf/detail/outline_rewrite.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/stored_file.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>

namespace yeru::workspace {

namespace {

using Object = QPDFObjectHandle;

std::string io_error(int error_number) { return "IO error: " + os_error_text(error_number); }

// The source document, opened once: qpdf keeps reading it until the output is written.
struct OpenedSource {
  std::unique_ptr<QPDF> pdf;
  struct stat status {};
};

// `description` names the document in the reader's messages.
Result<OpenedSource> open_source(const std::string& path, const std::string& description) {
  // The system would stop at a NUL and read another file.
  if (path.find('\0') != std::string::npos) return Error{io_error(EINVAL)};
  // Without O_NONBLOCK a FIFO planted under a .pdf name would block the open.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return Error{io_error(errno)};
  OpenedSource source;
  if (::fstat(file.get(), &source.status) != 0) return Error{io_error(errno)};
  if (!S_ISREG(source.status.st_mode)) return Error{io_error(S_ISDIR(source.status.st_mode) ? EISDIR : EINVAL)};
  FILE* stream = ::fdopen(file.get(), "rb");
  if (stream == nullptr) return Error{io_error(errno)};
  file.release();
  source.pdf = std::make_unique<QPDF>();
  source.pdf->setSuppressWarnings(true);
  // A damaged file is refused rather than rebuilt from guesses: its outline would point at
  // whatever pages the guesses produced.
  source.pdf->setAttemptRecovery(false);
  try {
    source.pdf->processFile(description.c_str(), stream, true);
  } catch (const QPDFSystemError& e) {
    return Error{io_error(e.getErrno())};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return source;
}

void replace_information(QPDF& pdf, const DocumentInfo& info) {
  Object trailer = pdf.getTrailer();
  Object existing = trailer.getKey("/Info");
  Object fresh = existing.isIndirect() && existing.isDictionary() ? existing.shallowCopy() : Object::newDictionary();
  fresh.replaceKey("/Creator", Object::newString(info.creator));
  fresh.replaceKey("/Producer", Object::newString(info.producer));
  fresh.replaceKey("/Author", Object::newString(info.author));
  fresh.replaceKey("/Subject", Object::newString(info.subject));
  fresh.replaceKey("/Keywords", Object::newString(info.keywords));
  trailer.replaceKey("/Info", pdf.makeIndirectObject(fresh));
}

// A page tree that cannot be walked counts as a document without pages.
std::vector<Object> list_pages(QPDF& pdf) {
  try {
    return pdf.getAllPages();
  } catch (const std::exception&) {
    return {};
  }
}

Object new_outline_item(QPDF& pdf, const PdfBookmark& bookmark, const Object& page, const Object& parent) {
  Object action = Object::newDictionary();
  action.replaceKey("/S", Object::newName("/GoTo"));
  action.replaceKey("/D", Object::newArray({page, Object::newName("/Fit")}));
  Object item = Object::newDictionary();
  item.replaceKey("/Title", Object::newString(pdf_text_string(bookmark.title)));
  item.replaceKey("/Parent", parent);
  item.replaceKey("/A", pdf.makeIndirectObject(action));
  item.replaceKey("/F", Object::newInteger(0));
  item.replaceKey("/C", Object::newArray({Object::newInteger(0), Object::newInteger(0), Object::newInteger(0)}));
  return pdf.makeIndirectObject(item);
}

// Links the children of one node: Prev/Next among them, First/Last on the node, and Count.
// Every item is open, so Count is the number of all its descendants, as a viewer counts
// the visible items below an open one.
void link_children(Object node, const std::vector<Object>& children, long long descendants) {
  if (children.empty()) return;
  for (std::size_t i = 0; i < children.size(); ++i) {
    Object child = children[i];
    if (i > 0) child.replaceKey("/Prev", children[i - 1]);
    if (i + 1 < children.size()) child.replaceKey("/Next", children[i + 1]);
  }
  node.replaceKey("/First", children.front());
  node.replaceKey("/Last", children.back());
  node.replaceKey("/Count", Object::newInteger(descendants));
}

void add_outline(QPDF& pdf, const std::vector<PdfBookmark>& bookmarks) {
  const std::vector<Object> pages = list_pages(pdf);
  const auto placements = place_bookmarks(bookmarks, pages.size());
  if (placements.empty()) return;

  Object root = pdf.makeIndirectObject(Object::newDictionary());
  root.replaceKey("/Type", Object::newName("/Outlines"));
  std::vector<Object> items;
  items.reserve(placements.size());
  std::vector<std::vector<Object>> children(placements.size());
  std::vector<Object> top_level;
  for (const OutlinePlacement& placement : placements) {
    const Object parent = placement.parent ? items[*placement.parent] : root;
    items.push_back(new_outline_item(pdf, bookmarks[placement.bookmark], pages[placement.page_index], parent));
    (placement.parent ? children[*placement.parent] : top_level).push_back(items.back());
  }
  // A placement's parent always comes before it, so one backward pass sums the descendants.
  std::vector<long long> descendants(placements.size(), 0);
  for (std::size_t i = placements.size(); i-- > 0;) {
    if (placements[i].parent) descendants[*placements[i].parent] += descendants[i] + 1;
  }
  for (std::size_t i = 0; i < placements.size(); ++i) link_children(items[i], children[i], descendants[i]);
  link_children(root, top_level, static_cast<long long>(placements.size()));

  // A missing or malformed catalog is no error: the file then goes without these entries.
  Object catalog = pdf.getTrailer().getKey("/Root");
  if (catalog.isDictionary()) {
    catalog.replaceKey("/Outlines", root);
    catalog.replaceKey("/PageMode", Object::newName("/UseOutlines"));
  }
}

// The writer's output, straight to the new file's descriptor with every write checked:
// through a stdio stream, a full disk went unnoticed and an empty file replaced the
// document. The bytes are gathered in blocks, as qpdf hands them over a few at a time. A
// failure is kept, not thrown: qpdf also flushes its output from destructors, where a throw
// would end the process; the rest of the document then goes nowhere and the caller reads the
// failure once the writer is done.
class DescriptorOutput final : public Pipeline {
 public:
  explicit DescriptorOutput(int fd) : Pipeline("the rewritten PDF", nullptr), m_fd(fd) { m_buffer.reserve(block); }

  void write(unsigned char const* data, size_t length) override {
    if (m_error != 0) return;
    m_buffer.append(reinterpret_cast<const char*>(data), length);
    if (m_buffer.size() >= block) flush();
  }
  void finish() override { flush(); }

  // The first failure's errno; 0 while none.
  int error() const { return m_error; }

 private:
  static constexpr std::size_t block = 256 * 1024;

  void flush() {
    if (m_error == 0 && !m_buffer.empty()) m_error = write_all(m_fd, m_buffer);
    m_buffer.clear();
  }

  int m_fd;
  int m_error = 0;
  std::string m_buffer;
};

Status write_document(QPDF& pdf, int fd) {
  DescriptorOutput output(fd);
  try {
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&output);
    writer.write();
  } catch (const QPDFSystemError& e) {
    return Error{os_error_text(e.getErrno())};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  output.finish();
  if (output.error() != 0) return Error{os_error_text(output.error())};
  return ok_status();
}

Status rewrite_document(OpenedSource& source, const std::string& target, mode_t mode,
                        const std::vector<PdfBookmark>& bookmarks, const DocumentInfo& info) {
  try {
    replace_information(*source.pdf, info);
    if (!bookmarks.empty()) add_outline(*source.pdf, bookmarks);
  } catch (const QPDFSystemError& e) {
    return Error{io_error(e.getErrno())};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return replace_file_atomically(target, mode, [&](int fd) { return write_document(*source.pdf, fd); });
}

Status rewrite_with_qpdf(const detail::OutlineRewrite& rewrite) {
  auto source = TRY(open_source(rewrite.source, rewrite.description));
  const mode_t mode = rewrite.mode.value_or(source.status.st_mode & 07777);
  return rewrite_document(source, rewrite.target, mode, rewrite.bookmarks, rewrite.info);
}

}  // namespace

}  // namespace yeru::workspace

extern "C" yeru::Status yeru_rewrite_pdf_outline(const yeru::workspace::detail::OutlineRewrite& rewrite) {
  // Nothing is thrown past the module's edge; what qpdf throws is caught nearer its calls.
  try {
    return yeru::workspace::rewrite_with_qpdf(rewrite);
  } catch (const std::exception& e) {
    return yeru::Error{e.what()};
  }
}
