// Command dispatch: see dispatcher.h.
#include "shell/dispatcher.h"

#include <cstdlib>
#include <exception>
#include <pthread.h>

#include "common/log.h"
#include "common/runtime.h"
#include "config/permissions.h"
#include "shell/shell_operations.h"

namespace tavrenlok::shell {

namespace {

// Rethrows the captured exception to read its message. Anything not derived from std::exception
// becomes "unknown failure", so a failed call always gets some error text.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs a task handler as a coroutine and sends its reply, or the text of its exception, exactly
// once through the call. The call is shared-owned so it outlives invoke(). The handler pointer
// points into the dispatcher's table, which is not changed after construction.
boost::asio::awaitable<void> run_task(std::shared_ptr<Call> call, const TaskHandler* handler) {
  // Placeholder reply; every path below overwrites it before the reply is sent.
  Reply reply = fail("");
  try {
    reply = co_await (*handler)(*call);
  } catch (...) {
    reply = fail(exception_text(std::current_exception()));
  }
  call->reply(reply);
}

// Aborts the process when the name is absent from the contract or is registered with the other
// kind. A bad table therefore stops start-up instead of leaving a command that can be called but
// was never agreed on.
void check_contract(std::string_view name, CommandKind kind) {
  auto k = contract_kind(name);
  if (!k || *k != kind) {
    log::line("command table row disagrees with the contract: ", name);
    std::abort();
  }
}

}  // namespace

void CommandTable::add_sync(std::string_view name, SyncHandler h) {
  check_contract(name, CommandKind::Sync);
  // A second registration under the same name replaces the earlier row.
  rows_[std::string(name)] = CommandRow{CommandKind::Sync, std::move(h), nullptr};
}

void CommandTable::add_task(std::string_view name, TaskHandler h) {
  check_contract(name, CommandKind::Task);
  rows_[std::string(name)] = CommandRow{CommandKind::Task, nullptr, std::move(h)};
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(std::string(name));
  // Hands out a pointer into the map; it stays valid because rows are only added while the table
  // is built, before the dispatcher takes it over.
  return it == rows_.end() ? nullptr : &it->second;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(CommandTable table, platform::Platform platform)
    : table_(std::move(table)), platform_(platform) {
  // The thread starts last in the constructor, so every member it reads (queue, mutex, flags) is
  // already built.
  thread_ = std::thread([this] { command_thread(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lk(mu_);
    // The flag is set under the lock so the waiting thread cannot miss it between testing its
    // condition and going to sleep.
    stopping_ = true;
  }
  cv_.notify_all();
  // The command thread only returns once the queue is empty, so the join also waits for every
  // queued synchronous call.
  if (thread_.joinable()) thread_.join();
}

void Dispatcher::command_thread() {
  pthread_setname_np(pthread_self(), "commands");
  std::unique_lock lk(mu_);
  while (true) {
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    // Wakes only when stopping or when work is queued, so an empty queue here means stopping with
    // nothing left to run.
    if (queue_.empty()) return;  // stopping and drained
    auto job = std::move(queue_.front());
    queue_.pop_front();
    // busy_ lets drain() wait for the job that is running, not only for an empty queue.
    busy_ = true;
    // The lock is released while the job runs so other threads can keep queuing and the destructor
    // can set stopping_ meanwhile.
    lk.unlock();
    job();
    lk.lock();
    busy_ = false;
    // Idle waiters are woken only when no job is left queued; drain() also rechecks busy_.
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

void Dispatcher::drain() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [this] { return queue_.empty() && !busy_; });
}

bool Dispatcher::invoke(Invocation& inv) {
  const CommandRow* row = table_.find(inv.command);
  if (!row) return false;
  // The invocation is moved out only after the name is found, which keeps the "untouched on false"
  // promise of the header.
  auto call = std::make_shared<Call>(std::move(inv), platform_);
  if (row->kind == CommandKind::Sync) {
    // Both the sync and the task path store only a pointer to the handler, not a copy, for each
    // call.
    const SyncHandler* handler = &row->sync;
    std::lock_guard lk(mu_);
    queue_.push_back([call, handler] {
      Reply reply = fail("");
      try {
        reply = (*handler)(*call);
      } catch (...) {
        reply = fail(exception_text(std::current_exception()));
      }
      call->reply(reply);
    });
    cv_.notify_one();
    return true;
  }
  // Task commands skip the queue and the command thread entirely; drain() and the destructor do
  // not wait for them.
  Runtime::shared().spawn(run_task(std::move(call), &row->task));
  return true;
}

void Dispatcher::handle(Invocation inv) {
  // The window shell's own operations: the permission table decides, by
  // the calling window (the channel refuses pages that are not ours).
  if (config::is_shell_operation(inv.command)) {
    // Shell operations go through the permission table by calling window before any command-table
    // lookup; a refusal is answered with the table's error text.
    if (Status allowed = config::check_call(inv.command, inv.window_label, true); !allowed) {
      inv.reply.send(Reply(fail(allowed.error())));
      return;
    }
    run_shell_operation(std::move(inv), platform_);
    return;
  }
  if (invoke(inv)) return;
  // Unknown names are answered here, since invoke() leaves them to its caller.
  std::string text = command_not_found_text(inv.command);
  inv.reply.send(Reply(fail(std::move(text))));
}

}  // namespace tavrenlok::shell
