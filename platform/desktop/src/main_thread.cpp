#include "main_thread.hpp"

#include <glib-object.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

std::atomic<bool> main_thread_known{false};
std::thread::id main_thread_id;

// The posts not yet run, each with a reference of its own, so that the end of the main loop can
// let go of them; and whether the loop has ended.
std::mutex posts_mutex;
std::set<GSource*> pending_posts;
bool loop_ended = false;

gboolean run_posted(gpointer data) {
  if (GSource* self = g_main_current_source()) {
    std::lock_guard lock(posts_mutex);
    if (pending_posts.erase(self) != 0) g_source_unref(self);
  }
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
  {
    std::lock_guard lock(posts_mutex);
    if (!loop_ended) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
      g_source_attach(source, g_main_context_default());
      pending_posts.insert(source);  // the attach's reference is the context's, this one ours
      return;
    }
  }
  // The loop has ended: nothing would run it. `fn` goes here, with what it holds (an answer's
  // completion answers its fallback), on the calling thread and outside the lock.
}

void main_loop_running(bool running) {
  std::vector<GSource*> dropped;
  {
    std::lock_guard lock(posts_mutex);
    loop_ended = !running;
    if (running) return;
    dropped.assign(pending_posts.begin(), pending_posts.end());
    pending_posts.clear();
  }
  // Each unrun post's function is destroyed by the source's destroy notification.
  for (GSource* source : dropped) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

}  // namespace korvenna::desktop
