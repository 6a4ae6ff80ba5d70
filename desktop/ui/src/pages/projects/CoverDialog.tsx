import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import Cropper, { type Area } from "react-easy-crop";
import * as Slider from "@radix-ui/react-slider";
import { Modal } from "../../components/Modal";
import { mkdir, readFile, writeFile } from "../../services/shell";
import { dirname } from "../../services/path";
import { useProjectList } from "../../store/projectList";
import { coverFile } from "../../projects/operations";
import type { Project } from "../../projects/types";
import { pickImage } from "./ProjectCover";

const MIME: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  svg: "image/svg+xml",
  gif: "image/gif",
  webp: "image/webp",
};

async function pictureUrl(path: string): Promise<string> {
  const bytes = await readFile(path);
  const ext = path.split(".").pop()?.toLowerCase() ?? "";
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type: MIME[ext] ?? "application/octet-stream" }));
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image failed to load"));
    img.src = url;
  });
}

/** Draws the cropped area at the picture's own pixel size and encodes it as PNG. */
export async function cropToPng(url: string, area: Area): Promise<Uint8Array> {
  const img = await loadImage(url);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(area.width));
  canvas.height = Math.max(1, Math.round(area.height));
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no 2d context");
  ctx.drawImage(img, area.x, area.y, area.width, area.height, 0, 0, canvas.width, canvas.height);
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, "image/png"));
  if (!blob) throw new Error("PNG encoding failed");
  return new Uint8Array(await blob.arrayBuffer());
}

export function CoverDialog(props: { project: Project; initialPath: string; onClose: () => void }) {
  const { t } = useTranslation();
  const bumpCover = useProjectList((s) => s.bumpCover);
  const [path, setPath] = useState(props.initialPath);
  const [url, setUrl] = useState<string | null>(null);
  const [crop, setCrop] = useState({ x: 0, y: 0 });
  const [zoom, setZoom] = useState(1);
  const [area, setArea] = useState<Area | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    let made: string | null = null;
    const timer = setTimeout(() => {
      pictureUrl(path).then(
        (u) => {
          made = u;
          if (live) {
            setUrl(u);
            setZoom(1);
            setCrop({ x: 0, y: 0 });
          }
        },
        (err) => console.error("load cover picture", err),
      );
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);

  const onCropComplete = useCallback((_: Area, pixels: Area) => setArea(pixels), []);

  const reselect = async () => {
    try {
      const p = await pickImage();
      if (p) setPath(p);
    } catch (err) {
      console.error("pick cover", err);
    }
  };

  const confirm = async () => {
    if (!url || !area) return;
    setSaving(true);
    try {
      const png = await cropToPng(url, area);
      const file = await coverFile(props.project.id);
      await mkdir(dirname(file)).catch(() => undefined);
      await writeFile(file, png);
      bumpCover(props.project.id);
      props.onClose();
    } catch (err) {
      console.error("save cover", err);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div onClick={(e) => e.stopPropagation()}>
      <Modal
        open
        title={t("Modify the project cover")}
        onClose={props.onClose}
        width={336}
        footer={
          <>
            <button className="button" onClick={reselect}>
              {t("Reselect image")}
            </button>
            <button className="button primary" disabled={!url || !area || saving} onClick={confirm}>
              {t("Confirm")}
            </button>
          </>
        }
      >
        <div className="crop-area">
          {url && (
            <Cropper
              image={url}
              crop={crop}
              zoom={zoom}
              minZoom={1}
              maxZoom={3}
              aspect={1}
              cropShape="rect"
              showGrid={false}
              onCropChange={setCrop}
              onZoomChange={setZoom}
              onCropComplete={onCropComplete}
            />
          )}
        </div>
        <Slider.Root
          className="slider"
          min={1}
          max={3}
          step={0.1}
          value={[zoom]}
          onValueChange={(v) => setZoom(v[0])}
          aria-label="zoom"
        >
          <Slider.Track className="slider-track">
            <Slider.Range className="slider-range" />
          </Slider.Track>
          <Slider.Thumb className="slider-thumb" />
        </Slider.Root>
      </Modal>
    </div>
  );
}
