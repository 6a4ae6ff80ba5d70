import { openDB, type IDBPDatabase } from "idb";

// Commit-search history, per project, kept in the page's indexed database.
const DB_NAME = "search_history_store";
const STORE = "search_history";
const MAX_PER_PROJECT = 10;

interface Entry {
  id: number;
  searchKey: string;
  projectId: string;
}

let dbPromise: Promise<IDBPDatabase> | null = null;
function db(): Promise<IDBPDatabase> {
  if (!dbPromise) {
    dbPromise = openDB(DB_NAME, 1, {
      upgrade(d) {
        const store = d.createObjectStore(STORE, { keyPath: "id", autoIncrement: true });
        store.createIndex("projectId", "projectId");
      },
    });
  }
  return dbPromise;
}

export async function addSearchHistory(projectId: string, text: string): Promise<void> {
  const tx = (await db()).transaction(STORE, "readwrite");
  const index = tx.store.index("projectId");
  for (const e of (await index.getAll(projectId)) as Entry[]) {
    if (e.searchKey === text) await tx.store.delete(e.id);
  }
  await tx.store.add({ searchKey: text, projectId, id: Date.now() });
  const after = (await index.getAll(projectId)) as Entry[];
  if (after.length > MAX_PER_PROJECT) {
    after.sort((a, b) => a.id - b.id);
    await tx.store.delete(after[0].id);
  }
  await tx.done;
}

export async function listSearchHistory(projectId: string): Promise<string[]> {
  const all = (await (await db()).getAllFromIndex(STORE, "projectId", projectId)) as Entry[];
  return all.sort((a, b) => a.id - b.id).reverse().map((e) => e.searchKey);
}

export async function clearSearchHistory(projectId: string): Promise<void> {
  const tx = (await db()).transaction(STORE, "readwrite");
  const keys = await tx.store.index("projectId").getAllKeys(projectId);
  for (const k of keys) await tx.store.delete(k);
  await tx.done;
}
