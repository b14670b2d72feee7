// Build settings read through Vite's import.meta.env.
interface ImportMetaEnv {
  /** HTTPS origin of the hosted service used in "cloud" mode, without "/api". */
  readonly VITE_TAVRIN_CLOUD_ORIGIN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
