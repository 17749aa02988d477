// The shell operations: see shell_operations.h.
#include "shell/shell_operations.h"

#include <memory>
#include <thread>

#include "config/app_context.h"
#include "shell/call.h"
#include "shell/run_events.h"

namespace tavrenlok::shell {

namespace {

Reply null_reply() { return json::JsonText::null(); }

// Quotes the text as a JSON string.
json::JsonText text_value(std::string_view s) { return json::JsonText{json::quote(s)}; }

// Answers null when no update was found. Otherwise it answers an object with version,
// currentVersion, date and body, where body carries the notes.
json::JsonText found_update(const std::optional<platform::FoundUpdate>& found) {
  if (!found) return json::JsonText::null();
  return json::OrderedWriter()
      .string("version", found->version)
      .string("currentVersion", found->current_version)
      .string("date", found->date)
      .string("body", found->notes)
      .finish();
}

// The updater's long operations answer from a thread of their own.
void run_updater(std::shared_ptr<Call> call, platform::Platform app) {
  // The thread copies the call's shared pointer and the platform, so both outlive
  // run_shell_operation. It is detached and nothing joins it.
  std::thread([call, app] {
    platform::Updater& updater = *app.updater;
    const std::string name = call->command();
    const std::string window = call->window_label();
    // Sends download progress to the calling window. total is null when unknown; for example, 1024
    // bytes with no total gives received 1024, total null.
    auto progress = [app, window](std::uint64_t received, std::optional<std::uint64_t> total) {
      json::OrderedWriter w;
      w.integer("received", static_cast<int64_t>(received));
      if (total)
        w.integer("total", static_cast<int64_t>(*total));
      else
        w.null("total");
      app.windows->emit_to(window, "update-download-progress", w.finish());
    };
    Reply reply = null_reply();
    try {
      if (name == "shell:updater.check") {
        auto found = updater.check();
        // A failed check becomes an error reply. A successful one may still answer null when
        // nothing was found.
        reply = found ? Reply(found_update(*found)) : Reply(fail(found.error()));
      } else {
        // Any updater name other than check, download or install reaches download_and_install.
        Status s = name == "shell:updater.download"  ? updater.download(progress)
                   : name == "shell:updater.install" ? updater.install()
                                                     : updater.download_and_install(progress);
        reply = s ? null_reply() : Reply(fail(s.error()));
      }
    } catch (const std::exception& e) {
      // The exception's text becomes the error, so the call is answered in every case.
      reply = fail(e.what());
    }
    call->reply(reply);
  }).detach();
}

Reply window_operation(Call& c) {
  // Each window operation acts on the window whose page made the call.
  platform::WindowShell& windows = *c.app().windows;
  const std::string& name = c.command();
  const std::string& self = c.window_label();
  if (name == "shell:window.hide") {
    windows.hide(self);
  } else if (name == "shell:window.show") {
    windows.show(self);
  } else if (name == "shell:window.set_focus") {
    windows.focus(self);
  } else if (name == "shell:window.start_dragging") {
    windows.start_dragging(self);
  } else if (name == "shell:window.toggle_maximize") {
    windows.toggle_maximize(self);
  } else if (name == "shell:window.set_title") {
    TAV_TRY_ASSIGN(std::string title, c.text("title"));
    windows.set_title(self, title);
  } else if (name == "shell:window.set_size") {
    TAV_TRY_ASSIGN(json::Json width, c.value("width"));
    TAV_TRY_ASSIGN(json::Json height, c.value("height"));
    // Both sizes must be JSON numbers; strings or null are refused with this error.
    if (!width.is_number() || !height.is_number()) return fail("a window size is two numbers");
    windows.set_size(self, {width.get<double>(), height.get<double>()});
  } else if (name == "shell:window.is_visible") {
    // Answers the JSON text true or false.
    return json::JsonText{windows.is_visible(self) ? "true" : "false"};
  } else {
    return fail("The shell operation " + name + " is not available");
  }
  return null_reply();
}

Reply synchronous_operation(Call& c) {
  const std::string& name = c.command();
  if (name.starts_with("shell:window.")) return window_operation(c);
  // These succeed with a null reply and do nothing here.
  if (name == "shell:event.listen" || name == "shell:event.unlisten" || name == "shell:app.listen" ||
      name == "shell:app.unlisten")
    return null_reply();
  if (name == "shell:event.emit" || name == "shell:event.emit_to") {
    TAV_TRY_ASSIGN(std::string event, c.text("event"));
    TAV_TRY_ASSIGN(json::Json payload, c.value("payload"));
    // The payload is written back out as JSON text before it is sent.
    json::JsonText text{json::write_value(payload)};
    if (name == "shell:event.emit") {
      c.app().windows->emit(event, text);
    } else {
      // The target is read only for emit_to.
      TAV_TRY_ASSIGN(std::string target, c.text("target"));
      c.app().windows->emit_to(target, event, text);
    }
    return null_reply();
  }
  if (name == "shell:app.name") return text_value(config::kProductName);
  if (name == "shell:app.version") return text_value(config::kVersion);
  if (name == "shell:app.identifier") return text_value(config::kIdentifier);
  if (name == "shell:process.restart") {
    // The exit of a restart goes through the exit rules, which let it pass.
    c.app().windows->request_exit(kRestartExitCode);
    return null_reply();
  }
  return fail("The shell operation " + name + " is not available");
}

}  // namespace

// Updater commands are answered later from their own thread. Every other operation is answered
// before this function returns, with exceptions turned into error replies.
void run_shell_operation(Invocation inv, platform::Platform platform) {
  auto call = std::make_shared<Call>(std::move(inv), platform);
  if (call->command().starts_with("shell:updater.")) {
    // Without an updater on the platform, updater commands fail at once.
    if (!platform.updater) {
      call->reply(fail("The updater is not available"));
      return;
    }
    run_updater(call, platform);
    return;
  }
  Reply reply = null_reply();
  try {
    reply = synchronous_operation(*call);
  } catch (const std::exception& e) {
    reply = fail(e.what());
  }
  call->reply(reply);
}

}  // namespace tavrenlok::shell
