// A task that runs once, a fixed delay after the last request for it: each
// request cancels the pending run and starts the delay again. Used for the
// search-index rebuild so that the first screen is shown before it.

export class DeferredTask {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly delayMs: number,
    private readonly task: () => Promise<unknown>,
    private readonly onError: (error: unknown) => void = () => {},
  ) {}

  request(): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.task().catch(this.onError);
    }, this.delayMs);
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
