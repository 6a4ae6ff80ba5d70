/** Marks the first case-insensitive occurrence of the keyword. */
export function Highlight({ text, keyword }: { text: string; keyword: string }) {
  const k = keyword.trim();
  const i = k ? text.toLowerCase().indexOf(k.toLowerCase()) : -1;
  if (i < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, i)}
      <mark className="search-highlight">{text.slice(i, i + k.length)}</mark>
      {text.slice(i + k.length)}
    </>
  );
}
