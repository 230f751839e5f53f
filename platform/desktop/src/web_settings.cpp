/*
 * Turns the switches of a WebTuning into WebKitGTK calls. The memory limits and the cache model
 * belong to the context and are set while it is made; rendering and the back-forward cache belong
 * to a view and go on its WebKitSettings. A switch that is off makes no call, so WebKit's own
 * default stays.
 */
#include "web_settings.hpp"

namespace korvenna::desktop {

WebKitWebContext* new_web_context(const WebTuning& tuning) {
  WebKitWebContext* context = nullptr;
  if (tuning.memory_pressure) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, web_memory_limit_mb);
    // The strict threshold first: the conservative one must stay below it at every step.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, web_memory_strict_fraction);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, web_memory_conservative_fraction);
    webkit_memory_pressure_settings_set_poll_interval(pressure, web_memory_poll_seconds);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    // The pressure settings are a construct-only property, so the context has to be made with
    // g_object_new; webkit_web_context_new has no way to take them.
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    context = webkit_web_context_new();
  }
  if (context && tuning.document_cache_model) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  return context;
}

void apply_view_tuning(WebKitSettings* settings, const WebTuning& tuning) {
  if (tuning.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (tuning.no_back_forward_cache) webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace korvenna::desktop
