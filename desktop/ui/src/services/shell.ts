// Thin wrappers over the shell's facilities (`plugin:*` calls).
import { invoke } from "./command";

const cache = new Map<string, Promise<string>>();
function cachedPath(name: string): Promise<string> {
  let p = cache.get(name);
  if (!p) {
    p = invoke<string>(`plugin:path|${name}`);
    p.catch(() => cache.delete(name));
    cache.set(name, p);
  }
  return p;
}

export const appDataDir = () => cachedPath("app_data_dir");
export const appCacheDir = () => cachedPath("app_cache_dir");
export const homeDir = () => cachedPath("home_dir");
export const resourceDir = () => cachedPath("resource_dir");

export const appVersion = () => invoke<string>("plugin:app|version");

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path });
}

export function removePath(path: string): Promise<void> {
  return invoke<void>("plugin:fs|remove", { path });
}

export function mkdir(path: string): Promise<void> {
  return invoke<void>("plugin:fs|mkdir", { path });
}

export async function readFile(path: string): Promise<Uint8Array> {
  const b64 = await invoke<string>("plugin:fs|read_file", { path });
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function toBase64(bytes: Uint8Array): string {
  let s = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    s += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(s);
}

export function writeFile(path: string, bytes: Uint8Array): Promise<void> {
  return invoke<void>("plugin:fs|write_file", { path, data: toBase64(bytes) });
}

/** Renames a folder in place; the shell never replaces what is at `to`. */
export async function renamePath(from: string, to: string): Promise<void> {
  await invoke("plugin:fs|rename", { from, to });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function openDialog(opts: {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", {
    directory: opts.directory ?? false,
    multiple: opts.multiple ?? false,
    title: opts.title,
    defaultPath: opts.defaultPath,
    filters: opts.filters,
  });
}

export function openPath(path: string): Promise<void> {
  return invoke<void>("plugin:opener|open_path", { path });
}

export function assetUrl(path: string): Promise<string> {
  return invoke<string>("plugin:asset|url", { path });
}
