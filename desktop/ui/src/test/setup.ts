import "fake-indexeddb/auto";
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { setTransport } from "../services/bridge";

afterEach(() => {
  cleanup();
  setTransport(null);
  localStorage.clear();
  sessionStorage.clear();
});
