// Closing the page's dialogs. A track waiting for a playlist is forgotten when
// the user backs out of the picker or the editor, but not when the picker hands
// over to the editor ("Создать плейлист").

export function bindDialogClosing({ doc = document, refs, state }) {
  const forgetsPendingTrack = (dialog) =>
    dialog === refs.playlistPickerDialog || dialog === refs.playlistEditorDialog;

  doc.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('[data-close-dialog]') : null;
    if (!button) return;
    const dialog = doc.getElementById(button.dataset.closeDialog);
    if (!dialog) return;
    event.preventDefault();
    if (dialog.open) dialog.close();
    if (forgetsPendingTrack(dialog)) state.pendingPlaylistTrack = null;
  });

  for (const dialog of [refs.playlistPickerDialog, refs.playlistEditorDialog]) {
    dialog?.addEventListener('cancel', () => {
      state.pendingPlaylistTrack = null;
    });
  }
}

export function openModal(dialog) {
  if (!dialog) return;
  if (!dialog.open) dialog.showModal();
}
