// The launch's own dialogs, before (or without) the launcher's window.
#include <gtk/gtk.h>

#include "platform/launch_dialogs.hpp"

namespace varnel::platform {
namespace {

// Starts GTK under app_id; false means that there is no display, and the callers then skip their
// dialog. The class is set after the start because GTK derives it from the program name there.
bool ready(const std::string& app_id) {
  g_set_prgname(app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gdk_set_program_class(app_id.c_str());
  return true;
}

// Runs `dialog` until answered, then takes it off the screen at once.
int run_and_destroy(GtkWidget* dialog) {
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The destroy reaches the display only as events are handled, so without the loop below the
  // dialog could linger while the caller works on.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

}  // namespace

bool ask_to_wait(const std::string& app_id, const WaitQuestion& question) {
  // With nobody to ask, the answer is to wait.
  if (!ready(app_id)) return true;
  // The message goes through "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.quit_label.c_str(), GTK_RESPONSE_CANCEL,
                         question.wait_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Closing the dialog gives a response other than ACCEPT and so counts as quitting.
  return run_and_destroy(dialog) == GTK_RESPONSE_ACCEPT;
}

void show_launch_failure(const std::string& app_id, const std::string& title,
                         const std::string& message) {
  if (!ready(app_id)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  (void)run_and_destroy(dialog);
}

}  // namespace varnel::platform
