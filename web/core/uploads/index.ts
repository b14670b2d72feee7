// Attachment uploads: size checks, time-outs, the chunked protocol, error texts, picture shrinking.
export * from './limits';
export * from './errors';
export * from './precheck';
export { hashFileSha256, readBlobBytes, sha256Hex } from './hash';
export { resumableUpload, CHUNK_HASH_HEADER, type ResumableUploadInput, type ResumableUploadResult } from './resumable';
export * from './compress';
export * from './texts';
