/*
 * Puts a tray icon on the session bus as a StatusNotifierItem, with its menu exported through
 * dbusmenu. TrayIcon::build checks the settings, exports the item and the menu, then asks for a
 * bus name and watches for the tray watcher. Both results arrive later as callbacks on the main
 * loop, in either order, and try_register announces the item once both hold. A successful
 * registration leads to a query whether a host is there to draw the icon, which decides what
 * shown() reports. Clicks and menu choices travel back through Impl to the handlers in the
 * settings.
 */
#include "korvenna/desktop/tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_path[] = "/MenuBar";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char watcher_interface[] = "org.kde.StatusNotifierWatcher";

constexpr char item_xml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on first use and kept for the life of the process, so the interface pointer given to
// GDBus stays valid. Null if the XML does not parse, which build turns into an error.
GDBusNodeInfo* item_node() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  return node;
}

// Goes into the bus name together with the process id, so an icon built later in the same process
// gets a new name.
std::atomic<int> item_counter{0};

// Returns a floating value: whoever receives it, the tooltip tuple or GDBus, takes it over.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Everything one icon holds on the bus. GDBus and the menu items keep its raw address as callback
// data, so it lives on the heap and must not move; handing the unique_ptr to TrayIcon leaves the
// address as it was.
struct TrayIcon::Impl {
  TraySettings settings;
  GVariant* pixmap = nullptr;  // a(iiay), built once: hosts ask for it more than once
  GDBusConnection* bus = nullptr;
  // Passed to the calls to the watcher, so that the destructor can end those still waiting for a
  // reply.
  GCancellable* cancel = nullptr;
  std::string name;
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  guint host_registered_id = 0;
  guint host_unregistered_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  // The first two flags are the conditions for registering. `registered` means the current watcher
  // accepted the item, and `host` holds the watcher's last answer. Losing the name or the watcher
  // clears both of the latter, since they say nothing about the next one.
  bool name_owned = false;
  bool watcher_present = false;
  bool registered = false;
  bool host = false;

  // Also runs for an Impl that build gave up halfway, so each handle is tested first. Pending
  // calls are cancelled before anything else because their completions still carry this address.
  // The bus reference goes after the ids, which can only be released through the connection.
  ~Impl() {
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (owner_id) g_bus_unown_name(owner_id);
    if (bus) {
      if (host_registered_id) g_dbus_connection_signal_unsubscribe(bus, host_registered_id);
      if (host_unregistered_id) g_dbus_connection_signal_unsubscribe(bus, host_unregistered_id);
      if (object_id) g_dbus_connection_unregister_object(bus, object_id);
      g_object_unref(bus);
    }
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (pixmap) g_variant_unref(pixmap);
  }

  // GDBus takes over the returned value: a floating one is consumed, any other loses one
  // reference. Null stands for an unknown name, and on_get_property turns it into a D-Bus error.
  GVariant* property(const char* name) const {
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(settings.id.c_str());
    if (p == "Title") return g_variant_new_string("");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // The extra reference is the one GDBus drops after replying. Without it the first read would
    // use up the reference Impl holds, and the next would touch freed memory.
    if (p == "IconPixmap") return g_variant_ref(pixmap);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
        p == "IconThemePath") {
      return g_variant_new_string("");
    }
    if (p == "ToolTip") {
      // The fields are icon name, icon pixmaps, title and description; the text goes in as the
      // title. The @ lets the tuple take the empty array as a ready-made value.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), settings.tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(settings.menu_on_left_click ? TRUE : FALSE);
    // Has to be the path the dbusmenu server was created with in build_menu, or hosts look for the
    // menu in the wrong place.
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int x = 0;
    int y = 0;
    // Scroll carries (is) instead of (ii), so the type is tested before unpacking and x and y stay
    // 0 for it.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the handler may end the main loop, and the host should not wait on that.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Yields nothing for methods that are not clicks, such as Scroll; those are answered but reach
    // no handler.
    if (const auto event = tray_event_for_call(method, x, y); event && self->settings.on_icon_event) {
      self->settings.on_icon_event(*event);
    }
  }

  // GDBus expects `error` to be set whenever null is returned.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
    GVariant* value = static_cast<Impl*>(data)->property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  // Finds the chosen entry by the identifier build_menu attached to the item, so the order and the
  // labels of the menu play no part.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "korvenna-item-id"));
    if (id && self->settings.on_menu_event) self->settings.on_menu_event(id);
  }

  void build_menu() {
    menu_server = dbusmenu_server_new(menu_path);
    menu_root = dbusmenu_menuitem_new();
    for (const auto& entry : settings.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      // The item owns this copy and frees it with itself, so the identifier does not depend on the
      // settings' strings.
      g_object_set_data_full(G_OBJECT(item), "korvenna-item-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      dbusmenu_menuitem_child_append(menu_root, item);
      // The root took its own reference when the item was appended; this gives up the one from
      // creation.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server, menu_root);
  }

  // Called from both on_name_acquired and on_watcher_appeared; whichever comes second gets past
  // the test. The watcher is given the bus name, so that name must already be owned when the call
  // goes out.
  void try_register() {
    if (!name_owned || !watcher_present || registered) return;
    g_dbus_connection_call(bus, watcher_name, watcher_path, watcher_interface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel,
                           on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // After cancellation the Impl may be gone, so this path leaves `data` alone and stays
      // silent. A real refusal is reported and `registered` stays false; another attempt comes
      // when the name is acquired again or a watcher appears.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        diagnostic(std::string("[desktop] the tray watcher refused the tray icon: ") + error->message);
      }
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
    auto* self = static_cast<Impl*>(data);
    self->registered = true;
    // Acceptance by the watcher does not mean anything draws the icon, so the host is asked about
    // separately.
    self->query_host();
  }

  void query_host() {
    // Reads a property of the watcher. With the reply type given as (v), GDBus turns any other
    // shape into an error, so on_host_answer can unpack without checking the tuple.
    g_dbus_connection_call(bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      // Any failure other than cancellation counts as no host. After cancellation `data` must not
      // be touched, because the destructor is what cancels.
      if (!cancelled) static_cast<Impl*>(data)->host = false;
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Properties.Get wraps its result in a variant, so the inner type is checked here; anything
    // but a boolean counts as no host.
    static_cast<Impl*>(data)->host =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  // Serves both the registered and the unregistered signal. It asks again instead of setting the
  // flag from the signal, because one host leaving does not mean that none is left. Before
  // registration the answer is not needed, as on_registered asks anyway.
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->registered) self->query_host();
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->name_owned = true;
    self->try_register();
  }

  // Also comes when the name could not be had in the first place. If it is acquired later,
  // on_name_acquired starts the registration again.
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    diagnostic(std::string("[desktop] the tray icon cannot hold its bus name ") + (name ? name : ""));
    self->name_owned = false;
    self->registered = false;
    self->host = false;
  }

  // A watcher that has just appeared, for example after a restart of the desktop's panel, knows
  // nothing of earlier registrations, so the flag is cleared or try_register would return at once.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    self->registered = false;
    self->try_register();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    self->registered = false;
    self->host = false;
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
TrayIcon::~TrayIcon() = default;

// Starts out false and changes as callbacks arrive, so a false right after build is normal.
bool TrayIcon::shown() const {
  return impl_->registered && impl_->host;
}
// Empty without a session bus; otherwise the name asked for, even before it is owned.
std::string TrayIcon::bus_name() const {
  return impl_->bus ? impl_->name : "";
}

// Bad settings or a failed export give an error. A missing session bus does not: the caller gets
// an icon whose shown() stays false. Callbacks can come as soon as the main loop runs, so what
// they use is set up before the name is requested.
std::expected<std::unique_ptr<TrayIcon>, TrayError> TrayIcon::build(TraySettings settings) {
  if (settings.id.empty()) return std::unexpected(TrayError{"the tray icon has no identifier"});
  std::set<std::string> ids;
  for (const auto& entry : settings.menu) {
    if (entry.id.empty() || !ids.insert(entry.id).second) {
      return std::unexpected(TrayError{"the tray menu item '" + entry.id + "' is empty or given twice"});
    }
    // D-Bus strings must be valid UTF-8 without NUL, and the text is later passed on as a C
    // string, which would end at a NUL. Empty text passes.
    if (!g_utf8_validate(entry.text.data(), static_cast<gssize>(entry.text.size()), nullptr) ||
        entry.text.find('\0') != std::string::npos) {
      return std::unexpected(TrayError{"the text of the tray menu item '" + entry.id + "' is not UTF-8 text"});
    }
  }
  if (!g_utf8_validate(settings.tooltip.data(), static_cast<gssize>(settings.tooltip.size()), nullptr) ||
      settings.tooltip.find('\0') != std::string::npos) {
    return std::unexpected(TrayError{"the tray tooltip is not UTF-8 text"});
  }
  // Converted while `settings` is still whole; the move below empties it, and later code reads
  // impl->settings.
  auto argb = rgba_to_argb32_network(settings.rgba, settings.width, settings.height);
  if (!argb) return std::unexpected(argb.error());

  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // The fixed array copies the bytes, so argb may go out of scope afterwards. The tuple takes over
  // the floating array through @ay.
  g_variant_builder_add(&pixmaps, "(ii@ay)", impl->settings.width, impl->settings.height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb->data(), argb->size(), 1));
  // Sinking turns the floating result into a reference Impl owns and the destructor releases.
  impl->pixmap = g_variant_ref_sink(g_variant_builder_end(&pixmaps));

  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl->bus) {
    diagnostic(std::string("[desktop] no session bus, so no tray icon: ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
  }
  GDBusNodeInfo* node = item_node();
  if (!node) return std::unexpected(TrayError{"the tray item's interface description is broken"});
  // The setter is null because each property in the XML is read-only.
  static const GDBusInterfaceVTable vtable{Impl::on_method, Impl::on_get_property, nullptr, {}};
  impl->object_id = g_dbus_connection_register_object(impl->bus, item_path, node->interfaces[0], &vtable, impl.get(),
                                                      nullptr, &error);
  if (!impl->object_id) {
    std::string text = std::string("the tray item cannot be put on the bus: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return std::unexpected(TrayError{std::move(text)});
  }
  impl->build_menu();
  // Must exist before the name and the watcher are asked for, since try_register passes it to its
  // call.
  impl->cancel = g_cancellable_new();
  impl->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++item_counter);
  impl->host_registered_id = g_dbus_connection_signal_subscribe(
      impl->bus, watcher_name, watcher_interface, "StatusNotifierHostRegistered", watcher_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_host_signal, impl.get(), nullptr);
  impl->host_unregistered_id = g_dbus_connection_signal_subscribe(
      impl->bus, watcher_name, watcher_interface, "StatusNotifierHostUnregistered", watcher_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_host_signal, impl.get(), nullptr);
  // Comes after the item and the menu are exported, so whoever sees the name finds both objects
  // behind it.
  impl->owner_id = g_bus_own_name_on_connection(impl->bus, impl->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                Impl::on_name_acquired, Impl::on_name_lost, impl.get(), nullptr);
  // Reports the present state first, so a watcher that was already running triggers
  // on_watcher_appeared as well.
  impl->watch_id =
      g_bus_watch_name_on_connection(impl->bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, Impl::on_watcher_appeared,
                                     Impl::on_watcher_vanished, impl.get(), nullptr);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace korvenna::desktop
