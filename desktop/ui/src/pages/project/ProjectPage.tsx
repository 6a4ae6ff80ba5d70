import { useParams } from "react-router";
import { CommitViews } from "./views/CommitViews";
import { Sidebar } from "./Sidebar";
import { DeleteCommitDialog } from "./DeleteCommitDialog";
import { ExportDialog } from "./ExportDialog";
import { CommitCoverDialog } from "./CoverDialog";
import { useCommitDialogs } from "./commitDialogs";
import { useProjectState } from "./state";
import { useProjectOpening } from "./useProjectOpening";
import "./project.css";

function CommitDialogs() {
  const project = useProjectState((s) => s.project);
  const { remove, exporting, cover, close, bumpCover } = useCommitDialogs();
  if (!project) return null;
  return (
    <>
      {remove && <DeleteCommitDialog commit={remove} onClose={() => close("remove")} />}
      {exporting && <ExportDialog project={project} commit={exporting} onClose={() => close("exporting")} />}
      {cover && (
        <CommitCoverDialog
          directory={project.location}
          commit={cover}
          onClose={() => close("cover")}
          onSaved={bumpCover}
        />
      )}
    </>
  );
}

/** The page of one project: its commits and the detail sidebar. */
export function ProjectPage() {
  const { projectId } = useParams();
  useProjectOpening(projectId);
  return (
    <div className="project-page" data-page="project">
      <CommitViews />
      <Sidebar />
      <CommitDialogs />
    </div>
  );
}
