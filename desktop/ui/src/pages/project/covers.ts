import { invoke } from "../../services/command";
import { assetUrl, mkdir, writeFile } from "../../services/shell";
import { join } from "../../services/path";
import { coverCacheFolder } from "./operations";

export async function coverCacheFile(hash: string): Promise<string> {
  return join(await coverCacheFolder(), `${hash}.png`);
}

/** Address of a cached file that always shows its current content. */
export async function freshUrl(path: string): Promise<string> {
  return `${await assetUrl(path)}?t=${Date.now()}`;
}

/** The commit's cover copied into the cache, as an address; null without a cover. */
export async function commitCoverUrl(directory: string, hash: string): Promise<string | null> {
  const source = await invoke<string | null>("get_commit_cover", { directory, commitHash: hash });
  if (!source) return null;
  const target = await coverCacheFile(hash);
  await mkdir(await coverCacheFolder());
  await invoke("copy_file", { source, target });
  return freshUrl(target);
}

/** Stores a picture as the commit's cover, through the cache file; resolves its address. */
export async function setCommitCover(directory: string, hash: string, bytes: Uint8Array): Promise<string> {
  const file = await coverCacheFile(hash);
  await mkdir(await coverCacheFolder());
  await writeFile(file, bytes);
  await invoke("set_commit_cover", { directory, commitHash: hash, coverCachePath: file });
  return freshUrl(file);
}

/** Exactly one file whose type is a picture, else null. */
export function singleImage(files: File[]): File | null {
  return files.length === 1 && files[0].type.startsWith("image/") ? files[0] : null;
}
