// A list that renders only the rows in sight (plus a small margin) inside a
// spacer as tall as all of them, so that 100,000 rows cost a few dozen DOM
// nodes. Rows have one fixed height. The model is asked for the pages of
// the rows in sight as the user scrolls.

import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

export const ROW_HEIGHT = 56;
const OVERSCAN = 6;

export interface VisibleRange {
  first: number;
  last: number; // inclusive; -1 when nothing is in sight
}

export function visibleRange(scrollTop: number, height: number, total: number, rowHeight = ROW_HEIGHT): VisibleRange {
  if (total <= 0 || height <= 0) return { first: 0, last: -1 };
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(total - 1, Math.ceil((scrollTop + height) / rowHeight) + OVERSCAN);
  return { first, last };
}

export function VirtualList(props: {
  total: number;
  renderRow: (index: number) => ComponentChildren;
  onRange: (range: VisibleRange) => void;
  // Changing it scrolls back to the top (a new view).
  resetKey: string;
  label: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.scrollTop = 0;
    setScrollTop(0);
  }, [props.resetKey]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || 600);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const range = visibleRange(scrollTop, height, props.total);
  useEffect(() => {
    if (range.last >= range.first) props.onRange(range);
  }, [range.first, range.last, props.total, props.resetKey]);

  const rows: ComponentChildren[] = [];
  for (let i = range.first; i <= range.last; i++) {
    rows.push(
      <div class="vrow" key={i} style={{ top: `${i * ROW_HEIGHT}px`, height: `${ROW_HEIGHT}px` }} data-index={i}>
        {props.renderRow(i)}
      </div>,
    );
  }

  return (
    <div
      class="vlist"
      ref={box}
      role="list"
      aria-label={props.label}
      aria-rowcount={props.total}
      onScroll={(e) => setScrollTop((e.currentTarget as HTMLDivElement).scrollTop)}
    >
      <div class="vlist-spacer" style={{ height: `${props.total * ROW_HEIGHT}px` }}>
        {rows}
      </div>
    </div>
  );
}
