import { createBrowserRouter, type RouteObject } from "react-router";
import { MainLayout } from "./layout/MainLayout";
import { ErrorPage } from "./pages/ErrorPage";
import { Placeholder } from "./pages/Placeholder";
import { ProjectListPage } from "./pages/projects/ProjectListPage";

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <MainLayout />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: <ProjectListPage /> },
      { path: "project/:projectId", element: <Placeholder name="project" transparent={false} /> },
    ],
  },
  {
    path: "mini/simplified-project",
    element: <Placeholder name="mini/simplified-project" />,
    errorElement: <ErrorPage />,
  },
  { path: "entry", element: <Placeholder name="entry" /> },
  {
    path: "compare-commit",
    element: <Placeholder name="compare-commit" transparent={false} />,
    errorElement: <ErrorPage />,
  },
];

export const createRouter = () => createBrowserRouter(routes);
