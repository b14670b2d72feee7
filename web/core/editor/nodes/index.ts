// Image and attachment nodes with their editor views, and the ways files get into a note.

import { ReactNodeViewRenderer } from '@tiptap/react';
import { Attachment } from '../../schema/atoms';
import { Image } from '../../schema/image';
import { AttachmentView } from './AttachmentView';
import { ImageView } from './ImageView';

export const ImageWithView = Image.extend({
  addNodeView() {
    return ReactNodeViewRenderer(ImageView);
  },
});

export const AttachmentWithView = Attachment.extend({
  addNodeView() {
    return ReactNodeViewRenderer(AttachmentView);
  },
});

export { imageLoadQueue, setImageLoader } from './image-loader';
export { insertAttachmentFile, insertFiles, insertImageFile, newAttachmentId, newPlaceholderId } from './insert';
export { fileUrlToPath, localFileImagesToRefs, localImagePath, readLocalImage } from './local-images';
export { type AttachmentStoreLayer, type InlineImageLayer, type UploadLayer, resetMediaLayers, setMediaLayers } from './media';
export { formatFileSize } from './format';
