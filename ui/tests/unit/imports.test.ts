import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { importCircles, importGraph } from "./importGraph";

const here = (path: string): string => fileURLToPath(new URL(path, import.meta.url));

describe("the page's modules", () => {
  it("import each other without a circle", () => {
    expect(importCircles(importGraph(here("../../src")))).toEqual([]);
  });

  it("leave the choice of screen to screen.ts: login and status never import each other", () => {
    const graph = importGraph(here("../../src"));
    expect(graph.get("login.ts")).not.toContain("status.ts");
    expect(graph.get("status.ts")).not.toContain("login.ts");
  });

  it("a circle through a dynamic import is found; a type-only import makes none", () => {
    expect(importCircles(importGraph(here("./fixtures/import-circle")))).toEqual([["a.ts", "b.ts", "a.ts"]]);
  });
});
