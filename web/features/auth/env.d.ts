// Build settings of the sign-in and start pages.
interface ImportMetaEnv {
  /** Product web site for Chinese (zh-CN) visitors: agreements and help. */
  readonly VITE_TAVRIN_SITE_ORIGIN_CN?: string;
  /** Product web site for everyone else. */
  readonly VITE_TAVRIN_SITE_ORIGIN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
