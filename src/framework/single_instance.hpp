#pragma once
// One running instance per user. The first start holds a lock file and listens on a Unix
// socket beside it, in $XDG_RUNTIME_DIR (else a private folder of the user); a later start
// finds the lock taken, hands its arguments and working folder to the first over the socket
// and ends. Both ends check that the peer runs as the same user (SO_PEERCRED).
//
// The later start sends its message and closes its sending side; the first answers "taken"
// once it will act on it, or why not. A start that stops waiting shuts its socket first, so
// that whether it was taken is decided once for both ends: the first acts only on a start
// that received "taken", and the start ends as handed over exactly then. A start that the
// first lets go without a word (it is ending) waits until it has ended and claims the
// instance itself, as it would have a moment later.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"
#include "framework/launch_message.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace yeru::framework {

// A second start whose message is in, waiting to be taken. Whoever holds it decides: `take`
// tells the start it was taken, and it is acted on exactly when that succeeds; a start let go
// untaken finds its connection closed and starts the program anew once this one has ended.
class SecondStart {
 public:
  SecondStart(FileDescriptor connection, LaunchMessage message)
      : m_connection(std::move(connection)), m_message(std::move(message)) {}

  const LaunchMessage& message() const { return m_message; }
  LaunchMessage take_message() && { return std::move(m_message); }
  // Tells the start it was taken; false when it no longer waits. Once only; any thread.
  bool take();

 private:
  FileDescriptor m_connection;
  LaunchMessage m_message;
};

using SecondStartHandler = std::function<void(SecondStart)>;

// A claimed instance in plain descriptors, so that the part of the program that claimed it
// (a small launcher) can pass it to the part that serves it (loaded later into the same
// process). Whoever holds these owns both descriptors.
struct ClaimedInstance {
  int lock_fd = -1;
  int listener_fd = -1;
  std::filesystem::path socket_path;
};

// Why a claim came to nothing: no instance could be claimed here (the folder or the lock is
// unusable, so whether the program runs is unknown), or the program runs and this start
// could not be handed to it.
enum class ClaimFailure { unclaimable, hand_over_failed };
struct ClaimError {
  ClaimFailure kind;
  std::string message;
};

struct SingleInstanceOptions {
  std::string identifier = "com.yeru.editor";  // names the lock file and the socket
  // A private folder of this user (start-up gives the program's private temporary folder);
  // it is checked again before use: a folder, not a link, owned by this user, closed to others.
  std::filesystem::path folder;
};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the instance. Answers the first instance's handle (not yet listening), or null
  // once this start has been handed to the instance that already runs. The command line may
  // be of any size the system allows.
  static Result<std::unique_ptr<SingleInstance>, ClaimError> claim(const SingleInstanceOptions& options,
                                                                   const LaunchMessage& this_start);

  // Gives up the claim's descriptors without closing them or removing the socket.
  ClaimedInstance release();
  // Takes over a claim that `release` gave up in this process.
  static std::unique_ptr<SingleInstance> adopt(ClaimedInstance claimed);

  // Serves second starts from now on: all waiting starts are read at once (each whole
  // message within a deadline, the number waiting and the bytes they hold bounded, the
  // message read strictly); `handler` runs on a thread of the plugin, one start at a time,
  // for every start whose message is in, and takes it or lets it go. Call once.
  void listen(SecondStartHandler handler);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace yeru::framework
