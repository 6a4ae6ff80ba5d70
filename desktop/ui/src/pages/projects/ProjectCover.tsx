import { useEffect, useState, type MouseEvent } from "react";
import { useProjectList } from "../../store/projectList";
import { assetUrl, exists, openDialog } from "../../services/shell";
import { join } from "../../services/path";
import { DEFAULT_COVER, PencilIcon } from "../../components/Icons";
import type { Project } from "../../projects/types";
import { CoverDialog } from "./CoverDialog";

export const IMAGE_FILTERS = [
  { name: "Images", extensions: ["png", "jpg", "jpeg", "svg", "gif", "webp"] },
];

export async function pickImage(): Promise<string | null> {
  const picked = await openDialog({ title: "Select an Image", multiple: false, filters: IMAGE_FILTERS });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

export function ProjectCover({ project, editable }: { project: Project; editable: boolean }) {
  const coversFolder = useProjectList((s) => s.coversFolder);
  const version = useProjectList((s) => s.coverVersion[project.id] ?? 0);
  const [src, setSrc] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const [picked, setPicked] = useState<string | null>(null);

  useEffect(() => {
    if (!coversFolder) return;
    let live = true;
    const file = join(coversFolder, `${project.id}.png`);
    // Most projects have no cover: ask for the picture only when it is there, so a
    // missing one is not a failed request in the log.
    exists(file)
      .then((there) => (there ? assetUrl(file) : null))
      .then(
        (url) => {
          if (!live) return;
          if (!url) return setSrc(null);
          const sep = url.includes("?") ? "&" : "?";
          setLoaded(false);
          setFailed(false);
          setSrc(`${url}${sep}t=${Date.now()}`);
        },
        () => live && setFailed(true),
      );
    return () => {
      live = false;
    };
  }, [coversFolder, project.id, version]);

  const edit = async (e: MouseEvent) => {
    e.stopPropagation();
    try {
      const path = await pickImage();
      if (path) setPicked(path);
    } catch (err) {
      console.error("pick cover", err);
    }
  };

  return (
    <div className={editable ? "cover editable" : "cover"}>
      <img className="cover-default" src={DEFAULT_COVER} alt="" draggable={false} />
      {src && !failed && (
        <img
          className={loaded ? "cover-picture loaded" : "cover-picture"}
          src={src}
          alt=""
          draggable={false}
          onLoad={() => setLoaded(true)}
          onError={() => setFailed(true)}
        />
      )}
      {editable && (
        <button className="cover-edit" aria-label="edit cover" onClick={edit}>
          <PencilIcon size={11} />
        </button>
      )}
      {picked && (
        <CoverDialog project={project} initialPath={picked} onClose={() => setPicked(null)} />
      )}
    </div>
  );
}
