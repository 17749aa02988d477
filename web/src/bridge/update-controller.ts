// The main window's updater: checks the shell for a signed update, labels
// the account menu's update item and installs on the user's word.
// Single-threaded; the shell operations are handed in.

export type UpdateStatus = "idle" | "checking" | "available" | "installing" | "error";

export interface FoundUpdate {
  version: string;
  [key: string]: unknown;
}

export interface UpdaterShell {
  check(): Promise<FoundUpdate | null | undefined>;
  downloadAndInstall(update: FoundUpdate): Promise<void>;
  restart(): Promise<void>;
  confirm(question: string): Promise<boolean>;
  notify(message: string): void;
}

export const UP_TO_DATE_TEXT = "Tavrenlok is up to date.";
export const UPDATE_FAILED_TEXT = "Unable to update Tavrenlok. Please try again.";

export class UpdateController {
  status: UpdateStatus = "idle";
  private update: FoundUpdate | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly shell: UpdaterShell) {}

  get version(): string | null {
    return this.update?.version ?? null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(status: UpdateStatus): void {
    this.status = status;
    for (const listener of this.listeners) listener();
  }

  label(): string {
    if (this.status === "checking") return "Checking for updates…";
    if (this.status === "installing") return "Installing update…";
    if (this.update) return `Update to v${this.update.version}`;
    return "Check for updates";
  }

  async check(): Promise<FoundUpdate | null> {
    this.set("checking");
    try {
      const found = await this.shell.check();
      this.update = found && typeof found.version === "string" ? found : null;
      this.set(this.update ? "available" : "idle");
      return this.update;
    } catch (error) {
      this.set("error");
      throw error;
    }
  }

  // The menu item: check when nothing is known yet, otherwise install.
  async choose(): Promise<void> {
    if (!this.update) {
      let found: FoundUpdate | null = null;
      try {
        found = await this.check();
      } catch {
        return;
      }
      if (!found) this.shell.notify(UP_TO_DATE_TEXT);
      return;
    }
    await this.install();
  }

  async install(): Promise<void> {
    const update = this.update;
    if (!update) return;
    if (!(await this.shell.confirm(`Install Tavrenlok ${update.version} now?`))) return;
    this.set("installing");
    try {
      await this.shell.downloadAndInstall(update);
      await this.shell.restart();
    } catch {
      this.set("error");
      this.shell.notify(UPDATE_FAILED_TEXT);
    }
  }
}
