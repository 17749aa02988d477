// Runs jobs strictly one after another, in the order they were queued. A
// job that fails hands its error to its own caller only; the next job still
// starts as soon as it has settled. Single-threaded (the page's script
// thread); no locking.

export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(job: () => Promise<T>): Promise<T> {
    const result = this.tail.then(job, job);
    this.tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }
}
