export * from './envelope';
export { docToMarkdown } from './markdown';
export { markdownToHtml } from './markdown-html';
export { flattenNotebookTree, type FlatNotebook, type TreeNotebook } from './notebook-tree';
export { isDocument, type DocMark, type DocNode } from './doc';
export { base64ToUtf8, utf8ToBase64 } from './base64';
