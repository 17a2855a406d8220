/*
 * Shows a page's alert, confirm, prompt or leave-page question as a GTK message dialog of the
 * window, and hands the answer back to the engine. on_script_dialog builds the dialog, takes a
 * reference on the engine's dialog and pairs both in a heap ScriptDialog. The response handler
 * answers and destroys the dialog. The destroy handler removes it from the window's
 * script_dialogs, answers with a refusal if nothing has answered yet, and frees the record.
 */
#include "shell/script_dialogs.h"

#include <algorithm>

#include "shell/app_impl.h"

namespace shell {

namespace {

// One open dialog and the page's call that waits for it.
struct ScriptDialog {
  // The window whose script_dialogs list holds this dialog's widget.
  Window::Impl* window;
  // Referenced in on_script_dialog and released only in answer_script_dialog.
  WebKitScriptDialog* script;
  GtkWidget* entry = nullptr;  // prompt only
  // Set by the first answer, so a response followed by destroy closes and unrefs the engine's
  // dialog once only.
  bool answered = false;
};

void answer_script_dialog(ScriptDialog* d, bool accepted) {
  if (d->answered) return;
  d->answered = true;
  // An alert has nothing to set: closing it alone lets the page's call return.
  switch (webkit_script_dialog_get_dialog_type(d->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(d->script, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Not set, the page's prompt() answers null.
      if (accepted) webkit_script_dialog_prompt_set_text(d->script, gtk_entry_get_text(GTK_ENTRY(d->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT: break;
  }
  // Closing is what lets the page's waiting call return; the unref balances the reference taken
  // when the dialog was opened.
  webkit_script_dialog_close(d->script);
  webkit_script_dialog_unref(d->script);
}

void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  // Every response other than OK (Cancel, Close, Escape, the window manager's close) counts as a
  // refusal.
  answer_script_dialog(static_cast<ScriptDialog*>(data), response == GTK_RESPONSE_OK);
  // The destroy handler that follows finds the dialog already answered, so it only removes it from
  // the list and frees the record.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_script_dialog_destroy(GtkWidget* dialog, gpointer data) {
  auto* d = static_cast<ScriptDialog*>(data);
  auto& open = d->window->script_dialogs;
  open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
  // Gone with its window before an answer: the page gets a refusal.
  answer_script_dialog(d, false);
  delete d;
}

}  // namespace

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // FALSE leaves the dialog to the engine when the window is already gone.
  if (!w->window) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  // A leave-page question gets no stock buttons; its two buttons are added below.
  const GtkButtonsType buttons = type == WEBKIT_SCRIPT_DIALOG_ALERT                   ? GTK_BUTTONS_CLOSE
                                 : type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ? GTK_BUTTONS_NONE
                                                                                      : GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dialog =
      gtk_message_dialog_new(w->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_OTHER, buttons, "%s", webkit_script_dialog_get_message(script));
  const char* title = gtk_window_get_title(w->window);
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // The engine's own words for these two, in its translations.
    gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("WebKitGTK-4.1", "Stay on Page"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("WebKitGTK-4.1", "Leave Page"), GTK_RESPONSE_OK);
  }
  // Enter in a prompt's entry activates this default (see gtk_entry_set_activates_default below),
  // so Enter accepts.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_OK);

  // The reference is held past this handler's return, because the page's call waits until the user
  // answers.
  auto* d = new ScriptDialog{w, webkit_script_dialog_ref(script)};
  w->script_dialogs.push_back(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    d->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(script);
    gtk_entry_set_text(GTK_ENTRY(d->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(d->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), d->entry);
    gtk_widget_show(d->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_script_dialog_response), d);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_script_dialog_destroy), d);
  gtk_window_present(GTK_WINDOW(dialog));
  // TRUE tells the engine the dialog is handled here, and the answer comes later.
  return TRUE;
}

}  // namespace shell
