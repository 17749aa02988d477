// Leak checking for the GTK tests: GTK, fontconfig, GLib and WebKit keep
// process-wide caches that they never free, and LeakSanitizer would report
// them at exit. Leaks whose stack passes through one of these libraries are
// theirs; everything else is still checked.
// Thread-safety: read once by the sanitizer at start-up.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libX11.so\n";
}
