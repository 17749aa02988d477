// The run step: see run.h.
#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <exception>

#include "common/log.h"
#include "shell/app_handle.h"
#include "shell/command_groups.h"
#include "shell/launcher_shortcut.h"
#include "shell/run_events.h"
#include "shell/setup.h"
#include "ws_sync/ws_hub.h"

namespace tavrenlok::shell {

namespace {

constexpr size_t kConfigurationStackSize = 8 * 1024 * 1024;

struct ContextJob {
  const std::function<config::AppContext()>* make;
  config::AppContext* out;
  std::string error;
  bool built = false;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    *job->out = (*job->make)();
    job->built = true;
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

void report_fatal(const std::string& message) { log::line(message); }

void fatal_stop(const std::string& message) {
  report_fatal(message);
  std::_Exit(kFatalExitStatus);
}

ContextBuild build_context_on_large_stack(const std::function<config::AppContext()>& make,
                                          config::AppContext& out, std::string& error) {
  ContextJob job{&make, &out, {}, false};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ContextBuild::ThreadFailed;
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kConfigurationStackSize);
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return ContextBuild::ThreadFailed;
  pthread_join(thread, nullptr);
  if (!job.built) {
    error = job.error;
    return ContextBuild::BuildFailed;
  }
  return ContextBuild::Built;
}

int run_program(AppHost& host, const RunOptions& options) {
  // The launcher shortcut is checked first: a build with a bad shortcut
  // text stops before any window exists. The setup step registers the
  // same parse.
  auto launcher_shortcut = parse_shortcut(kLauncherShortcutText);
  if (!launcher_shortcut) {
    report_fatal("valid launcher shortcut: " + launcher_shortcut.error().text());
    return kFatalExitStatus;
  }

  // The host is the application builder with its facilities: process exit (WindowShell::request_exit; a restart is the
  // exit code that end_process starts the program again for), the links a
  // launch or a second launch opens, the global shortcut, the status-bar
  // icon and its positioning, and the updater (a shell operation).
  StateRegistry registry;
  platform::Platform platform = host.platform();
  // The dispatcher is made by the setup step, over the values it builds.
  // The pages load only once the loop runs, after the setup step; a call
  // that came earlier would find no command yet.
  std::unique_ptr<Dispatcher> dispatcher;
  std::atomic<Dispatcher*> ready{nullptr};

  // The handler of the interface's named commands, installed before the
  // windows exist.
  host.set_command_handler([&ready](Invocation inv) {
    if (Dispatcher* d = ready.load(std::memory_order_acquire)) {
      d->handle(std::move(inv));
      return;
    }
    std::string text = command_not_found_text(inv.command);
    inv.reply.send(Reply(fail(std::move(text))));
  });

  // The application menu's listener comes with the menu, which the setup
  // step builds.

  // The compiled-in configuration, on its own large stack.
  config::AppContext context;
  std::string error;
  switch (build_context_on_large_stack(options.make_context, context, error)) {
    case ContextBuild::Built:
      break;
    case ContextBuild::ThreadFailed:
      report_fatal("unable to create thread with 8MiB stack");
      return kFatalExitStatus;
    case ContextBuild::BuildFailed:
      report_fatal("the generated application context failed during its creation: " + error);
      return kConfigurationFailedExitStatus;
  }

  // The windows and the asset protocol the configuration describes.
  if (auto built = host.build(context); !built) {
    report_fatal("failed to build " + std::string(config::kBrandTitle) + ": " +
                 built.error().text());
    return kFatalExitStatus;
  }

  // The event loop; the setup step runs once it is ready, then the
  // dispatcher is made over what the setup step built.
  SetupOptions setup_options{options.data_folder, context.identity.identifier, {}};
  setup_options.tray_image.image_width = static_cast<int>(context.default_window_icon.width);
  setup_options.tray_image.image_height = static_cast<int>(context.default_window_icon.height);
  setup_options.tray_image.image_rgba = context.default_window_icon.rgba;
  Result<int> code = host.run(
      [&]() -> Status {
        TAV_TRY_ASSIGN(CommandContext commands, setup_app(registry, platform, setup_options));
        dispatcher = std::make_unique<Dispatcher>(build_command_table(commands), platform);
        ready.store(dispatcher.get(), std::memory_order_release);
        return {};
      },
      [&](platform::RunEvent& event) { handle_run_event(registry, *platform.windows, event); });
  // The hub task holds the registry and the platform: it is closed before
  // they go, and before the task runtime shuts down or the process ends.
  ws_sync::close_ws_hub(registry);
  // The quit guard's slot points at this registry.
  clear_app_handle();
  if (!code) {
    report_fatal("Failed to setup app: " + code.error().text());
    return kFatalExitStatus;
  }
  if (options.end_process) options.end_process(*code);
  return *code;
}

}  // namespace tavrenlok::shell
