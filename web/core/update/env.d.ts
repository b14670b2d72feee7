// Build settings read by the update notices.
interface ImportMetaEnv {
  /** Address of the release manifest (JSON) of the native mobile shells. */
  readonly VITE_TAVRIN_RELEASE_MANIFEST_URL?: string;
  /** Default download page of new builds. */
  readonly VITE_TAVRIN_DOWNLOAD_URL?: string;
}
