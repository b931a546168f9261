import { test } from "node:test";
import assert from "node:assert/strict";
import { rowWindow } from "../src/widgets/virtual-list.js";

test("the rows drawn: those in view and the overscan, inside the list", () => {
  const cases = [
    // offset, view height, row height, count, overscan -> [first, end)
    [0, 380, 38, 10000, 8, [0, 18]],
    [3800, 380, 38, 10000, 8, [92, 118]],
    [3819, 380, 38, 10000, 8, [92, 119]],
    [380000 - 380, 380, 38, 10000, 8, [9982, 10000]],
    [999999, 380, 38, 10000, 8, [10000, 10000]],
    [-50, 380, 38, 10000, 0, [0, 10]],
    [0, 380, 38, 3, 8, [0, 3]],
    [0, 0, 38, 10000, 8, [0, 8]],
    [0, 380, 38, 0, 8, [0, 0]],
  ];
  for (const [offset, height, row, count, overscan, [first, end]] of cases) {
    assert.deepEqual(rowWindow(offset, height, row, count, overscan), { first, end }, JSON.stringify([offset, height, count]));
  }
});
