// The command channel between the pages and the host, and the events to
// the pages.
//
// A page calls window.__TAVRENLOK_IPC__.invoke(name, args) (or
// invoke(name, bytes, headers) for a raw call); the page script below
// posts {cmd, args: JSON text} or {cmd, raw: Base64 of the bytes, headers}
// to the script message handler "tavrenlok", whose reply settles the
// promise.
// The host answers every call with one JSON text, {"ok":VALUE} or
// {"err":"TEXT"}, and the page script resolves with VALUE or rejects with
// TEXT. Events are handed to window.__TAVRENLOK_IPC_EMIT__(name, text) by
// evaluating a script in the page; listeners get the parsed payload.
// Thread-safety: main thread, except ChannelCall::answer (any thread).
#include <jsc/jsc.h>

#include <cctype>
#include <memory>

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
  const settle = (text) => {
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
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
    try {
      let message;
      if (isBytes(args)) {
        const named = {};
        for (const [key, value] of Object.entries(headers || {})) {
          named[String(key).toLowerCase()] = String(value);
        }
        message = { cmd: String(name), raw: base64(args), headers: named };
      } else {
        message = { cmd: String(name), args: JSON.stringify(args === undefined ? {} : args) };
      }
      return post(message).then(settle);
    } catch (error) {
      return Promise.reject(error instanceof Error ? error.message : String(error));
    }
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

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

// The message carries raw bytes as Base64 text: WebKit hands typed arrays
// of a message to the host as plain objects, one member per byte.
std::optional<std::string> base64_property(JSCValue* object, const char* name) {
  auto text = string_property(object, name);
  if (!text) return std::nullopt;
  gsize length = 0;
  guchar* bytes = g_base64_decode(text->c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

std::map<std::string, std::string> header_properties(JSCValue* object) {
  std::map<std::string, std::string> out;
  JSCValue* headers = jsc_value_object_get_property(object, "headers");
  if (headers && jsc_value_is_object(headers)) {
    gchar** names = jsc_value_object_enumerate_properties(headers);
    for (gchar** n = names; n && *n; ++n) {
      if (auto value = string_property(headers, *n)) {
        std::string key(*n);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out[key] = *value;
      }
    }
    g_strfreev(names);
  }
  if (headers) g_object_unref(headers);
  return out;
}

// Holds the page's pending reply; it is answered and released on the main
// thread whichever thread answers or drops it. Work posted from the main
// thread runs at once and work from other threads waits its turn, so the
// posted answer holds the reply: were the release (run at once when the
// last holder goes on the main thread) able to overtake a queued answer,
// that answer would use a freed reply and context. A second answer is a
// no-op.
struct PendingReply : std::enable_shared_from_this<PendingReply> {
  MainThread* main = nullptr;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  bool answered = false;  // main thread only

  void send(std::string envelope) {
    main->post([self = shared_from_this(), envelope = std::move(envelope)] {
      if (self->answered) return;
      self->answered = true;
      JSCValue* value = jsc_value_new_string(self->context, envelope.c_str());
      webkit_script_message_reply_return_value(self->reply, value);
      g_object_unref(value);
    });
  }

  ~PendingReply() {
    // An unanswered reply is rejected by WebKit when released; the shell's
    // reply channels answer every call before that.
    main->post([reply = reply, context = context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
};

std::string ok_envelope(const std::string& json_text) {
  return "{\"ok\":" + (json_text.empty() ? std::string("null") : json_text) + "}";
}

std::string error_envelope(const std::string& text) { return "{\"err\":" + json::quote(text) + "}"; }

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  GtkShell& shell = *window->shell;
  auto pending = std::make_shared<PendingReply>();
  pending->main = &shell.main_thread();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));

  auto command = jsc_value_is_object(message) ? string_property(message, "cmd") : std::nullopt;
  if (!command) {
    pending->send(error_envelope("invalid command message"));
    return TRUE;
  }
  // Only the program's own pages reach the commands (a window never
  // navigates elsewhere; this holds should one ever do).
  const char* uri = webkit_web_view_get_uri(window->view);
  GtkShell::Impl* impl = window->impl;
  if (!uri || !is_own_page(*impl, uri)) {
    pending->send(error_envelope("Command " + *command + " not allowed by ACL"));
    return TRUE;
  }

  ChannelCall call;
  call.command = *command;
  call.window_label = window->def.label;
  if (auto args = string_property(message, "args")) {
    call.body = std::move(*args);
  } else if (auto raw = base64_property(message, "raw")) {
    call.raw = true;
    call.body = std::move(*raw);
    call.headers = header_properties(message);
  } else {
    pending->send(error_envelope("invalid command message"));
    return TRUE;
  }
  call.answer = [pending](bool ok, const std::string& text) {
    pending->send(ok ? ok_envelope(text) : error_envelope(text));
  };
  if (!impl->command_handler) {
    call.answer(false, "Command " + call.command + " not found");
    return TRUE;
  }
  impl->command_handler(std::move(call));
  return TRUE;
}

}  // namespace

void install_channel(GtkShell::Window& window, GtkShell::Impl&, const ShellOptions& options) {
  if (options.record_policy_violations) add_user_script(window.content, kViolationRecorder);
  add_user_script(window.content, bridge_script(window.def.label));
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content,
                                                                         kChannelName, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
  g_signal_connect(window.content, signal.c_str(), G_CALLBACK(on_message), &window);
}

void deliver_event(GtkShell::Window& window, std::string_view event,
                   const std::string& payload_json) {
  const std::string& payload = payload_json.empty() ? std::string("null") : payload_json;
  std::string script = "typeof window.__TAVRENLOK_IPC_EMIT__ === \"function\" && "
                       "window.__TAVRENLOK_IPC_EMIT__(" +
                       json::quote(event) + ", " + json::quote(payload) + ");";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace tavrenlok::platform::gtk
