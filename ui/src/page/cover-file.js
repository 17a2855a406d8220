// What the playlist editor accepts as a cover before anything is uploaded or
// read: the same three types the file input offers, at most 3 MiB.

export const COVER_TYPES = Object.freeze(['image/jpeg', 'image/png', 'image/webp']);
export const COVER_MAX_BYTES = 3 * 1024 * 1024;
export const COVER_REFUSED_TEXT = 'Обложка должна быть JPG, PNG или WEBP до 3 МБ';

export function isAcceptableCover(file) {
  if (!file) return false;
  return COVER_TYPES.includes(file.type) && Number(file.size) <= COVER_MAX_BYTES;
}

// Reacts to a change of the cover file input. `showCover` redraws the edited
// playlist's own cover; `urls` is the object-URL factory (URL in the page).
export function handleCoverChoice({ input, preview, state, showToast, showCover, urls }) {
  const file = input.files && input.files[0];
  if (!file) {
    showCover();
    return 'cover';
  }
  if (!isAcceptableCover(file)) {
    input.value = '';
    showToast(COVER_REFUSED_TEXT, 'error');
    return 'refused';
  }
  if (state.playlistPreviewUrl) urls.revokeObjectURL(state.playlistPreviewUrl);
  state.playlistPreviewUrl = urls.createObjectURL(file);
  preview.src = state.playlistPreviewUrl;
  return 'preview';
}
