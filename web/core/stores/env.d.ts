// Build settings read by the stores.
interface ImportMetaEnv {
  /** Support address shown until the server names its own. */
  readonly VITE_TAVRIN_SUPPORT_EMAIL?: string;
}
