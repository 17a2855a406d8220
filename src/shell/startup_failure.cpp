/*
 * Reports a fatal start-up error on stderr and, where GTK can open a display, in a modal error
 * dialog with the title set earlier, then ends the process without running exit handlers.
 */
#include "shell/startup_failure.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace shell {

namespace {
std::string g_title;
}  // namespace

void set_start_up_failure_title(std::string title) { g_title = std::move(title); }

void end_start_up(const std::string& message, int code) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Also when GTK has been started already: it then answers at once.
  if (gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), g_title.c_str());
    gtk_window_set_role(GTK_WINDOW(dialog), "start-up-failure");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
  }
  // Flushes every stdio stream, since _exit skips the flushing that exit would do.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace shell
