import { describe, expect, it, vi } from "vitest";
import { UpdateController, type UpdaterShell } from "./update-controller";
import { startUpdater } from "./host-env";

function shell(overrides: Partial<UpdaterShell> = {}) {
  const notes: string[] = [];
  const s: UpdaterShell & { notes: string[] } = {
    notes,
    check: vi.fn(async () => null),
    downloadAndInstall: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
    confirm: vi.fn(async () => true),
    notify: (m) => notes.push(m),
    ...overrides,
  };
  return s;
}

describe("update controller", () => {
  it("labels the menu item for each state", async () => {
    let release!: (v: { version: string } | null) => void;
    const s = shell({ check: () => new Promise((r) => (release = r)) });
    const u = new UpdateController(s);
    expect(u.label()).toBe("Check for updates");
    const checking = u.check();
    expect([u.status, u.label()]).toEqual(["checking", "Checking for updates…"]);
    release({ version: "1.4.0" });
    await checking;
    expect([u.status, u.label()]).toEqual(["available", "Update to v1.4.0"]);
  });

  it("checks first when no version is known, and says so when none is found", async () => {
    const s = shell();
    const u = new UpdateController(s);
    await u.choose();
    expect(u.status).toBe("idle");
    expect(s.notes).toEqual(["Tavrenlok is up to date."]);
    expect(s.downloadAndInstall).not.toHaveBeenCalled();
  });

  it("installs and restarts on the user's word", async () => {
    const s = shell({ check: async () => ({ version: "2.0.1" }) });
    const u = new UpdateController(s);
    await u.check();
    await u.choose();
    expect(s.confirm).toHaveBeenCalledWith("Install Tavrenlok 2.0.1 now?");
    expect(u.status).toBe("installing");
    expect(s.restart).toHaveBeenCalled();
  });

  it("does nothing when the user declines, and reports a failed install", async () => {
    const declined = shell({ check: async () => ({ version: "2.0.1" }), confirm: async () => false });
    const u = new UpdateController(declined);
    await u.check();
    await u.choose();
    expect(declined.downloadAndInstall).not.toHaveBeenCalled();
    expect(u.status).toBe("available");

    const failing = shell({ check: async () => ({ version: "2.0.1" }), downloadAndInstall: async () => Promise.reject(new Error("bad signature")) });
    const v = new UpdateController(failing);
    await v.check();
    await v.install();
    expect(v.status).toBe("error");
    expect(failing.notes).toEqual(["Unable to update Tavrenlok. Please try again."]);
    expect(failing.restart).not.toHaveBeenCalled();
  });

  it("moves to error when the check fails", async () => {
    const u = new UpdateController(shell({ check: async () => Promise.reject(new Error("offline")) }));
    await expect(u.check()).rejects.toThrow("offline");
    expect(u.status).toBe("error");
  });
});

describe("the first update check", () => {
  it("runs 3,000 ms after the view is shown, and a failure only leaves the error status", async () => {
    vi.useFakeTimers();
    try {
      const check = vi.fn(() => Promise.reject(new Error("offline")));
      const { controller } = startUpdater({
        check,
        downloadAndInstall: vi.fn(),
        restart: vi.fn(),
        confirm: vi.fn(),
        notify: vi.fn(),
      } as never);
      await vi.advanceTimersByTimeAsync(2_999);
      expect(check).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(check).toHaveBeenCalledTimes(1);
      expect(controller.status).toBe("error");
    } finally {
      vi.useRealTimers();
    }
  });
});
