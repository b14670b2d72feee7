/// <reference types="vite/client" />
// Build settings: where the mobile release manifest and the default download page are.

/** The release manifest of the native mobile shells; empty skips the store check. */
export const RELEASE_MANIFEST_URL: string = import.meta.env.VITE_TAVRIN_RELEASE_MANIFEST_URL ?? '';

/** Where a new build is downloaded when the server names no address. */
export const DEFAULT_DOWNLOAD_URL: string = import.meta.env.VITE_TAVRIN_DOWNLOAD_URL ?? '';
