import { useEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useTranslation } from "react-i18next";
import * as Dialog from "@radix-ui/react-dialog";
import { CloseIcon, DEFAULT_COVER, EmptyPicture, SearchIcon, ZoomIcon } from "../../components/Icons";
import { Highlight } from "../../components/Highlight";
import { addSearchHistory, clearSearchHistory, listSearchHistory } from "../../services/searchHistory";
import { commitCoverUrl } from "../project/covers";
import { MarkCircle } from "../project/MarkPicker";
import { CoverPreview, commitTimeText } from "../project/Sidebar";
import { useCommitsTable, useProjectState } from "../project/state";
import type { CommitRecord } from "../project/types";
import { revealSelected } from "../project/views/scroll";
import { observeRectOrWindow } from "../project/views/virtualRect";
import { matchCommits, pinyinFor, SEARCH_INTERVAL_MS, throttle } from "./matching";

const BinIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
    <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14" />
  </svg>
);

function ResultCover({ directory, hash }: { directory: string; hash: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [preview, setPreview] = useState(false);
  useEffect(() => {
    let live = true;
    commitCoverUrl(directory, hash).then(
      (u) => live && setUrl(u),
      (err) => console.error("commit cover", err),
    );
    return () => {
      live = false;
    };
  }, [directory, hash]);
  return (
    <div className="result-cover">
      <img src={url ?? DEFAULT_COVER} alt="" onError={(e) => (e.currentTarget.src = DEFAULT_COVER)} />
      <div
        className="cover-veil"
        data-testid="result-cover-zoom"
        onClick={(e) => {
          e.stopPropagation();
          setPreview(true);
        }}
      >
        <ZoomIcon size={16} />
      </div>
      {preview && (
        // The preview is the card's child in the page tree: its clicks are not a choice.
        <span onClick={(e) => e.stopPropagation()}>
          <CoverPreview url={url ?? DEFAULT_COVER} onClose={() => setPreview(false)} />
        </span>
      )}
    </div>
  );
}

/** A card with its gap below, estimated before it is measured. */
const CARD_ESTIMATE = 74;
const CARD_OVERSCAN = 6;

/** The results drawn only where in sight; a card's cover is fetched when it is drawn. */
function ResultList(props: { results: CommitRecord[]; directory: string | undefined; text: string; onChoose: (c: CommitRecord) => void }) {
  const { results, directory, text, onChoose } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: results.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => CARD_ESTIMATE,
    overscan: CARD_OVERSCAN,
    getItemKey: (i) => results[i].hash,
    observeElementRect: observeRectOrWindow,
    // A card not laid out yet keeps its estimate rather than collapsing to nothing.
    measureElement: (el) => el.getBoundingClientRect().height || CARD_ESTIMATE,
  });
  // A new search starts at the top.
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [results]);
  return (
    <div className="search-results" ref={scrollRef}>
      <div className="search-results-inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const c = results[item.index];
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="search-card-slot"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <div className="search-card" data-testid="search-result" onClick={() => onChoose(c)}>
                {directory && <ResultCover directory={directory} hash={c.hash} />}
                <div className="search-card-body">
                  <div className="search-card-line">
                    <span className="search-card-time">{commitTimeText(c.time)}</span>
                    {c.mark && <MarkCircle name={c.mark.name} size={8} />}
                  </div>
                  <div className="search-card-message">
                    <Highlight text={c.message} keyword={text} />
                  </div>
                </div>
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** The commit search: matching messages of the open project, and its search history. */
export function SearchDialog(props: {
  open: boolean;
  text: string;
  onText: (text: string) => void;
  onClose: () => void;
}) {
  const { open, text, onText, onClose } = props;
  const { t } = useTranslation();
  const project = useProjectState((s) => s.project);
  const commits = useProjectState((s) => s.commits);
  const [results, setResults] = useState<CommitRecord[]>([]);
  const [history, setHistory] = useState<string[]>([]);
  const input = useRef<HTMLInputElement>(null);
  const commitsRef = useRef(commits);
  commitsRef.current = commits;
  const projectId = project?.id;

  useEffect(() => {
    if (!projectId) return;
    listSearchHistory(projectId).then(setHistory, (err) => console.error("search history", err));
  }, [projectId]);

  // A later search always wins over an earlier one that finishes after it.
  const serial = useRef(0);
  const search = useMemo(
    () =>
      throttle(async (q: string) => {
        const mine = ++serial.current;
        const list = commitsRef.current;
        const toPinyin = await pinyinFor(list, q).catch(() => null);
        if (mine === serial.current) setResults(matchCommits(list, q, toPinyin));
      }, SEARCH_INTERVAL_MS),
    [],
  );
  useEffect(() => search.call(text), [text, commits, search]);
  useEffect(() => () => search.cancel(), [search]);

  const choose = (c: CommitRecord) => {
    onClose();
    useCommitsTable.getState().setSelected([c]);
    revealSelected(useCommitsTable.getState().viewType, c.hash);
    if (!projectId) return;
    addSearchHistory(projectId, text)
      .then(() => listSearchHistory(projectId))
      .then(setHistory, (err) => console.error("search history", err));
  };

  const clearHistory = () => {
    if (!projectId) return;
    clearSearchHistory(projectId).then(() => setHistory([]), (err) => console.error("search history", err));
  };

  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content
          className="modal search-dialog"
          aria-describedby={undefined}
          data-testid="search-dialog"
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            setTimeout(() => input.current?.focus(), 100);
          }}
          // Giving the focus back to the header's entry would open the dialog again.
          onCloseAutoFocus={(e) => e.preventDefault()}
        >
          <Dialog.Title className="visually-hidden">{t("Search")}</Dialog.Title>
          <div className="search-dialog-top">
            <div className="search-box search-dialog-field">
              <SearchIcon size={14} className="search-icon" />
              <input
                ref={input}
                id="search-commits-dialog-input"
                value={text}
                placeholder={t("Please enter commit description keywords")}
                spellCheck={false}
                autoComplete="off"
                onChange={(e) => onText(e.target.value)}
              />
              {text && (
                <button
                  type="button"
                  className="button ghost small-button"
                  data-testid="search-dialog-clear"
                  onClick={() => {
                    onText("");
                    input.current?.focus();
                  }}
                >
                  {t("Clear")}
                </button>
              )}
            </div>
            <Dialog.Close className="icon-button" aria-label={t("Cancel")}>
              <CloseIcon size={16} />
            </Dialog.Close>
          </div>
          {results.length > 0 ? (
            <ResultList results={results} directory={project?.location} text={text} onChoose={choose} />
          ) : (
            <div className="search-results">
              <div className="search-empty">
                {history.length > 0 && (
                  <div className="search-history" data-testid="search-history">
                    <div className="search-history-head">
                      <span>{t("Search history")}</span>
                      <button
                        type="button"
                        className="icon-button small"
                        data-testid="search-history-clear"
                        onClick={clearHistory}
                      >
                        <BinIcon />
                      </button>
                    </div>
                    <div className="search-chips">
                      {history.map((h) => (
                        <button
                          key={h}
                          type="button"
                          className="search-chip"
                          title={h}
                          data-testid="search-chip"
                          onClick={() => onText(h)}
                        >
                          {h}
                        </button>
                      ))}
                    </div>
                  </div>
                )}
                <EmptyPicture />
                <div className="empty-text">{t("Nothing found. Try another keyword?")}</div>
              </div>
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
