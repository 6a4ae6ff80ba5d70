import { useTranslation } from "react-i18next";
import type { ProjectTag } from "../../projects/types";
import { Tip } from "../../components/Tip";

export function TagChip({ tag }: { tag: ProjectTag }) {
  const { t } = useTranslation();
  return (
    <Tip content={tag.name || t("Empty")}>
      <span className="tag-chip" style={{ background: tag.color }}>
        {tag.name || t("Empty")}
      </span>
    </Tip>
  );
}
