// The start-up check: see self_test.h.
#include "platform/gtk/startup_check.h"

#include <glib.h>

#include <memory>
#include <vector>

#include "common/json.h"

namespace tavrenlok::platform::gtk {

namespace {

// A stage gives up after this many polls, 100 ms apart.
constexpr int kPollAttempts = 900;

// Returns an empty text, which makes poll retry, until the page's probe element has settled as
// "ok" or "error". It then returns that state and the element's text.
constexpr const char* kProbeResult = R"JS(
const r = document.getElementById("ipc-probe-result");
if (!r || (r.dataset.state !== "ok" && r.dataset.state !== "error")) return "";
return JSON.stringify({ state: r.dataset.state, text: r.textContent });
)JS";

// Returns an empty text until the document has fully loaded. The label is null when no string
// label was defined on the window.
constexpr const char* kPageLabel = R"JS(
if (document.readyState !== "complete") return "";
return JSON.stringify({
  label: typeof window.__TAVRENLOK_WINDOW_LABEL__ === "string" ? window.__TAVRENLOK_WINDOW_LABEL__ : null,
  root: document.getElementById("root") !== null,
  classes: document.documentElement.className,
});
)JS";

// settle turns a rejection into {err} so that one failed call does not abort the script. It also
// maps undefined to the text "undefined", because JSON.stringify would drop a member whose value
// is undefined. The three calls run one after another.
constexpr const char* kCalls = R"JS(
const ipc = window.__TAVRENLOK_IPC__;
const settle = (p) => p.then((value) => ({ ok: value === undefined ? "undefined" : value }), (error) => ({ err: error }));
const out = {};
out.take_pending_app_route = await settle(ipc.invoke("take_pending_app_route", {}));
out.upload_file_to_storage = await settle(ipc.invoke("upload_file_to_storage",
  new Uint8Array([0, 1, 2, 127, 128, 255]),
  { "X-Tavrenlok-Upload-Url": "http://uploads.invalid/object?part=1", "x-tavrenlok-content-type": "image/png" }));
out.nope = await settle(ipc.invoke("nope", {}));
return JSON.stringify(out);
)JS";

// Many calls at once, every one answered once.
constexpr const char* kBurst = R"JS(
const ipc = window.__TAVRENLOK_IPC__;
const calls = [];
for (let i = 0; i < 300; i++)
  calls.push(ipc.invoke("take_pending_app_route", {}).then(() => "ok", (e) => "err " + e));
const counts = {};
for (const r of await Promise.all(calls)) counts[r] = (counts[r] || 0) + 1;
return JSON.stringify(counts);
)JS";

// Calls still in flight when the page goes: their answers arrive for a
// page (and a script context) that is no more.
constexpr const char* kReloadWithCallsPending = R"JS(
const ipc = window.__TAVRENLOK_IPC__;
for (let i = 0; i < 300; i++) ipc.invoke("take_pending_app_route", {}).catch(() => {});
setTimeout(() => location.reload(), 0);
return "reloading";
)JS";

// The reloaded page, once its own probe has answered, still gets answers.
constexpr const char* kAfterReload = R"JS(
const nav = performance.getEntriesByType("navigation")[0];
if (!nav || nav.type !== "reload" || document.readyState !== "complete") return "";
const r = document.getElementById("ipc-probe-result");
if (!r || (r.dataset.state !== "ok" && r.dataset.state !== "error")) return "";
const value = await window.__TAVRENLOK_IPC__.invoke("take_pending_app_route", {});
return JSON.stringify({ answered: value === null ? "null" : String(value) });
)JS";

// Answers the text "null" when no recorder is installed. That text is not empty, so poll accepts
// it at once.
constexpr const char* kViolations = R"JS(
return JSON.stringify(window.__TAVRENLOK_POLICY_VIOLATIONS__ || null);
)JS";

// Adds an inline script whose only effect is to set a flag. The policy_control stage reads that
// flag later to see whether the script ran.
constexpr const char* kInjectInlineScript = R"JS(
const s = document.createElement("script");
s.textContent = "window.__tavrenlokInlineRan = true;";
document.head.appendChild(s);
return "injected";
)JS";

// Runs the check as a chain of stages, each started from the previous stage's callback: start,
// report_windows, page_labels, calls, events, policy_control, burst_and_reload, then finish. Each
// callback holds a shared_ptr to this object, so it must be owned by a shared_ptr before start()
// is called.
class SelfTest : public std::enable_shared_from_this<SelfTest> {
 public:
  SelfTest(GtkShell& shell, std::function<void(const std::string&)> report)
      : shell_(shell), report_(std::move(report)) {}

  void start() {
    auto self = shared_from_this();
    poll("main", kProbeResult, "main page", [self](const std::string& probe) {
      self->probe_ = probe;
      self->report_windows();
      self->page_labels(0);
    });
  }

 private:
  // The value is spliced in unquoted, so json_value must already be valid JSON text. The check
  // name is quoted.
  void line(std::string_view check, const std::string& json_value) {
    report_("{\"check\":" + json::quote(check) + ",\"value\":" + json_value + "}");
  }

  // Status 0 comes only from the last stage. Every timeout passes 1.
  void finish(int status, std::string_view note) {
    report_("{\"self_test\":" + json::quote(note) + "}");
    shell_.quit(status);
  }

  // Evaluates `body` in the page of `label` until it answers a non-empty
  // text, then hands that text on.
  void poll(std::string label, std::string body, std::string stage,
            std::function<void(const std::string&)> next, int attempts = kPollAttempts) {
    auto self = shared_from_this();
    // The lambda holds its own copies of label, body, stage and next, because the retry runs after
    // this call has returned.
    shell_.evaluate(label, body, [self, label, body, stage, next, attempts](std::optional<std::string> r) {
      if (r && !r->empty()) {
        next(*r);
        return;
      }
      // attempts counts down from kPollAttempts. With 900 attempts a stage fails after 900 empty
      // answers, about 90 s of waiting plus the time the evaluations take.
      if (attempts <= 1) {
        self->finish(1, "timeout: " + stage);
        return;
      }
      // GLib owns this heap function. The source runs it once (G_SOURCE_REMOVE), then the destroy
      // notify deletes it.
      auto* again = new std::function<void()>([self, label, body, stage, next, attempts] {
        self->poll(label, body, stage, next, attempts - 1);
      });
      g_timeout_add_full(G_PRIORITY_DEFAULT, 100,
                         [](gpointer p) -> gboolean {
                           (*static_cast<std::function<void()>*>(p))();
                           return G_SOURCE_REMOVE;
                         },
                         again, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    });
  }

  void report_windows() {
    json::Json windows = json::Json::array();
    for (const WindowFacts& f : shell_.window_facts()) {
      windows.push_back({{"label", f.label},
                         {"title", f.title},
                         {"width", f.width},
                         {"height", f.height},
                         {"visible", f.visible}});
    }
    line("windows", json::write_value(windows));
    line("probe", probe_);
  }

  void page_labels(size_t index) {
    // The labels are re-read at each step. With two windows, indexes 0 and 1 are polled in turn,
    // and index 2 reports the pages and moves on to calls().
    auto labels = shell_.window_labels();
    if (index >= labels.size()) {
      line("pages", json::write_value(pages_));
      calls();
      return;
    }
    auto self = shared_from_this();
    poll(labels[index], kPageLabel, "page of " + labels[index],
         [self, index, label = labels[index]](const std::string& facts) {
           auto parsed = json::parse(facts);
           // An answer that is not valid JSON is kept as a plain string.
           self->pages_[label] = parsed ? *parsed : json::Json(facts);
           self->page_labels(index + 1);
         });
  }

  void calls() {
    auto self = shared_from_this();
    poll("main", kCalls, "calls from the page", [self](const std::string& results) {
      self->line("calls", results);
      self->poll("main", kViolations, "policy violations", [self](const std::string& seen) {
        self->line("violations", seen);
        auto parsed = json::parse(seen);
        // Sets the baseline for the control stage. If 2 violations are seen here, the control
        // waits until the page's list is longer than 2 and reports only the entries after the
        // first 2.
        self->violations_before_ = parsed && parsed->is_array() ? parsed->size() : 0;
        self->events();
      });
    });
  }

  void events() {
    // The main page should end up listing its own event and the event sent to every window, but
    // not the launcher's event. The wait below relies on the broadcast being sent last.
    shell_.emit_to("launcher", "app-route-pending", json::JsonText{R"({"to":"launcher"})"});
    shell_.emit_to("main", "app-route-pending", json::JsonText{R"({"to":"main"})"});
    shell_.emit("app-route-pending", json::JsonText{R"({"to":"every window"})"});
    auto self = shared_from_this();
    // Events reach a page in the order they were sent: once the last one is
    // there, every one meant for this page is.
    const std::string body = std::string(R"JS(
const items = [...document.querySelectorAll("#ipc-events li")].map((li) => li.textContent);
if (!items.some((t) => t.includes("every window"))) return "";
return JSON.stringify(items);
)JS");
    poll("main", body, "events", [self](const std::string& seen) {
      self->line("events", seen);
      self->policy_control();
    });
  }

  void policy_control() {
    auto self = shared_from_this();
    // The injection answers "injected" at once, so this poll passes on its first try and the
    // answer itself is ignored.
    poll("main", kInjectInlineScript, "inline script", [self](const std::string&) {
      const std::string body =
          "const v = window.__TAVRENLOK_POLICY_VIOLATIONS__ || [];\n"
          "if (v.length <= " + std::to_string(self->violations_before_) + ") return \"\";\n"
          "return JSON.stringify({ violations: v.slice(" + std::to_string(self->violations_before_) +
          "), inline_ran: window.__tavrenlokInlineRan === true });";
      self->poll("main", body, "policy control", [self](const std::string& control) {
        self->line("policy_control", control);
        self->burst_and_reload();
      });
    });
  }

  void burst_and_reload() {
    auto self = shared_from_this();
    poll("main", kBurst, "burst of calls", [self](const std::string& counts) {
      self->line("burst", counts);
      // Evaluated once: the page goes away under it.
      self->shell_.evaluate("main", kReloadWithCallsPending, [self](std::optional<std::string>) {
        self->poll("main", kAfterReload, "calls after a reload", [self](const std::string& after) {
          self->line("after_reload", after);
          self->finish(0, "done");
        });
      });
    });
  }

  GtkShell& shell_;
  std::function<void(const std::string&)> report_;
  // Raw JSON text from the page's probe, reported unchanged.
  std::string probe_;
  // One entry per window label, holding the facts its page reported.
  json::Json pages_ = json::Json::object();
  // The number of violations already recorded before the inline script is injected.
  size_t violations_before_ = 0;
};

}  // namespace

void start_self_test(GtkShell& shell, std::function<void(const std::string& line)> report) {
  // The returned pointer is dropped here. The copies of self captured by pending callbacks keep
  // the test alive until finish.
  std::make_shared<SelfTest>(shell, std::move(report))->start();
}

}  // namespace tavrenlok::platform::gtk
