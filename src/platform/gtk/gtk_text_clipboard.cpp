// The GTK clipboard: see gtk_text_clipboard.h.
#include "platform/gtk/gtk_text_clipboard.h"

#include <gtk/gtk.h>

#include <cstring>

namespace tavrenlok::platform::gtk {

namespace {

// The clipboard target that a password manager offers beside its text. Its contents, not its
// presence, decide the secret mark.
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";

using Answer = Result<std::optional<ClipboardText>>;
using Done = std::function<void(Answer)>;

// The clipboard is looked up by selection name on each call. Interning with FALSE creates the atom
// when it does not exist yet, so a test's private selection name works too.
GtkClipboard* clipboard(const std::string& selection) {
  return gtk_clipboard_get(gdk_atom_intern(selection.c_str(), FALSE));
}

bool has_target(GdkAtom* atoms, gint count, GdkAtom wanted) {
  for (gint i = 0; i < count; ++i)
    if (atoms[i] == wanted) return true;
  return false;
}

// Only the exact six bytes "secret" set the mark. A null reply, any other length or any other
// content leaves it off.
bool says_secret(GtkSelectionData* data) {
  if (!data) return false;
  gint length = gtk_selection_data_get_length(data);
  const guchar* bytes = gtk_selection_data_get_data(data);
  return bytes && length == 6 && std::memcmp(bytes, "secret", 6) == 0;
}

// A null text means the clipboard holds nothing readable as text. That gives an empty optional,
// not an error.
Answer text_answer(const gchar* text, bool secret) {
  if (!text) return std::optional<ClipboardText>();
  return std::optional<ClipboardText>(ClipboardText{text, secret});
}

// Main thread, without blocking: targets, then the hint, then the text.
struct Request {
  // Allocated by read_text and carried through each callback of the chain. on_text deletes it
  // after calling done, so done runs once per request.
  Done done;
  bool secret = false;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Request> r(static_cast<Request*>(data));
  r->done(text_answer(text, r->secret));
}

// The hint only sets the flag. The same request then moves on to the text, which always follows.
void on_hint(GtkClipboard* cb, GtkSelectionData* selection, gpointer data) {
  auto* r = static_cast<Request*>(data);
  r->secret = says_secret(selection);
  gtk_clipboard_request_text(cb, on_text, r);
}

// When there is no targets list or it lacks the hint, the chain skips straight to the text with
// the mark off.
void on_targets(GtkClipboard* cb, GdkAtom* atoms, gint count, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GdkAtom hint = gdk_atom_intern_static_string(kSecretHint);
  if (atoms && has_target(atoms, count, hint)) {
    gtk_clipboard_request_contents(cb, hint, on_hint, r);
  } else {
    gtk_clipboard_request_text(cb, on_text, r);
  }
}

// Main thread, blocking in a nested loop (the GTK calls' own way).
Answer read_blocking(GtkClipboard* cb) {
  bool secret = false;
  GdkAtom* atoms = nullptr;
  gint count = 0;
  // If the targets cannot be read, the secret check is skipped but the text is still asked for.
  if (gtk_clipboard_wait_for_targets(cb, &atoms, &count)) {
    GdkAtom hint = gdk_atom_intern_static_string(kSecretHint);
    if (has_target(atoms, count, hint)) {
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(cb, hint);
      secret = says_secret(data);
      if (data) gtk_selection_data_free(data);
    }
    g_free(atoms);
  }
  gchar* text = gtk_clipboard_wait_for_text(cb);
  Answer out = text_answer(text, secret);
  g_free(text);
  return out;
}

Status write_now(GtkClipboard* cb, const std::string& text) {
  gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
  // Keeps the text available after the program ends, where a clipboard
  // manager runs.
  gtk_clipboard_store(cb);
  return {};
}

}  // namespace

Result<std::optional<ClipboardText>> GtkTextClipboard::read_text() {
  // On the main thread the read blocks in place. From any other thread the callback chain is
  // posted and the caller waits for done, or gets the given failure instead.
  if (main_.on_main_thread()) return read_blocking(clipboard(selection_));
  return main_.await<Answer>(
      [selection = selection_](Done done) {
        gtk_clipboard_request_targets(clipboard(selection), on_targets, new Request{std::move(done)});
      },
      Answer(fail("the window shell has ended")));
}

Status GtkTextClipboard::write_text(std::string_view text) {
  // The text is copied so that the work posted to the main thread does not depend on the caller's
  // view.
  std::string copy(text);
  return main_.call<Status>([this, copy] { return write_now(clipboard(selection_), copy); },
                            Status(fail("the window shell has ended")));
}

}  // namespace tavrenlok::platform::gtk
