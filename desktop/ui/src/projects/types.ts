export interface Project {
  id: string;
  name: string;
  location: string;
  location_existing: boolean;
  last_modified?: number | null;
  created_at?: number | null;
  description: string;
  tag_ids?: string[] | null;
}

export interface ProjectTag {
  id: string;
  name: string;
  color: string;
}

export type SortKey = "name" | "tags" | "last_modified";

/** The selected-tag value that stands for projects without a tag. */
export const NO_TAG = "-1";
