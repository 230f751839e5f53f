// The program's own questions over its window (Application::ask): a modal GTK dialog, which
// answers whatever the page's web process does (a page that hangs or has ended among it).
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "application_impl.hpp"

namespace korvenna::desktop {

namespace {

struct Asked {
  std::weak_ptr<ApplicationImpl> impl;
  std::function<void(std::size_t)> answered;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  std::function<void(std::size_t)> answered = std::move(asked->answered);
  if (const auto impl = asked->impl.lock(); impl && impl->question == GTK_WIDGET(dialog)) impl->question = nullptr;
  // Escape and the window manager's close answer with no button's number: the default.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answered) answered(response >= 0 ? static_cast<std::size_t>(response) : 0);
}

void forget_asked(gpointer data, GClosure*) {
  delete static_cast<Asked*>(data);
}

}  // namespace

void Application::ask(Question question, std::function<void(std::size_t)> answered) {
  if (impl_->question) {
    gtk_window_present(GTK_WINDOW(impl_->question));
    return;
  }
  if (question.answers.empty()) return;
  impl_->present_window();
  GtkWindow* parent = impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), impl_->window ? gtk_window_get_title(parent) : "");
  for (std::size_t i = 0; i < question.answers.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.answers[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Asked{impl_, std::move(answered)},
                        forget_asked, static_cast<GConnectFlags>(0));
  impl_->question = dialog;
  gtk_widget_show_all(dialog);
  if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)) gtk_widget_grab_focus(first);
}

}  // namespace korvenna::desktop
