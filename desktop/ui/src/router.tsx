import { createBrowserRouter, type RouteObject } from "react-router";
import { MainLayout } from "./layout/MainLayout";
import { ErrorPage } from "./pages/ErrorPage";
import { ProjectListPage } from "./pages/projects/ProjectListPage";
import { ProjectPage } from "./pages/project/ProjectPage";
import { ComparePage } from "./pages/compare/ComparePage";
import { MiniPanel } from "./pages/mini/MiniPanel";
import { EntryBar } from "./pages/entry/EntryBar";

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
    element: <MiniPanel />,
    errorElement: <ErrorPage />,
  },
  { path: "entry", element: <EntryBar /> },
  {
    path: "compare-commit",
    element: <ComparePage />,
    errorElement: <ErrorPage />,
  },
];

export const createRouter = () => createBrowserRouter(routes);
