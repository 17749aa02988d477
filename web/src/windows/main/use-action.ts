// One request of a form or a button row at a time: busy while it runs, its
// failure kept as the text to show.

import { useSignal } from "@preact/signals";
import { errorText } from "../../ipc";

export function useAction() {
  const busy = useSignal(false);
  const error = useSignal<string | null>(null);
  const run = async (job: () => Promise<unknown>) => {
    if (busy.value) return;
    busy.value = true;
    error.value = null;
    try {
      await job();
    } catch (e) {
      error.value = errorText(e);
    } finally {
      busy.value = false;
    }
  };
  return { busy, error, run };
}
