// The platform the page runs on, as far as the pages care: macOS accelerators use
// "Command", every other platform "Ctrl".
export type Platform = "macos" | "linux" | "windows";

export function platform(): Platform {
  const ua = (typeof navigator !== "undefined" ? navigator.userAgent : "").toLowerCase();
  if (ua.includes("macos") || ua.includes("mac os")) return "macos";
  if (ua.includes("windows")) return "windows";
  return "linux";
}
