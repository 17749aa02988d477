// The command channel between the pages and the host, and the events to
// the pages.
//
// A page calls window.__TAVRENLOK_IPC__.invoke(name, args) (or
// invoke(name, bytes, headers) for a raw call); the page script below
// posts one JSON text to the script message handler "tavrenlok":
// {id, cmd, args: JSON text} or {id, cmd, raw: Base64 of the bytes,
// headers}. The host answers every call with one JSON text, {"ok":VALUE}
// or {"err":"TEXT"}, handed to window.__TAVRENLOK_IPC_ANSWER__(id, text)
// by evaluating a script in the page, and the page script resolves the
// call's promise with VALUE or rejects it with TEXT. Events go the same
// way to window.__TAVRENLOK_IPC_EMIT__(name, text); listeners get the
// parsed payload.
//
// Why texts both ways, and no reply object: this process builds no
// JavaScript values of its own and holds none past the message's signal.
// WebKit reads each message into a JavaScript context of its own, which it
// drops after a quiet spell and makes anew for the next message; a value
// or context kept alive by a long command (or a context of the host's own)
// left two of those engines alive at once, and tearing one down then
// corrupted the engine's heap (traps in its allocator at 100,000 records
// under load). Reading one string is all this process does with the
// message.
// Thread-safety: main thread, except ChannelCall::answer (any thread).
#include <fmt/format.h>
#include <jsc/jsc.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <optional>

#include "common/json.h"
#include "platform/gtk/gtk_shell_internal.h"

namespace tavrenlok::platform::gtk {

namespace {

// Installed at document start in the top frame of every page, before any
// script of the page. It keeps its own reference to the message handler,
// so a page cannot redirect the calls by replacing window.webkit.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavrenlok;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const listeners = new Map();
  // Calls waiting for their answers, by id. An id carries a token of this
  // document, so an answer meant for the page before a reload settles
  // nothing here.
  const pending = new Map();
  const token = (() => {
    const words = new Uint32Array(2);
    if (window.crypto && typeof window.crypto.getRandomValues === "function") {
      window.crypto.getRandomValues(words);
    } else {
      words[0] = Math.random() * 0x100000000;
      words[1] = Date.now();
    }
    return words[0].toString(36) + words[1].toString(36);
  })();
  let calls = 0;
  const answer = (id, text) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let settled;
    try {
      settled = JSON.parse(text);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (Object.prototype.hasOwnProperty.call(settled, "err")) call.reject(settled.err);
    else call.resolve(settled.ok);
  };
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const base64 = (value) => {
    const bytes =
      value instanceof ArrayBuffer
        ? new Uint8Array(value)
        : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const invoke = (name, args, headers) => {
    if (!post) return Promise.reject("The Tavrenlok command channel is unavailable");
    const id = token + "-" + String(++calls);
    let text;
    try {
      let message;
      if (isBytes(args)) {
        const named = {};
        for (const [key, value] of Object.entries(headers || {})) {
          named[String(key).toLowerCase()] = String(value);
        }
        message = { id, cmd: String(name), raw: base64(args), headers: named };
      } else {
        message = { id, cmd: String(name), args: JSON.stringify(args === undefined ? {} : args) };
      }
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(error instanceof Error ? error.message : String(error));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(text);
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  };
  const listen = (event, handler) => {
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = { handler };
    entries.add(entry);
    return () => {
      entries.delete(entry);
    };
  };
  const emit = (name, payloadText) => {
    const entries = listeners.get(name);
    if (!entries || entries.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const entry of [...entries]) {
      try {
        entry.handler(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        }, 0);
      }
    }
  };
  const define = (key, value) =>
    Object.defineProperty(window, key, { value, writable: false, configurable: false, enumerable: false });
  define("__TAVRENLOK_WINDOW_LABEL__", LABEL);
  define("__TAVRENLOK_IPC__", Object.freeze({ invoke, listen }));
  define("__TAVRENLOK_IPC_EMIT__", emit);
  define("__TAVRENLOK_IPC_ANSWER__", answer);
})();
)JS";

// Self-test only: every policy violation of the page, for the host to read.
constexpr std::string_view kViolationRecorder = R"JS((() => {
  const seen = [];
  Object.defineProperty(window, "__TAVRENLOK_POLICY_VIOLATIONS__", { value: seen });
  window.addEventListener(
    "securitypolicyviolation",
    (event) => {
      seen.push({
        directive: event.effectiveDirective || event.violatedDirective,
        blocked: String(event.blockedURI || ""),
        source: String(event.sourceFile || ""),
      });
    },
    true,
  );
})();
)JS";

std::string bridge_script(const std::string& label) {
  std::string script(kBridgeScript);
  const std::string placeholder = "define(\"__TAVRENLOK_WINDOW_LABEL__\", LABEL)";
  auto at = script.find(placeholder);
  script.replace(at, placeholder.size(),
                 "define(\"__TAVRENLOK_WINDOW_LABEL__\", " + json::quote(label) + ")");
  return script;
}

void add_user_script(WebKitUserContentManager* content, std::string_view source) {
  std::string text(source);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::string ok_envelope(const std::string& json_text) {
  return "{\"ok\":" + (json_text.empty() ? std::string("null") : json_text) + "}";
}

std::string error_envelope(const std::string& text) { return "{\"err\":" + json::quote(text) + "}"; }

// Calls the page's bridge function `name` with two texts, if the page has
// it (a page still loading, or not ours, has not). Answers and events both
// go this way.
void call_bridge(GtkShell::Window& window, std::string_view name, std::string_view first,
                 std::string_view second) {
  std::string script = fmt::format("typeof window.{0} === \"function\" && window.{0}({1}, {2});",
                                   name, json::quote(first), json::quote(second));
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Hands one answer to the page of `window`.
void deliver_answer(GtkShell::Window& window, const std::string& id, const std::string& envelope) {
  call_bridge(window, "__TAVRENLOK_IPC_ANSWER__", id, envelope);
}

// One call's answer, sent once from whichever thread answers; a call
// dropped unanswered is answered with an error, so that no promise of the
// page waits forever. The answer goes through the main thread, where the
// window (which lives as long as the shell) is reached.
struct PendingAnswer {
  MainThread* main = nullptr;
  GtkShell::Window* window = nullptr;
  std::string id;
  std::string command;
  std::atomic<bool> answered = false;

  void send(std::string envelope) {
    if (answered.exchange(true)) return;
    main->post([window = window, id = id, envelope = std::move(envelope)] {
      deliver_answer(*window, id, envelope);
    });
  }

  ~PendingAnswer() {
    if (!answered) send(error_envelope("Command " + command + " did not answer"));
  }
};

// An id of the page's bridge: short, and plain enough to travel in a
// script as it is.
bool valid_call_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::optional<std::string> string_member(const json::Json& object, const char* name) {
  auto at = object.find(name);
  if (at == object.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// The message's text; nothing for a value that is not a string.
std::optional<std::string> message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  char* s = jsc_value_to_string(value);
  std::string out(s ? s : "");
  g_free(s);
  return out;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  GtkShell& shell = *window->shell;
  auto text = message_text(result);
  if (!text) return;
  auto message = json::parse(*text);
  if (!message || !message->is_object()) return;
  // Without a usable id there is no one to answer: only the bridge posts
  // here, and it always sends one.
  auto id = string_member(*message, "id");
  if (!id || !valid_call_id(*id)) return;

  auto pending = std::make_shared<PendingAnswer>();
  pending->main = &shell.main_thread();
  pending->window = window;
  pending->id = *id;
  auto command = string_member(*message, "cmd");
  if (!command) {
    pending->send(error_envelope("invalid command message"));
    return;
  }
  pending->command = *command;
  // Only the program's own pages reach the commands (a window never
  // navigates elsewhere; this holds should one ever do).
  const char* uri = webkit_web_view_get_uri(window->view);
  GtkShell::Impl* impl = window->impl;
  if (!uri || !is_own_page(*impl, uri)) {
    pending->send(error_envelope("Command " + *command + " not allowed by ACL"));
    return;
  }

  ChannelCall call;
  call.command = *command;
  call.window_label = window->def.label;
  if (auto args = string_member(*message, "args")) {
    call.body = std::move(*args);
  } else if (auto raw = string_member(*message, "raw")) {
    // Raw bytes travel as Base64 text: WebKit hands typed arrays of a
    // message to the host as plain objects, one member per byte.
    gsize length = 0;
    guchar* bytes = g_base64_decode(raw->c_str(), &length);
    call.raw = true;
    call.body.assign(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    auto headers = message->find("headers");
    if (headers != message->end() && headers->is_object()) {
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) continue;
        std::string key = name;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        call.headers[key] = value.get<std::string>();
      }
    }
  } else {
    pending->send(error_envelope("invalid command message"));
    return;
  }
  call.answer = [pending](bool ok, const std::string& text) {
    pending->send(ok ? ok_envelope(text) : error_envelope(text));
  };
  if (!impl->command_handler) {
    call.answer(false, "Command " + call.command + " not found");
    return;
  }
  impl->command_handler(std::move(call));
}

}  // namespace

void install_channel(GtkShell::Window& window, GtkShell::Impl&, const ShellOptions& options) {
  if (options.record_policy_violations) add_user_script(window.content, kViolationRecorder);
  add_user_script(window.content, bridge_script(window.def.label));
  webkit_user_content_manager_register_script_message_handler(window.content, kChannelName);
  std::string signal = std::string("script-message-received::") + kChannelName;
  g_signal_connect(window.content, signal.c_str(), G_CALLBACK(on_message), &window);
}

void deliver_event(GtkShell::Window& window, std::string_view event,
                   const std::string& payload_json) {
  call_bridge(window, "__TAVRENLOK_IPC_EMIT__", event,
              payload_json.empty() ? std::string_view("null") : std::string_view(payload_json));
}

}  // namespace tavrenlok::platform::gtk
