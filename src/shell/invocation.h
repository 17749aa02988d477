// One call of a named command as the window shell delivers it, and the
// channel that answers it exactly once.
// Thread-safety: an Invocation is owned by one thread at a time; the reply
// function must be safe to call from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::shell {

using Reply = Result<json::JsonText>;

class ReplyChannel {
 public:
  using Fn = std::function<void(const Reply&)>;

  ReplyChannel() = default;
  ReplyChannel(std::string command, Fn fn) : command_(std::move(command)), fn_(std::move(fn)) {}
  // A call that is still unanswered here (a task torn down, a handler that
  // forgot) is answered with an error so the page never waits forever.
  ~ReplyChannel();
  ReplyChannel(ReplyChannel&& o) noexcept
      : command_(std::move(o.command_)), fn_(std::exchange(o.fn_, nullptr)) {}
  ReplyChannel& operator=(ReplyChannel&& o) noexcept;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  // The first answer wins; later ones are dropped.
  void send(const Reply& reply);
  // Drops the channel without answering (the caller answers instead).
  void release() { fn_ = nullptr; }
  bool armed() const { return static_cast<bool>(fn_); }

 private:
  std::string command_;
  Fn fn_;
};

struct RawBody {
  std::string bytes;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Invocation {
  std::string command;
  std::string window_label = "main";
  // A JSON object of named arguments, or raw bytes (a file upload).
  std::variant<std::shared_ptr<const json::Document>, std::string> payload;
  std::map<std::string, std::string> headers;  // names in lower case
  ReplyChannel reply;
};

// An invocation whose payload is `args_json` (which must parse).
Result<Invocation> make_json_invocation(std::string command, std::string_view args_json,
                                        std::string window_label, ReplyChannel::Fn reply);

}  // namespace tavrenlok::shell
