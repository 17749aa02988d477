import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, settle } from "../../test/fake-host";
import { ImportModel, isPending, MAX_POLLS, outcomeOf, outcomeText, POLL_MS, tasksOf, type ImportApp } from "./import-model";

function fakeApp(answers: Record<string, (fields: any) => unknown>) {
  const calls: { type: string; fields: any }[] = [];
  const app: ImportApp & { calls: typeof calls; notices: string[]; failures: unknown[] } = {
    calls,
    notices: [],
    failures: [],
    bridge: {
      request: async (type: string, fields: any = {}) => {
        calls.push({ type, fields });
        const answer = answers[type];
        if (!answer) throw new Error(`no answer for ${type}`);
        return (await answer(fields)) as never;
      },
    },
    fail: (e) => {
      app.failures.push(e);
      return String(e);
    },
    notify: (t) => app.notices.push(t),
    changed: vi.fn(),
    reloadSidebar: vi.fn(async () => {}),
  };
  return app;
}

const csv = (name = "a.csv", text = "a,b") => new File([text], name, { type: "text/csv" });

describe("import answers", () => {
  it.each([
    [{ tasks: [{ file: "a.csv", stage: "parse", status: "queued" }] }, [{ file: "a.csv", stage: "parse", status: "queued" }]],
    [{ data: { tasks: [{ fileName: "b", stage: "save", status: "failed" }] } }, [{ file: "b", stage: "save", status: "failed" }]],
    [[{ name: "c" }], [{ file: "c", stage: "", status: "queued" }]],
    [null, []],
    [{ tasks: "nope" }, []],
  ])("tasks of %j", (answer, want) => {
    expect(tasksOf(answer)).toEqual(want);
  });

  it("tells a finished full import from one the service is still reading", () => {
    const full = outcomeOf({ status: "completed", jobId: "j", sync: { mode: "full" } }, 2);
    expect(full).toEqual({ status: "completed", jobId: "j", files: 2, refreshed: true });
    expect(outcomeText(full)).toBe("Imported 2 files. Your library has been refreshed.");
    const parsing = outcomeOf({ status: "parsing", archiveJobId: "job 7", sync: { mode: "full" } }, 1);
    expect(parsing.refreshed).toBe(false);
    expect(parsing.jobId).toBe("job 7");
    expect(outcomeText(parsing)).toContain("still reading");
  });

  it.each([
    [null, false],
    [{ importId: "i", archiveJobId: "j" }, true],
    [{ importId: "i", refreshed: true }, false],
  ])("an owed refresh in %j: %s", (answer, want) => {
    expect(isPending(answer)).toBe(want);
  });
});

describe("import screen model", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends the chosen files, shows the step the bridge announces, then the result and the job's tasks", async () => {
    const running = deferred<unknown>();
    const app = fakeApp({
      IMPORT_AND_SYNC: () => running.promise,
      GET_IMPORT_TASK_STATUS: () => ({ tasks: [{ file: "a.csv", stage: "parse", status: "done" }] }),
    });
    const m = new ImportModel(app);
    m.choose([csv(), csv(), csv("b.csv")]);
    expect(m.files.value.map((f) => f.name)).toEqual(["a.csv", "b.csv"]);
    const done = m.run();
    m.onStage("sending-files");
    expect(m.running.value).toBe(true);
    expect(m.stage.value).toBe("sending-files");
    const sent = app.calls[0]!.fields.request.files;
    expect(sent.map((f: any) => [f.name, f.contentType, f.bytes instanceof Blob])).toEqual([
      ["a.csv", "text/csv", true],
      ["b.csv", "text/csv", true],
    ]);
    running.resolve({ status: "completed", jobId: "j1", sync: { mode: "full" } });
    expect(await done).toBe(true);
    await settle();
    expect(m.running.value).toBe(false);
    expect(m.files.value).toEqual([]);
    expect(m.outcome.value?.refreshed).toBe(true);
    expect(app.changed).toHaveBeenCalled();
    expect(app.calls.map((c) => c.type)).toEqual(["IMPORT_AND_SYNC", "GET_IMPORT_TASK_STATUS"]);
    expect(app.calls[1]!.fields).toEqual({ request: { jobId: "j1" } });
    expect(m.tasks.value).toHaveLength(1);
  });

  it("keeps the files and shows the text when the import fails; a lost session goes to sign-in instead", async () => {
    let error = "Your pending changes could not be saved yet. Reconnect and retry the import.";
    const app = fakeApp({
      IMPORT_AND_SYNC: () => {
        throw new Error(error);
      },
    });
    const m = new ImportModel(app);
    m.choose([csv()]);
    expect(await m.run()).toBe(false);
    expect(m.error.value).toBe(error);
    expect(m.files.value).toHaveLength(1);
    expect(app.failures).toEqual([]);

    error = "AUTH_REQUIRED";
    await m.run();
    expect(app.failures).toHaveLength(1);
  });

  it("reads running tasks again a bounded number of times, and retries the failed steps", async () => {
    let reads = 0;
    const app = fakeApp({
      IMPORT_AND_SYNC: () => ({ status: "queued", jobId: "j1" }),
      GET_IMPORT_TASK_STATUS: () => {
        reads++;
        return {
          tasks: [
            { file: "a", stage: "parse", status: "running" },
            { file: "b", stage: "save", status: "failed" },
            { file: "c", stage: "save", status: "error" },
          ],
        };
      },
      RETRY_IMPORT_TASKS: () => ({ retried: ["save"] }),
    });
    const m = new ImportModel(app);
    m.choose([csv()]);
    await m.run();
    await settle();
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(POLL_MS * (MAX_POLLS + 5));
    expect(reads).toBe(MAX_POLLS);
    expect(m.failedStages).toEqual(["save"]);
    await m.retryFailed();
    expect(app.calls.find((c) => c.type === "RETRY_IMPORT_TASKS")!.fields).toEqual({ request: { jobId: "j1", stages: ["save"] } });
    expect(reads).toBe(MAX_POLLS + 1);
    m.dispose();
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(reads).toBe(MAX_POLLS + 1);
  });

  it("offers an owed library refresh and finishes it", async () => {
    const app = fakeApp({
      GET_PENDING_IMPORT_REFRESH: () => ({ importId: "i", archiveJobId: "j" }),
      RETRY_IMPORT_REFRESH: () => null,
    });
    const m = new ImportModel(app);
    await m.start();
    expect(m.pendingRefresh.value).toBe(true);
    await m.retryRefresh();
    expect(m.pendingRefresh.value).toBe(false);
    expect(app.reloadSidebar).toHaveBeenCalled();
    expect(app.notices).toEqual(["Your library has been refreshed."]);
  });
});
