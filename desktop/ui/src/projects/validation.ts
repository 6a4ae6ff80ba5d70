export const SPECIAL_CHARACTERS_MESSAGE =
  "The name cannot contain special characters '\\ / : * ? \" <> |'";

const SPECIAL = /[/\\:*?<>|"]/;

/** The message that refuses a typed project name, or null for a valid one. */
export function validateProjectName(name: string): string | null {
  if (name.trim() === "") return "Please enter the project name";
  if (SPECIAL.test(name)) return SPECIAL_CHARACTERS_MESSAGE;
  return null;
}

/** The system's refusal to rename a folder (access denied) gets a clearer text. */
// "Access denied" on Windows (5); on Linux, no permission (1, 13) or a folder of
// that name already there (17, 39).
const RENAME_REFUSED = /os error (5|1|13|17|39)\)/;

export function folderRenameError(text: string): string {
  return RENAME_REFUSED.test(text) ? "重命名失败，权限不足或文件夹重名" : text;
}
