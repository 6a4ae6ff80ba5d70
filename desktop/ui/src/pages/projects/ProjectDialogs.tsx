import { useDialogs } from "../../store/dialogs";
import { CreateProjectDialog } from "./CreateProjectDialog";
import { RenameProjectDialog } from "./RenameProjectDialog";
import { RemoveProjectDialog } from "./RemoveProjectDialog";

/** The project dialogs, opened from the list, the header and the project page. */
export function ProjectDialogs() {
  const { create, rename, remove, close } = useDialogs();
  return (
    <>
      {create && <CreateProjectDialog options={create} onClose={() => close("create")} />}
      {rename && <RenameProjectDialog project={rename} onClose={() => close("rename")} />}
      {remove && (
        <RemoveProjectDialog project={remove.project} texts={remove.texts} onClose={() => close("remove")} />
      )}
    </>
  );
}
