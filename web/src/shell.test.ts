import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeHost } from "./test/fake-host";
import { UpdateController } from "./bridge/update-controller";
import { hideWindow, onWindowBlur, startDragging, updaterShell } from "./shell";

describe("shell operations", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost();
    window.__TAVRENLOK_IPC__ = host;
  });
  afterEach(() => {
    delete window.__TAVRENLOK_IPC__;
  });

  it("sends the operation names the host's permission table grants", async () => {
    await hideWindow();
    await startDragging();
    expect(host.calls.map((c) => c.name)).toEqual(["shell:window.hide", "shell:window.start_dragging"]);
  });

  it("hears the window's own blur", () => {
    const seen: unknown[] = [];
    const stop = onWindowBlur((p) => seen.push(p));
    host.emit("window-blur", null);
    stop();
    host.emit("window-blur", null);
    expect(seen).toEqual([null]);
  });

  it("drives the update controller: check, install, restart", async () => {
    host.handlers["shell:updater.check"] = () => ({ version: "0.2.0", currentVersion: "0.1.0" });
    const controller = new UpdateController(updaterShell(async () => true, () => {}));
    await controller.check();
    expect(controller.label()).toBe("Update to v0.2.0");
    await controller.install();
    expect(host.calls.map((c) => c.name)).toEqual([
      "shell:updater.check",
      "shell:updater.download_and_install",
      "shell:process.restart",
    ]);
  });
});
