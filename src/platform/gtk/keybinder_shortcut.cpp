// The X11 global shortcut: see keybinder_shortcut.h.
#include "platform/gtk/keybinder_shortcut.h"

#include <keybinder.h>

#include "platform/gtk/gtk_shell_internal.h"

namespace tavrenlok::platform::gtk {

namespace {

// Keybinder's callback for every binding, reporting only presses. The handler is copied before the
// call so that it runs from its own copy even if it unregisters or replaces its shortcut: on the
// main thread that erases the Binding at once.
void on_key(const char*, void* data) {
  auto* binding = static_cast<KeybinderShortcut::Binding*>(data);
  GlobalShortcut::Handler handler = binding->handler;
  handler(binding->accelerator, ShortcutState::Pressed);
}

}  // namespace

Status KeybinderShortcut::register_shortcut(std::string_view accelerator, Handler handler) {
  return main_.call<Status>(
      [this, accelerator = std::string(accelerator), handler = std::move(handler)]() -> Status {
        // An accelerator that cannot be converted is refused before anything is bound. For example
        // "Ctrl+Shift+Space" becomes "<Control><Shift>space": ctrl adds "<Control>", shift adds
        // "<Shift>", and space sets the key.
        auto keystring = gtk_accelerator_text(accelerator);
        if (!keystring) return fail("invalid shortcut " + accelerator);
        // keybinder is initialised once per process, by the first registration of any instance,
        // always on the main thread.
        static bool initialised = false;
        if (!initialised) {
          keybinder_init();
          initialised = true;
        }
        // Registering an accelerator again replaces it: the old grab is released and erased first,
        // so if the new bind fails the accelerator ends up unregistered.
        if (auto it = bindings_.find(accelerator); it != bindings_.end()) {
          keybinder_unbind(it->second->keystring.c_str(), on_key);
          bindings_.erase(it);
        }
        // Heap-allocated so the pointer keybinder keeps stays valid while the map changes;
        // bindings_ owns it until it is unbound, and on failure it is freed here.
        auto binding = std::make_unique<Binding>(Binding{accelerator, *keystring, handler});
        if (!keybinder_bind(keystring->c_str(), on_key, binding.get()))
          return fail("the shortcut " + accelerator + " could not be registered: another program may hold it");
        bindings_[accelerator] = std::move(binding);
        return {};
      },
      fail("the window shell has ended"));
}

// Does nothing for an accelerator that was never registered. Off the main thread the call returns
// before the grab is released.
void KeybinderShortcut::unregister_shortcut(std::string_view accelerator) {
  main_.post([this, accelerator = std::string(accelerator)] {
    auto it = bindings_.find(accelerator);
    if (it == bindings_.end()) return;
    keybinder_unbind(it->second->keystring.c_str(), on_key);
    bindings_.erase(it);
  });
}

}  // namespace tavrenlok::platform::gtk
