import { describe, expect, it, vi } from "vitest";
import { KeyBuffer } from "./pageBehaviours";

function typeKeys(kb: KeyBuffer, keys: string[]) {
  for (const k of keys) kb.key(k);
}

describe("typed-command buffer", () => {
  it.each([
    ["/devtool", 1],
    ["/dev" + "tool", 1],
    ["x/devtool", 1],
    ["devtool", 0],
    ["/abc/devtool", 1],
    ["/devtoo", 0],
  ])("%s opens the inspector %i times", (text, n) => {
    const open = vi.fn();
    typeKeys(new KeyBuffer(open), [...text]);
    expect(open).toHaveBeenCalledTimes(n);
  });

  it("a buffer over 20 characters ends without effect", () => {
    const open = vi.fn();
    const kb = new KeyBuffer(open);
    typeKeys(kb, ["/", ..."abcdefghijklmnopqrstu", ..."devtool"]);
    expect(open).not.toHaveBeenCalled();
  });

  it("key names such as Shift are part of the buffer", () => {
    const open = vi.fn();
    const kb = new KeyBuffer(open);
    typeKeys(kb, ["/", "Shift", "d", "e", "v", "t", "o", "o", "l"]);
    expect(open).not.toHaveBeenCalled();
    typeKeys(kb, ["/", "d", "e", "v", "t", "o", "o", "l"]);
    expect(open).toHaveBeenCalledTimes(1);
  });
});
