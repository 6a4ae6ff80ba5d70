import { createBrowserRouter, type RouteObject } from "react-router";
import { MainLayout } from "./layout/MainLayout";
import { ErrorPage } from "./pages/ErrorPage";
import { PagePlaceholder } from "./pages/Placeholder";
import { ProjectListPage } from "./pages/projects/ProjectListPage";
import { ProjectPage } from "./pages/project/ProjectPage";

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <MainLayout />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: <ProjectListPage /> },
      { path: "project/:projectId", element: <ProjectPage /> },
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
