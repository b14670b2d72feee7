export { documentExtensions, type DocumentExtensionOptions, type SchemaMode } from './extensions';
export { docToHtml, getDocumentSchema, htmlToDoc, normalizeDoc } from './headless';
export { normalizeColor } from './color';
export { CODE_LANGUAGES, lowlight } from './code';
export { IMAGE_RANGE_CLASS, IMAGE_SIZES, type ImageInsert, type ImageSize, isImageSize, isRefSource, imageRangeSelectionKey } from './image';
export type { AttachmentAttrs } from './atoms';
export * from './defaults';
