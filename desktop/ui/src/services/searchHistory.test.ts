import { describe, expect, it, vi } from "vitest";
import { addSearchHistory, clearSearchHistory, listSearchHistory } from "./searchHistory";

describe("commit-search history", () => {
  it("keeps the ten newest texts per project, newest first, without repeats", async () => {
    let now = 1_000;
    const spy = vi.spyOn(Date, "now").mockImplementation(() => (now += 1));
    try {
      for (let i = 0; i < 12; i++) await addSearchHistory("p1", `q${i}`);
      await addSearchHistory("p1", "q5");
      await addSearchHistory("p2", "other");
      expect(await listSearchHistory("p1")).toEqual(["q5", "q11", "q10", "q9", "q8", "q7", "q6", "q4", "q3", "q2"]);
      await clearSearchHistory("p1");
      expect(await listSearchHistory("p1")).toEqual([]);
      expect(await listSearchHistory("p2")).toEqual(["other"]);
    } finally {
      spy.mockRestore();
    }
  });
});
