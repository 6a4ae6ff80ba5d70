import { createBrowserRouter, type RouteObject } from "react-router";
import { MainLayout } from "./layout/MainLayout";
import { ErrorPage } from "./pages/ErrorPage";
import { PagePlaceholder, Placeholder } from "./pages/Placeholder";
import { ProjectListPage } from "./pages/projects/ProjectListPage";

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <MainLayout />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: <ProjectListPage /> },
      { path: "project/:projectId", element: <Placeholder name="project" /> },
    ],
  },
  {
    path: "mini/simplified-project",
    element: <PagePlaceholder name="mini/simplified-project" transparent />,
    errorElement: <ErrorPage />,
  },
  { path: "entry", element: <PagePlaceholder name="entry" transparent /> },
  {
    path: "compare-commit",
    element: <PagePlaceholder name="compare-commit" transparent={false} />,
    errorElement: <ErrorPage />,
  },
];

export const createRouter = () => createBrowserRouter(routes);
