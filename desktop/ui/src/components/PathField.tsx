import { useEffect, useRef } from "react";

/** A disabled field showing a path, scrolled to its end, with the path as tooltip. */
export function PathField({ value, placeholder }: { value: string; placeholder?: string }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.scrollLeft = ref.current.scrollWidth;
  }, [value]);
  return (
    <input
      ref={ref}
      className="input path-field"
      disabled
      value={value}
      placeholder={placeholder}
      title={value}
      data-testid="project-path"
    />
  );
}
