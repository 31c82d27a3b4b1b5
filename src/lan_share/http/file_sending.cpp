// The file answers of a connection (http_session.hpp, FileBody): copied out a chunk at a
// time and sent only while the file is still the version the answer began with.

#include "lan_share/http/http_session.hpp"

#include "lan_share/http/page_cache.hpp"
#include "lan_share/http/share_listener.hpp"
#include "lan_share/share_state.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace yeru::lan_share {

namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

// The bytes of a file copied out and sent at a time.
constexpr std::uint64_t file_chunk_bytes = 256 * 1024;

// Whether the open file still has the identity, size and times it had when its answer began.
bool same_version(const FileDescriptor& file, const struct stat& was) {
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) return false;
  return now.st_ino == was.st_ino && now.st_dev == was.st_dev && now.st_size == was.st_size &&
         now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

}  // namespace

void HttpSession::send_file(ShareFileResponse reply, bool keep_alive) {
  auto body = std::make_shared<FileBody>();
  body->file = std::move(reply.file);
  // The writes are followed before the version is taken: a write that began before the
  // status was read is seen by the first chunk's check.
  struct stat status {};
  if (::fstat(body->file.get(), &status) != 0) return close();
  body->writes.emplace(m_task->share().files.watch_writes(FileKey::of(status)));
  if (::fstat(body->file.get(), &body->status) != 0) return close();

  if (m_parser && m_parser->is_header_done()) reply.head.version(m_parser->get().version());
  reply.head.keep_alive(keep_alive);
  reply.head.content_length(body->size());
  if (is_head_request() || body->size() == 0) return write_response(std::move(reply.head), keep_alive);

  auto head = std::make_shared<http::response<http::empty_body>>(std::move(reply.head));
  m_response = head;
  m_stream.expires_after(m_task->limits().write_timeout);
  http::async_write(m_stream, *head, [self = shared_from_this(), body, keep_alive](const error_code& error, std::size_t) {
    if (error) return self->close();
    self->continue_file(body, keep_alive);
  });
}

void HttpSession::continue_file(std::shared_ptr<FileBody> body, bool keep_alive) {
  if (body->sent == body->size()) return on_sent(keep_alive, {});
  if (!body->chunk) body->chunk = std::make_unique<char[]>(file_chunk_bytes);
  const std::uint64_t wanted = std::min(file_chunk_bytes, body->size() - body->sent);
  if (!range_is_cached(body->file.get(), body->sent, wanted)) return read_file_chunk(body, keep_alive);
  // In the page cache: copied on this thread, unless the pages went meanwhile.
  iovec buffer{body->chunk.get(), static_cast<std::size_t>(wanted)};
  ssize_t got = -1;
  do {
    got = ::preadv2(body->file.get(), &buffer, 1, static_cast<off_t>(body->sent), RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return read_file_chunk(body, keep_alive);
  write_file_chunk(body, keep_alive, got);
}

void HttpSession::read_file_chunk(std::shared_ptr<FileBody> body, bool keep_alive) {
  // The file is read on the blocking pool: a slow disk never holds up a network thread.
  m_task->share().app.runtime().spawn_blocking([self = shared_from_this(), body, keep_alive] {
    const std::uint64_t wanted = std::min(file_chunk_bytes, body->size() - body->sent);
    ssize_t got = -1;
    do {
      got = ::pread(body->file.get(), body->chunk.get(), static_cast<std::size_t>(wanted),
                    static_cast<off_t>(body->sent));
    } while (got < 0 && errno == EINTR);
    net::post(self->m_stream.get_executor(),
              [self, body, keep_alive, got] { self->write_file_chunk(body, keep_alive, got); });
  });
}

void HttpSession::write_file_chunk(std::shared_ptr<FileBody> body, bool keep_alive, ssize_t got) {
  // A read error, a file that shrank since its length was announced, or one written since
  // the answer began: the answer cannot be completed with one version's bytes, and only
  // closing the connection tells the browser so.
  if (got <= 0 || !body->writes->unchanged() || !same_version(body->file, body->status)) return close();
  m_stream.expires_after(m_task->limits().write_timeout);
  net::async_write(m_stream, net::buffer(body->chunk.get(), static_cast<std::size_t>(got)),
                   [self = shared_from_this(), body, keep_alive](const error_code& error, std::size_t written) {
                     if (error) return self->close();
                     body->sent += written;
                     self->continue_file(body, keep_alive);
                   });
}

}  // namespace yeru::lan_share
