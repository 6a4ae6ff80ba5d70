import { isRouteErrorResponse, useRouteError } from "react-router";

export function ErrorPage() {
  const error = useRouteError();
  console.error(error);
  let detail = "";
  if (isRouteErrorResponse(error)) detail = error.statusText || String(error.data ?? "");
  else if (error instanceof Error) detail = error.message;
  else if (error && typeof error === "object") {
    const e = error as { statusText?: string; message?: string };
    detail = e.statusText || e.message || "";
  }
  return (
    <div id="error-page" className="error-page">
      <h1>Oops!</h1>
      <p>Sorry, an unexpected error has occurred.</p>
      <p>
        <i>{detail}</i>
      </p>
    </div>
  );
}
