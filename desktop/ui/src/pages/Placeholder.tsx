import { usePageBehaviours } from "../services/pageBehaviours";

/** Stands in for a screen that is built later; shows its name. */
export function Placeholder({ name }: { name: string }) {
  return (
    <div className="placeholder-page" data-page={name}>
      <div className="placeholder-name">{name}</div>
    </div>
  );
}

/** A placeholder that is a window's whole page, with the page-wide behaviours. */
export function PagePlaceholder({ name, transparent }: { name: string; transparent: boolean }) {
  usePageBehaviours(transparent);
  return (
    <div className={transparent ? "placeholder-window" : "placeholder-window opaque"}>
      <Placeholder name={name} />
    </div>
  );
}
