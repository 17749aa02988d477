// The websocket hub task: see ws_hub.h.
#include "ws_sync/ws_hub.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <variant>

#include "common/log.h"
#include "common/runtime.h"
#include "ws_sync/sync_events.h"
#include "ws_sync/ws_apply.h"

namespace tavrenlok::ws_sync {

namespace asio = boost::asio;

namespace {

// The number of the session that ended; the hub compares it with its current one, so an end from a
// stopped session is ignored.
struct SessionEnded {
  uint64_t generation;
};
// Compared with `backoff_token_`, so only the newest timer can end a wait.
struct BackoffElapsed {
  uint64_t token;
};
using HubEvent = std::variant<HubCommand, SessionEnded, BackoffElapsed>;
using HubQueue = AsyncQueue<HubEvent>;

// The hub's command channel counts as closed once every sender is gone.
struct SenderToken {
  std::shared_ptr<HubQueue> queue;
  // The only owner of a SenderToken is the sender function, so once that function is released, the
  // queue closes and the hub's loop ends.
  ~SenderToken() {
    if (queue) queue->close();
  }
};

// Coroutines take their state as parameters: a lambda's captures would
// not outlive the co_spawn call.
asio::awaitable<void> backoff_timer(std::shared_ptr<HubQueue> queue,
                                    std::shared_ptr<asio::steady_timer> timer, uint64_t token) {
  // `as_tuple` turns a cancelled wait into an error code instead of an exception, and a cancelled
  // timer pushes nothing.
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) queue->push(BackoffElapsed{token});
}

class Hub {
 public:
  Hub(AppHandle app, std::shared_ptr<HubQueue> queue, HubOptions options)
      : app_(app), queue_(std::move(queue)), options_(std::move(options)) {}

  asio::awaitable<void> run() {
    while (true) {
      auto event = co_await queue_->pop();
      // An empty pop means the channel is closed; this is the only way out of the loop.
      if (!event) break;
      if (auto* cmd = std::get_if<HubCommand>(&*event)) {
        co_await on_command(*cmd);
      } else if (auto* ended = std::get_if<SessionEnded>(&*event)) {
        co_await on_session_ended(*ended);
      } else if (auto* elapsed = std::get_if<BackoffElapsed>(&*event)) {
        // A timer whose wait was ended by a command, or that was replaced by a newer one, finds
        // `backing_off_` false or a different token and does nothing.
        if (backing_off_ && elapsed->token == backoff_token_) {
          backing_off_ = false;
          // Restarts as a reconnect with the last client id given.
          if (wanted_) start_session(*client_id_, true);
        }
      }
    }
    // The process is ending: the session sees its signal closed and ends
    // without a Close frame; no wait is left behind.
    if (session_) session_->events.close();
    if (backoff_) backoff_->cancel();
  }

 private:
  asio::awaitable<void> on_command(const HubCommand& cmd) {
    // Any command ends a pending wait; the timer still fires later, but its event is ignored.
    const bool was_backing_off = std::exchange(backing_off_, false);
    switch (cmd.kind) {
      case HubCommand::Kind::Connect: {
        client_id_ = cmd.client_id;
        wanted_ = true;
        // A Connect that comes after failures, or during a wait, counts as a reconnect; a first
        // Connect, or one made while a session runs normally, does not.
        const bool reconnect = was_backing_off || retry_count_ != 0;
        retry_count_ = 0;
        start_session(cmd.client_id, reconnect);
        break;
      }
      case HubCommand::Kind::Disconnect:
        wanted_ = false;
        retry_count_ = 0;
        // The session is stopped and forgotten, and because `wanted_` is false, its end does not
        // lead to a retry.
        stop_session();
        set_ws_status(app_, "disconnected");
        break;
      case HubCommand::Kind::ResetRetries:
        retry_count_ = 0;
        // During a wait, the session starts at once; otherwise it starts only if none runs, a
        // connection is wanted and a client id is known.
        if (was_backing_off) {
          if (wanted_) start_session(*client_id_, true);
        } else if (wanted_ && !session_ && client_id_) {
          start_session(*client_id_, false);
        }
        break;
    }
    co_return;
  }

  asio::awaitable<void> on_session_ended(SessionEnded ended) {
    // Also covers an end that arrives after Disconnect, when `session_` is already empty.
    if (!session_ || ended.generation != generation_) co_return;  // a stopped one
    session_.reset();
    if (!wanted_) co_return;
    // After five waits, `retry_count_` is 5. A catch-up run follows, the count goes back to 0 and
    // this wait is `slow_wait`; after the increment the count is 1, so the next delay is 2 units.
    slow_ = retry_count_ >= 5;
    if (retry_count_ >= 5) {
      co_await options_.catch_up(app_);
      retry_count_ = 0;
    }
    if (!client_id_) co_return;
    const auto delay = slow_ ? options_.timings.slow_wait
                             : std::min(options_.timings.slow_wait,
                                        options_.timings.backoff_unit * (int64_t{1} << std::min(retry_count_, 20u)));
    ++retry_count_;
    backing_off_ = true;
    if (options_.on_backoff) options_.on_backoff(delay);
    const uint64_t token = ++backoff_token_;
    auto executor = co_await asio::this_coro::executor;
    // Cancelling the old timer makes its coroutine finish with an error, so it never pushes an
    // event.
    if (backoff_) backoff_->cancel();
    backoff_ = std::make_shared<asio::steady_timer>(executor, delay);
    // The coroutine shares ownership of the timer, so the timer lives until its wait ends, even
    // after `backoff_` is replaced.
    asio::co_spawn(executor, backoff_timer(queue_, backoff_, token), asio::detached);
  }

  void start_session(const std::string& client_id, bool reconnect) {
    // Any running session is stopped first, so at most one session is current.
    stop_session();
    const uint64_t generation = ++generation_;
    auto strand = asio::make_strand(Runtime::shared().executor());
    session_ = std::make_shared<SessionControl>(strand);
    SessionArgs args{app_, client_id, reconnect, session_, options_.timings, options_.client_options};
    // The completion handler captures the queue and the generation rather than `this`, so it does
    // not need the Hub object itself.
    asio::co_spawn(strand, options_.session(std::move(args)),
                   [queue = queue_, generation](std::exception_ptr error) {
                     if (error) {
                       try {
                         std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                         log::line("websocket session failed: ", e.what());
                       } catch (...) {
                       }
                     }
                     // Pushed whether the session returned or threw, so every session that ends
                     // produces exactly one SessionEnded.
                     queue->push(SessionEnded{generation});
                   });
  }

  void stop_session() {
    if (!session_) return;
    // The session is only told to stop; no wait follows, and its later SessionEnded carries an old
    // generation.
    session_->stop();
    session_.reset();
  }

  AppHandle app_;
  std::shared_ptr<HubQueue> queue_;
  HubOptions options_;
  std::optional<std::string> client_id_;
  // True from the start, but nothing starts until a Connect supplies a client id.
  bool wanted_ = true;
  uint32_t retry_count_ = 0;
  bool slow_ = false;
  bool backing_off_ = false;
  uint64_t backoff_token_ = 0;
  uint64_t generation_ = 0;
  std::shared_ptr<SessionControl> session_;
  std::shared_ptr<asio::steady_timer> backoff_;
};

// The coroutine holds the shared pointer, so the Hub lives exactly as long as its loop.
asio::awaitable<void> run_hub(std::shared_ptr<Hub> hub) { co_await hub->run(); }

}  // namespace

std::future<void> spawn_ws_hub(StateRegistry& registry, platform::Platform platform,
                               HubOptions options) {
  // Empty options fall back to the real session and the real catch-up run.
  if (!options.session) options.session = ws_session;
  if (!options.catch_up) options.catch_up = reconnect_sync;
  auto strand = asio::make_strand(Runtime::shared().executor());
  auto queue = std::make_shared<HubQueue>(strand);
  // The sender function holds the only reference to this token, and releasing that function closes
  // the queue.
  auto token = std::make_shared<SenderToken>();
  token->queue = queue;
  auto hub_state = std::make_shared<WebSocketHub>();
  {
    // If the lock fails, no sender is installed, and the commands then report that the hub is not
    // running.
    auto sender = hub_state->sender.lock();
    if (sender) {
      **sender = [token](HubCommand cmd) { return token->queue->push(HubEvent{std::move(cmd)}); };
    }
  }
  registry.register_value(hub_state);
  auto hub = std::make_shared<Hub>(AppHandle{&registry, platform}, queue, std::move(options));
  // The future becomes ready when `run` returns, which happens after the queue has closed.
  return asio::co_spawn(strand, run_hub(std::move(hub)), asio::use_future);
}

void close_ws_hub(const StateRegistry& registry) {
  auto hub = registry.try_get<WebSocketHub>();
  if (!hub) return;
  // Releasing the stored function releases the SenderToken and so closes the queue.
  if (auto sender = hub->sender.lock()) (*sender)->reset();
}

}  // namespace tavrenlok::ws_sync
