const pad = (n: number, w = 2) => String(n).padStart(w, "0");

/** Formats a local time with the tokens yyyy, mm, dd, HH, MM, ss. */
export function formatDate(d: Date, format: string): string {
  return format.replace(/yyyy|mm|dd|HH|MM|ss/g, (tok) => {
    switch (tok) {
      case "yyyy":
        return pad(d.getFullYear(), 4);
      case "mm":
        return pad(d.getMonth() + 1);
      case "dd":
        return pad(d.getDate());
      case "HH":
        return pad(d.getHours());
      case "MM":
        return pad(d.getMinutes());
      default:
        return pad(d.getSeconds());
    }
  });
}

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

function dayNumber(d: Date): number {
  return Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000);
}

/** Within the last 24 hours (or later): day word and HH:MM; otherwise the format. */
export function dateDisplay(
  date: Date | number | null | undefined,
  format = "yyyy-mm-dd HH:MM",
  language = "en-US",
  now: Date = new Date(),
): string {
  if (date === null || date === undefined) return "";
  const d = typeof date === "number" ? new Date(date) : date;
  if (Number.isNaN(d.getTime())) return "";
  if (d.getTime() > now.getTime() - 24 * 3600 * 1000) {
    const diff = dayNumber(d) - dayNumber(now);
    const zh = language === "zh-CN";
    let word = WEEKDAYS[d.getDay()];
    if (diff === 0) word = zh ? "今天" : "Today";
    else if (diff === -1) word = zh ? "昨天" : "Yesterday";
    else if (diff === 1) word = zh ? "明天" : "Tomorrow";
    return `${word} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  }
  return formatDate(d, format);
}

export function sizeText(bytes: unknown): string {
  if (typeof bytes !== "number" || Number.isNaN(bytes)) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(2)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function shortcutDisplay(accelerator: string): string {
  return accelerator.replace("Command", "⌘");
}
