// The command dispatcher: looks a called name up in the command table by
// exact match and hands the call to its handler. Synchronous commands run
// one at a time, in arrival order, on the dedicated command thread (so a
// slow command never freezes the windows); task commands run as coroutines
// on the shared task runtime and answer when they end. Every call whose
// name is in the table is answered exactly once, also when its handler
// throws; a name outside the table is left to the caller to answer.
// Thread-safety: invoke() may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/platform.h"
#include "shell/call.h"
#include "shell/command_contract.h"

namespace tavrenlok::shell {

using SyncHandler = std::function<Reply(Call&)>;
using TaskHandler = std::function<boost::asio::awaitable<Reply>(Call&)>;

struct CommandRow {
  CommandKind kind;
  SyncHandler sync;
  TaskHandler task;
};

class CommandTable {
 public:
  // Rows must agree with the command contract; a wrong name or kind is a
  // programming error and aborts at start-up.
  void add_sync(std::string_view name, SyncHandler h);
  void add_task(std::string_view name, TaskHandler h);
  const CommandRow* find(std::string_view name) const;
  size_t size() const { return rows_.size(); }

 private:
  std::unordered_map<std::string, CommandRow> rows_;
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(CommandTable table, platform::Platform platform);
  // Finishes the queued synchronous calls, then stops the command thread.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes the invocation over and answers true when the name is in the
  // table; otherwise leaves `inv` untouched and answers false.
  bool invoke(Invocation& inv);

  // invoke(), answering "Command <name> not found" itself for unknown names.
  void handle(Invocation inv);

  // Blocks until every synchronous call queued so far has run.
  void drain();

  const CommandTable& table() const { return table_; }

 private:
  void command_thread();

  CommandTable table_;
  platform::Platform platform_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrenlok::shell
