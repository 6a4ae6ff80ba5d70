// Path helpers for the POSIX paths this build works with.

export function isAbsolute(p: string): boolean {
  return p.startsWith("/");
}

/** Collapses repeated separators, "." and ".." components and a trailing separator. */
export function normalize(p: string): string {
  if (p === "") return ".";
  const abs = isAbsolute(p);
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (out.length && out[out.length - 1] !== "..") out.pop();
      else if (!abs) out.push("..");
      continue;
    }
    out.push(part);
  }
  const body = out.join("/");
  if (abs) return "/" + body;
  return body || ".";
}

export function join(...parts: string[]): string {
  return normalize(parts.filter((x) => x !== "").join("/"));
}

/** Parent folder; "." for a root or a single relative component. */
export function dirname(p: string): string {
  const n = normalize(p);
  if (n === "/" || n === ".") return ".";
  const i = n.lastIndexOf("/");
  if (i < 0) return ".";
  if (i === 0) return "/";
  return n.slice(0, i);
}

/** Last component ("" for a root). */
export function basename(p: string): string {
  const n = normalize(p);
  if (n === "/") return "";
  const i = n.lastIndexOf("/");
  return i < 0 ? n : n.slice(i + 1);
}
