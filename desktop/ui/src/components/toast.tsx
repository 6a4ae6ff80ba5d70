import { Toaster, toast } from "sonner";

// One toast at a time (a new one replaces it), closing after 5 s; short notices
// float at the top centre.
export function showToast(opts: { title: string; description?: string; destructive?: boolean }) {
  toast.dismiss();
  const options = { description: opts.description, duration: 5000, toasterId: "toasts" };
  if (opts.destructive) toast.error(opts.title, options);
  else toast(opts.title, options);
}

export const notice = {
  success: (text: string) => toast.success(text, { toasterId: "notices", duration: 3000 }),
  error: (text: string) => toast.error(text, { toasterId: "notices", duration: 3000 }),
};

export function Toasters() {
  return (
    <>
      <Toaster id="toasts" position="bottom-right" visibleToasts={1} duration={5000} />
      <Toaster id="notices" position="top-center" visibleToasts={3} duration={3000} />
    </>
  );
}
