// The headless host's loop: see host.h.
#include "host.h"

#include <cctype>

#include "app_state/state_registry.h"
#include "common/ids.h"
#include "common/json.h"
#include "common/runtime.h"
#include "platform/memory/memory_platform.h"
#include "shell/command_groups.h"
#include "shell/setup.h"
#include "ws_sync/ws_hub.h"

namespace tavrenlok::host {

namespace {

using json::Json;

// These windows exist before setup runs. A request without a string "window" is routed to "main".
const char* const kWindowLabels[] = {"main", "launcher", "menubar", "composer-note",
                                     "composer-task"};

// Counts calls handed to the dispatcher that have not yet replied. add() precedes each handle(),
// done() runs in the reply callback, and wait_idle() blocks until the count returns to zero. The
// mutex lets done() run on a different thread than add().
class InFlight {
 public:
  void add() {
    std::lock_guard lk(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lk(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

std::string error_line(const std::string& id_text, const std::string& text) {
  return "{\"id\":" + id_text + ",\"err\":" + json::quote(text) + "}";
}

// " (line L, column C)" out of the reader's error text ("... at line L,
// column C: ..."), or "" without one.
std::string place_of(const std::string& error) {
  auto digits_at = [&](size_t at) {
    size_t end = at;
    while (end < error.size() && error[end] >= '0' && error[end] <= '9') ++end;
    return error.substr(at, end - at);
  };
  size_t line_at = error.find("line ");
  if (line_at == std::string::npos) return {};
  std::string line = digits_at(line_at + 5);
  size_t column_at = error.find(", column ", line_at);
  if (line.empty() || column_at == std::string::npos) return {};
  std::string column = digits_at(column_at + 9);
  if (column.empty()) return {};
  return " (line " + line + ", column " + column + ")";
}

}  // namespace

int run_host(const HostOptions& options, std::istream& in, LineWriter& out) {
  platform::memory::MemoryPlatform plat{
      .deep_links = platform::memory::MemoryDeepLinks(options.launch_links)};
  for (const char* label : kWindowLabels) plat.windows.add_window(label);
  // Each emitted event becomes one output line. An empty payload is written as JSON null so the
  // line stays valid.
  plat.windows.set_event_sink([&out](const platform::memory::EmittedEvent& e) {
    out.write("{\"event\":" + json::quote(e.event) + ",\"payload\":" +
              (e.payload.empty() ? std::string("null") : e.payload) + "}");
  });

  StateRegistry registry;
  auto commands = shell::setup_app(registry, plat.view(), shell::SetupOptions{options.data_folder});
  // A failed setup writes a single fatal line and returns 1 without reading any input.
  if (!commands) {
    out.write("{\"fatal\":" + json::quote("Failed to setup app: " + commands.error().text()) + "}");
    return 1;
  }

  InFlight in_flight;
  {
    // The dispatcher lives in this block so it is destroyed before the hub is closed and the
    // runtime shut down.
    shell::Dispatcher dispatcher(shell::build_command_table(*commands), plat.view());
    std::string line;
    while (std::getline(in, line)) {
      // Blank or whitespace-only lines get no reply at all.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto doc = json::parse_strict(line);
      if (!doc) {
        out.write(error_line("null", "invalid request line: not JSON" + place_of(doc.error().text())));
        continue;
      }
      if (!doc->value.is_object()) {
        out.write(error_line("null", "invalid request line: not an object"));
        continue;
      }
      Json& req = doc->value;
      // A repeated member (two ids, two commands) makes the line ambiguous:
      // which one would the answer name?
      if (const std::string* dup = doc->duplicate_key(req)) {
        out.write(error_line("null", "invalid request line: duplicate field `" + *dup + "`"));
        continue;
      }
      // The id is echoed as written JSON of whatever type it has, so replies can be matched to
      // their requests.
      std::string id_text = req.contains("id") ? json::write_value(req["id"]) : "null";
      if (req.contains("deepLinks")) {
        const Json& links = req["deepLinks"];
        std::vector<std::string> urls;
        // A non-array loops over an empty array and keeps texts false. For an array, any
        // non-string element clears texts: ["a", 1] is rejected.
        bool texts = links.is_array();
        for (const Json& link : texts ? links : Json::array()) {
          if (!link.is_string()) texts = false;
          if (texts) urls.push_back(link.get<std::string>());
        }
        if (!texts) {
          out.write(error_line(id_text, "invalid request line: deepLinks must be an array of strings"));
          continue;
        }
        // The answer follows delivery directly; deep-link lines are not counted in flight.
        plat.deep_links.deliver(urls);
        out.write("{\"id\":" + id_text + ",\"ok\":null}");
        continue;
      }
      if (!req.contains("cmd") || !req["cmd"].is_string()) {
        out.write(error_line(id_text, "invalid request line: cmd must be a string"));
        continue;
      }
      std::string window = "main";
      if (req.contains("window") && req["window"].is_string()) window = req["window"];

      shell::Invocation inv;
      inv.command = req["cmd"].get<std::string>();
      inv.window_label = window;
      if (req.contains("raw")) {
        // A call whose body is raw bytes, given in base64, with its request
        // headers: what a page's file upload sends.
        const Json& raw = req["raw"];
        // A non-string raw gets a failing Result, so both cases share the single error reply
        // below.
        auto bytes = raw.is_string() ? ids::base64_decode(raw.get<std::string>())
                                     : Result<std::string>(fail(std::string("not a string")));
        if (!bytes) {
          out.write(error_line(id_text, "invalid request line: raw must be base64 text"));
          continue;
        }
        if (req.contains("headers") && req["headers"].is_object()) {
          for (const auto& [name, value] : req["headers"].items()) {
            if (!value.is_string()) continue;
            // Header names are lowercased, so a later name differing only in case overwrites an
            // earlier one.
            std::string lower = name;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            inv.headers[lower] = value.get<std::string>();
          }
        }
        inv.payload = std::move(*bytes);
      } else {
        json::Document args;
        // Moving keeps the member maps in place, so the duplicate tracking
        // (keyed by those maps) still applies to the arguments.
        args.value = req.contains("args") ? std::move(req["args"]) : Json::object();
        args.duplicates = std::move(doc->duplicates);
        inv.payload = std::make_shared<const json::Document>(std::move(args));
      }
      // Counting before handle() means done() can never run before its matching add().
      in_flight.add();
      // id_text is captured by value. out and in_flight are captured by reference, which holds
      // because wait_idle() returns only after every reply.
      inv.reply = shell::ReplyChannel(inv.command, [&out, &in_flight, id_text](
                                                       const shell::Reply& r) {
        if (r)
          out.write("{\"id\":" + id_text + ",\"ok\":" + r->text + "}");
        else
          out.write(error_line(id_text, r.error().text()));
        in_flight.done();
      });
      dispatcher.handle(std::move(inv));
    }
    // Remaining queued work is drained first; then the loop waits for replies still outstanding.
    dispatcher.drain();
    in_flight.wait_idle();
  }
  ws_sync::close_ws_hub(registry);
  Runtime::shared().shutdown();
  return 0;
}

}  // namespace tavrenlok::host
