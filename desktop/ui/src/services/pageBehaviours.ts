import { useEffect } from "react";
import { invoke } from "./command";

/** Typing "/" starts a key buffer; "/devtool" in it opens the web inspector; a buffer
 *  over 20 characters ends without effect. */
export class KeyBuffer {
  private buffer: string | null = null;
  constructor(private readonly onDevtool: () => void) {}
  key(name: string): void {
    if (name === "/") {
      this.buffer = "/";
      return;
    }
    if (this.buffer === null) return;
    this.buffer += name;
    if (this.buffer.includes("/devtool")) {
      this.buffer = null;
      this.onDevtool();
    } else if (this.buffer.length > 20) {
      this.buffer = null;
    }
  }
}

export function installKeyBuffer(): () => void {
  const kb = new KeyBuffer(() => {
    invoke("open_devtool").catch(() => undefined);
  });
  const onKey = (e: KeyboardEvent) => kb.key(e.key);
  window.addEventListener("keydown", onKey, true);
  return () => window.removeEventListener("keydown", onKey, true);
}

/** The web view's own right-click menu is suppressed, and the page background is
 *  transparent where the window is. */
export function usePageBehaviours(transparent: boolean): void {
  useEffect(() => {
    const onMenu = (e: MouseEvent) => e.preventDefault();
    document.addEventListener("contextmenu", onMenu);
    document.documentElement.classList.toggle("transparent", transparent);
    return () => document.removeEventListener("contextmenu", onMenu);
  }, [transparent]);
}
