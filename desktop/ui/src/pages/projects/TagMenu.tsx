import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import * as Popover from "@radix-ui/react-popover";
import { useProjectList } from "../../store/projectList";
import { invoke, errorText } from "../../services/command";
import { notice } from "../../components/toast";
import { PencilIcon } from "../../components/Icons";
import type { Project, ProjectTag } from "../../projects/types";
import { TagChip } from "./TagChip";

function TagLine({ tag, onPick }: { tag: ProjectTag; onPick: () => void }) {
  const loadTags = useProjectList((s) => s.loadTags);
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(tag.name);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  const commit = async () => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    try {
      await invoke("rename_project_tag", { id: tag.id, name });
    } catch (err) {
      const text = errorText(err);
      if (text) notice.error(text);
    }
    await loadTags();
  };

  const startEdit = (e: MouseEvent) => {
    e.stopPropagation();
    done.current = false;
    setName(tag.name);
    setEditing(true);
  };

  return (
    <div className="tag-line" onClick={editing ? undefined : onPick} data-tag-id={tag.id}>
      {editing ? (
        <>
          <input
            ref={input}
            className="tag-name-input"
            value={name}
            onClick={(e) => e.stopPropagation()}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") commit();
            }}
            onBlur={() => setTimeout(commit, 300)}
          />
          <span className="tag-dot" style={{ background: tag.color }} />
        </>
      ) : (
        <>
          <TagChip tag={tag} />
          <button className="tag-edit" aria-label="rename tag" onClick={startEdit}>
            <PencilIcon size={12} />
          </button>
        </>
      )}
    </div>
  );
}

export function TagCell(props: {
  project: Project;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { t } = useTranslation();
  const { project, open, onOpenChange } = props;
  const { tags, loadTags, setProjectTagIds } = useProjectList();
  const first = project.tag_ids?.[0];
  const tag = first ? tags.find((x) => x.id === first) : undefined;

  useEffect(() => {
    if (open && tags.length === 0) loadTags();
  }, [open, tags.length, loadTags]);

  const assign = async (tagIds: string[]) => {
    onOpenChange(false);
    try {
      await invoke("update_project_tag_ids", { id: project.id, tagIds });
      setProjectTagIds(project.id, tagIds);
    } catch (err) {
      const text = errorText(err);
      if (text) notice.error(text);
    }
  };

  return (
    <div className="row-tags" onClick={(e) => e.stopPropagation()}>
      <Popover.Root open={open} onOpenChange={onOpenChange}>
        <Popover.Trigger asChild>
          <button className="tag-trigger">
            {tag ? <TagChip tag={tag} /> : <span className="no-tag-pill">{t("No tags")}</span>}
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="tag-menu" align="start" sideOffset={4} onClick={(e) => e.stopPropagation()}>
            {tags.map((x) => (
              <TagLine key={x.id} tag={x} onPick={() => assign([x.id])} />
            ))}
            <div className="tag-line" onClick={() => assign([])} data-tag-id="none">
              <span className="no-tag-pill visible">{t("No tags")}</span>
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  );
}
