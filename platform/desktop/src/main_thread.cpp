#include "main_thread.hpp"

#include <glib-object.h>

#include <atomic>
#include <functional>
#include <thread>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

std::atomic<bool> main_thread_known{false};
std::thread::id main_thread_id;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
  main_thread_known.store(true, std::memory_order_release);
}

bool on_main_thread() {
  return main_thread_known.load(std::memory_order_acquire) && std::this_thread::get_id() == main_thread_id;
}

std::shared_ptr<void> main_thread_ref(gpointer object) {
  g_object_ref(object);
  return std::shared_ptr<void>(object, [](void* o) {
    if (on_main_thread()) {
      g_object_unref(o);
    } else {
      post_to_main([o] { g_object_unref(o); });
    }
  });
}

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace korvenna::desktop
