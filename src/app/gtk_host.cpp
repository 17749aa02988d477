// The real program's window shell: see gtk_host.h.
#include "app/gtk_host.h"

#include <unistd.h>

#include <cstdio>

#include "common/json.h"
#include "config/asset_protocol.h"
#include "platform/gtk/startup_check.h"

namespace tavrenlok::app {

namespace {

// Builds one self-test report line for a call that reached the host, wrapped as
// {"check":"call","value":...} so read_report collects it among the calls. A raw call's body goes
// out as an array of byte values with its headers, so binary payloads survive JSON: bytes 0x00 and
// 0xFF become [0,255]. A JSON call's body goes out as "args".
std::string trace_line(const platform::gtk::ChannelCall& call) {
  json::Json v = {{"command", call.command}, {"window", call.window_label}, {"raw", call.raw}};
  if (call.raw) {
    json::Json bytes = json::Json::array();
    // Going through unsigned char keeps bytes above 127 as 128 to 255 instead of negative numbers.
    for (unsigned char c : call.body) bytes.push_back(static_cast<int>(c));
    v["bytes"] = std::move(bytes);
    v["headers"] = call.headers;
  } else {
    v["args"] = call.body;
  }
  return "{\"check\":\"call\",\"value\":" + json::write_value(v) + "}";
}

// The links a launch opens, as the GTK shell hands them over: the launch's
// own arrive through the same path as a second launch's, kept until the
// subscription.
class GtkDeepLinks : public platform::DeepLinks {
 public:
  // Keeps a reference only, so the shell must outlive this object.
  explicit GtkDeepLinks(platform::gtk::GtkShell& shell) : shell_(shell) {}
  Result<std::vector<std::string>> launch_links() override { return std::vector<std::string>{}; }
  void subscribe(Handler handler) override {
    // The handler is moved into the shell's link callback, which forwards each batch of links it
    // receives.
    shell_.set_link_handler([handler = std::move(handler)](std::vector<std::string> links) { handler(links); });
  }

 private:
  platform::gtk::GtkShell& shell_;
};

// Where several programs share one test display, only the first can hold
// the launcher shortcut: the self-test and automation runs go on without
// it and say so.
class TolerantShortcut : public platform::GlobalShortcut {
 public:
  explicit TolerantShortcut(platform::gtk::MainThread& main) : inner_(main) {}
  // A failed registration is written to standard error and swallowed. An empty Status comes back
  // in every case, so the setup step goes on without the shortcut.
  Status register_shortcut(std::string_view accelerator, Handler handler) override {
    if (auto s = inner_.register_shortcut(accelerator, std::move(handler)); !s)
      std::fprintf(stderr, "launcher shortcut not registered: %s\n", s.error().text().c_str());
    return {};
  }
  void unregister_shortcut(std::string_view accelerator) override { inner_.unregister_shortcut(accelerator); }

 private:
  // The real shortcut, bound to the same main thread, to which both calls are passed on.
  platform::gtk::KeybinderShortcut inner_;
};

}  // namespace

// fwrite writes the whole string, embedded NULs included. The flush after each line lets a reader
// on a pipe see every line as soon as it is written.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One WindowConfig per definition, in the definitions' order; sizes are cut to int by static_cast.
std::vector<platform::gtk::WindowConfig> window_configs(const config::AppContext& context) {
  std::vector<platform::gtk::WindowConfig> out;
  for (const config::WindowDefinition& d : context.windows) {
    platform::gtk::WindowConfig s;
    s.label = d.label;
    s.title = d.title;
    s.page = d.url;
    s.width = static_cast<int>(d.size.width);
    s.height = static_cast<int>(d.size.height);
    if (d.min_size)
      s.min_size = std::pair<int, int>(static_cast<int>(d.min_size->width),
                                       static_cast<int>(d.min_size->height));
    s.centered = d.centered;
    s.resizable = d.resizable;
    // Transparency needs both the window's flag and the global switch, so a transparent window is
    // opaque while transparent_web_views is off.
    s.transparent = d.transparent && context.switches.transparent_web_views;
    s.visible = d.visible;
    s.decorations = d.decorations;
    s.always_on_top = d.always_on_top;
    s.all_workspaces = d.visible_on_all_workspaces;
    s.skip_taskbar = d.skip_taskbar;
    out.push_back(std::move(s));
  }
  return out;
}

// Members are built in declaration order, so shell_ exists before clipboard_ and tray_ take its
// main thread, and deep_links_ is destroyed before the shell it refers to.
GtkHost::GtkHost(HostOptions options)
    : options_(std::move(options)), clipboard_(shell_.main_thread()), tray_(shell_) {
  // During self-test and automation runs another program on the shared display may already hold
  // the shortcut.
  if (options_.self_test || options_.automation)
    shortcut_ = std::make_unique<TolerantShortcut>(shell_.main_thread());
  else
    shortcut_ = std::make_unique<platform::gtk::KeybinderShortcut>(shell_.main_thread());
  deep_links_ = std::make_unique<GtkDeepLinks>(shell_);
}

// Hands out raw pointers to members, so the addresses stay the same on every call and are valid
// only while the host lives.
platform::Platform GtkHost::platform() {
  return platform::Platform{&shell_, &clipboard_, &secrets_,         &opener_,
                            shortcut_.get(), &tray_, deep_links_.get(), &updater_};
}

// The self-test flag is read once here and captured by value, so later changes to options_ do not
// affect tracing.
void GtkHost::set_command_handler(std::function<void(shell::Invocation)> handler) {
  const bool trace = options_.self_test;
  shell_.set_command_handler([handler = std::move(handler), trace](platform::gtk::ChannelCall call) {
    // The trace line is printed before the handler runs, so the report lists calls in arrival
    // order.
    if (trace) print_line(trace_line(call));
    // Adapts a shell reply to the channel's answer. Success sends true with the reply text;
    // failure sends false with the error text.
    shell::ReplyChannel::Fn reply = [answer = std::move(call.answer)](const shell::Reply& r) {
      if (r)
        answer(true, r->text);
      else
        answer(false, r.error().text());
    };
    // Raw calls skip JSON parsing: the body bytes and headers reach the handler untouched.
    if (call.raw) {
      shell::Invocation inv;
      inv.command = call.command;
      inv.window_label = call.window_label;
      inv.payload = std::move(call.body);
      inv.headers = std::move(call.headers);
      inv.reply = shell::ReplyChannel(call.command, std::move(reply));
      handler(std::move(inv));
      return;
    }
    // If a JSON call fails to parse, it is answered with the error through the same reply, and the
    // handler is never called.
    auto inv = shell::make_json_invocation(call.command, call.body, call.window_label, reply);
    if (!inv) {
      reply(shell::Reply(fail(inv.error())));
      return;
    }
    handler(std::move(*inv));
  });
}

Status GtkHost::build(const config::AppContext& context) {
  updater::UpdaterSettings update;
  // Only the first endpoint is used. An empty list leaves the endpoint at its default.
  if (!context.updater.endpoints.empty()) update.endpoint = context.updater.endpoints.front();
  update.public_key = context.updater.public_key;
  update.current_version = context.identity.version;
  char exe[4096];
  // readlink neither adds a terminator nor fails loudly. The path is taken by the returned length,
  // and on failure executable_path stays empty.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) update.executable_path.assign(exe, static_cast<size_t>(n));
  updater_.configure(std::move(update));
  platform::gtk::ShellOptions o;
  o.app_id = context.identity.identifier;
  o.program_name = context.identity.main_binary_name;
  o.application_name = std::string(config::kBrandTitle);
  // Only a normal launch is single-instance. Self-test and automation runs each start their own
  // instance.
  o.single_instance = !options_.self_test && !options_.automation;
  o.automation = options_.automation;
  // o.scheme is left at the ShellOptions default. If a deep-link scheme equals it, the whole build
  // fails before the shell is built.
  for (const std::string& scheme : context.deep_link.desktop_schemes)
    if (scheme == o.scheme) return fail("the asset scheme " + o.scheme + " is the deep-link scheme");
  o.dev_url = context.build.dev_url;
  o.icon_width = static_cast<int>(context.default_window_icon.width);
  o.icon_height = static_cast<int>(context.default_window_icon.height);
  o.icon_rgba = context.default_window_icon.rgba;
  o.record_policy_violations = options_.self_test;
  o.args = options_.args;
  // Emitted events are printed only in trace mode, and only by name and target; the payload is
  // left out.
  if (options_.trace_events)
    o.on_emit = [](const std::string& target, const std::string& event) {
      print_line("{\"event\":" + json::quote(event) + ",\"target\":" + json::quote(target) + "}");
    };
  // The table is dereferenced on every asset request, so context.assets must stay valid for as
  // long as the shell serves assets.
  const config::EmbeddedAssetTable* table = context.assets;
  std::string policy = context.security.content_security_policy;
  platform::gtk::AssetServer assets =
      [table, policy](std::string_view path) -> Result<platform::gtk::AssetAnswer> {
    TAV_TRY_ASSIGN(config::AssetResponse r, config::answer_asset_request(*table, path, policy));
    platform::gtk::AssetAnswer a{std::move(r.body), std::move(r.mime_type), {}};
    // The Content-Security-Policy header is sent only when the asset answer carries a policy.
    if (r.content_security_policy)
      a.headers.emplace_back("Content-Security-Policy", *r.content_security_policy);
    return a;
  };
  return shell_.build(std::move(o), window_configs(context), std::move(assets));
}

Result<int> GtkHost::run(std::function<Status()> setup,
                         std::function<void(platform::RunEvent&)> on_run_event) {
  if (options_.trace_events) {
    // Prints the tray kind and then {"ready":true}, but only when setup succeeded.
    setup = [this, setup = std::move(setup)]() -> Status {
      Status s = setup();
      if (s) {
        print_line("{\"tray\":" + json::quote(tray_.kind()) + "}");
        print_line("{\"ready\":true}");
      }
      return s;
    };
  }
  if (options_.self_test) {
    // This wraps the trace wrapper when both modes are on. The ready lines therefore print before
    // the start-up check begins, and a failed setup starts no check.
    setup = [this, setup = std::move(setup)]() -> Status {
      Status s = setup();
      if (s) platform::gtk::start_self_test(shell_, print_line);
      return s;
    };
  }
  return shell_.run(std::move(setup), std::move(on_run_event));
}

}  // namespace tavrenlok::app
