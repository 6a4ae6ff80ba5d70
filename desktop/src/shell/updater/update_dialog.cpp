/*
 * Carries a yes-or-no question from a calling thread to the GTK main loop and brings the answer
 * back through a promise. The caller blocks until the dialog has been closed.
 */
#include "shell/updater/update_dialog.h"

#include <gtk/gtk.h>

#include <future>

namespace velmorant::updater {
namespace {

struct Question {
  UpdateOffer offer;
  std::promise<bool> answer;
};

gboolean show_question(gpointer data) {
  auto* q = static_cast<Question*>(data);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "Velmorant Rozo %s is available", q->offer.version.c_str());
  std::string detail = q->offer.notes.empty() ? "Install it now?" : q->offer.notes + "\n\nInstall it now?";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Later", GTK_RESPONSE_CANCEL, "Install", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter picks "Later", so installing takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the window without a button gives another response code and so counts as no.
  q->answer.set_value(response == GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool ask_with_dialog(const UpdateOffer& offer) {
  // Lives on this stack while the main loop uses its address, which works because the function
  // waits for the answer before it returns.
  Question q{offer, {}};
  auto answer = q.answer.get_future();
  g_main_context_invoke(nullptr, show_question, &q);
  return answer.get();
}

}  // namespace velmorant::updater
