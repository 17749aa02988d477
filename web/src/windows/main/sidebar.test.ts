import { describe, expect, it } from "vitest";
import type { LibraryRecord } from "./app";
import { collectionFamily } from "./list-model";
import { collectionCounts } from "./sidebar";

const c = (id: string, parent?: string): LibraryRecord => ({ _id: id, ...(parent ? { parent } : {}) }) as LibraryRecord;

// What a collection shows: everything its family (itself and every
// collection below it) holds directly.
function byFamily(collections: LibraryRecord[], direct: Record<string, number>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const x of collections) out[x._id] = collectionFamily(x._id, collections).reduce((sum, id) => sum + (direct[id] ?? 0), 0);
  return out;
}

describe("collectionCounts", () => {
  const cases: { name: string; collections: LibraryRecord[]; direct: Record<string, number> }[] = [
    { name: "flat", collections: [c("a"), c("b")], direct: { a: 2, b: 5 } },
    {
      name: "nested three deep with siblings",
      collections: [c("root"), c("mid", "root"), c("leaf", "mid"), c("leaf2", "mid"), c("other", "root")],
      direct: { root: 1, mid: 10, leaf: 100, leaf2: 1000, other: 7 },
    },
    { name: "a parent that is not in the list", collections: [c("a", "gone"), c("b", "a")], direct: { a: 1, b: 2, gone: 50 } },
    { name: "a collection its own parent", collections: [c("a", "a"), c("b", "a")], direct: { a: 3, b: 4 } },
    { name: "a cycle of parents", collections: [c("a", "c"), c("b", "a"), c("c", "b"), c("d", "c")], direct: { a: 1, b: 20, c: 300, d: 4000 } },
    { name: "no counts", collections: [c("a"), c("b", "a")], direct: {} },
  ];
  it.each(cases)("matches the sum over each family: $name", ({ collections, direct }) => {
    expect(collectionCounts(collections, direct)).toEqual(byFamily(collections, direct));
  });

  it("counts a thousand collections nested three to a parent", () => {
    const collections: LibraryRecord[] = [];
    const direct: Record<string, number> = {};
    for (let i = 0; i < 1000; i++) {
      collections.push(c(`c${i}`, i ? `c${Math.floor((i - 1) / 3)}` : undefined));
      direct[`c${i}`] = 1;
    }
    const counts = collectionCounts(collections, direct);
    expect(counts.c0).toBe(1000);
    expect(counts).toEqual(byFamily(collections, direct));
  });
});
