import { describe, expect, it } from "vitest";
import { webBaseAddress } from "./config";

describe("web base address", () => {
  it.each([
    ["https://platform.test/api/v1", "https://platform.test"],
    ["https://platform.test/api/v1/", "https://platform.test"],
    ["https://platform.test/base/api/v1", "https://platform.test/base"],
    ["https://platform.test/api/v2", "https://platform.test/api/v2"],
    ["https://platform.test/api/v1/x", "https://platform.test/api/v1/x"],
    ["https://platform.test", "https://platform.test"],
  ])("%s -> %s", (api, web) => {
    expect(webBaseAddress(api)).toBe(web);
  });
});
