// The shared theme of every window: light or dark following the "themeMode"
// setting (kept in local storage so that a window paints in the right mode
// before the host answers), the system's preference when it names neither.

export type ThemeMode = "light" | "dark";

const STORAGE_KEY = "themeMode";

function systemMode(): ThemeMode {
  return window.matchMedia?.("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

export function resolveThemeMode(value: unknown): ThemeMode {
  return value === "light" || value === "dark" ? value : systemMode();
}

export function storedThemeMode(): ThemeMode {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(STORAGE_KEY);
  } catch {
    stored = null;
  }
  return resolveThemeMode(stored);
}

export function applyTheme(mode: ThemeMode, accent = "teal"): void {
  const root = document.documentElement;
  root.dataset.theme = mode;
  root.dataset.accent = accent;
}

// The value of one key among the rows that `list_user_settings` answers.
export function settingValue(rows: unknown, key: string): unknown {
  if (!Array.isArray(rows)) return undefined;
  for (const row of rows) {
    if (!row || typeof row !== "object") continue;
    const r = row as Record<string, unknown>;
    if ((r.key ?? r._id) === key) return r.value;
  }
  return undefined;
}

// Applies the mode the settings name and keeps it for the next start.
export function applyThemeFromSettings(rows: unknown): ThemeMode {
  const value = settingValue(rows, STORAGE_KEY);
  const mode = resolveThemeMode(value);
  try {
    if (value === "light" || value === "dark") window.localStorage.setItem(STORAGE_KEY, value);
    else if (value !== undefined) window.localStorage.removeItem(STORAGE_KEY);
  } catch {
    // storage unavailable: the mode still applies to this page
  }
  applyTheme(mode, document.documentElement.dataset.accent || "teal");
  return mode;
}
