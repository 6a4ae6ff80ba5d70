export interface Mark {
  name: string;
  color: string;
}

/** A commit as the page holds it: the back end's record with its mark. */
export interface CommitRecord {
  hash: string;
  tree: string;
  parents: string[];
  author: string;
  time: string;
  message: string;
  mark: Mark | null;
}

export type DiffStatusName = "Added" | "Modified" | "Deleted" | "Unchanged";
export type ChangeMap = Record<string, DiffStatusName>;

/** The commit id that stands for the commit still to be made. */
export const VIRTUAL_HASH = "-1";

/** Author of every commit made from the pages. */
export const COMMIT_AUTHOR = "Velmorant";

/** Shown in every language. */
export const PROJECT_ACCESS_ERROR = "项目访问异常：可能该文件夹被删除，或者未关联";
export const EDIT_FAILED_TITLE = "编辑存档失败";
