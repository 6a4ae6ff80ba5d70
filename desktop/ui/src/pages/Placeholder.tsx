import { usePageBehaviours } from "../services/pageBehaviours";

/** Stands in for a screen that is built later; shows its name. */
export function Placeholder({ name, transparent = true }: { name: string; transparent?: boolean }) {
  usePageBehaviours(transparent);
  return (
    <div className={transparent ? "placeholder-page" : "placeholder-page opaque"} data-page={name}>
      <div className="placeholder-name">{name}</div>
    </div>
  );
}
