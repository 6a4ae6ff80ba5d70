import { useCommitsTable } from "../state";
import { RelationshipView } from "./graph/RelationshipView";
import { Timeline } from "./timeline/Timeline";
import "./views.css";

/** The view the header's menu chose. */
export function CommitViews() {
  const viewType = useCommitsTable((s) => s.viewType);
  return viewType === "timeline" ? <Timeline /> : <RelationshipView />;
}
