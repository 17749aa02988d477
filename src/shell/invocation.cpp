// Reply channel and invocation helpers: see invocation.h.
#include "shell/invocation.h"

namespace tavrenlok::shell {

// Moves fn_ out and clears it before calling, so a send or destroy reached from inside the
// callback finds the channel disarmed and cannot answer twice; the error text names the command,
// e.g. "command open ended without an answer".
ReplyChannel::~ReplyChannel() {
  if (fn_) {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(Reply(fail("command " + command_ + " ended without an answer")));
  }
}

// Clearing o.fn_ leaves the moved-from channel disarmed, so its destructor does not send the
// unanswered-call error for a call now owned here.
ReplyChannel& ReplyChannel::operator=(ReplyChannel&& o) noexcept {
  if (this != &o) {
    command_ = std::move(o.command_);
    fn_ = std::move(o.fn_);
    o.fn_ = nullptr;
  }
  return *this;
}

// The function is taken before it runs, so only the first send reaches it.
void ReplyChannel::send(const Reply& reply) {
  if (!fn_) return;
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(reply);
}

Result<Invocation> make_json_invocation(std::string command, std::string_view args_json,
                                        std::string window_label, ReplyChannel::Fn reply) {
  TAV_TRY_ASSIGN(json::Document doc, json::parse_strict(args_json));
  Invocation inv;
  // Copied rather than moved because the ReplyChannel below takes command afterwards for its error
  // text.
  inv.command = command;
  inv.window_label = std::move(window_label);
  inv.payload = std::make_shared<const json::Document>(std::move(doc));
  inv.reply = ReplyChannel(std::move(command), std::move(reply));
  return inv;
}

}  // namespace tavrenlok::shell
