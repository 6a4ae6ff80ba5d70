import { useTranslation } from "react-i18next";
import type { ProjectTag } from "../../projects/types";

export function TagChip({ tag }: { tag: ProjectTag }) {
  const { t } = useTranslation();
  return (
    <span className="tag-chip" style={{ background: tag.color }} title={tag.name || t("Empty")}>
      {tag.name || t("Empty")}
    </span>
  );
}
