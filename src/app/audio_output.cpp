#include "app/audio_output.h"

#include <gst/gst.h>

#include <mutex>

namespace nuvra {

bool audio_output_open() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = gst_init_check(nullptr, nullptr, nullptr) == TRUE; });
  if (!initialised) return false;

  // The candidates the engine's automatic sink tries, best first. Its own
  // last resort, a sink that discards the sound, ranks below them all.
  GList* factories = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SINK |
                                                               GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO,
                                                           GST_RANK_MARGINAL);
  factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
  bool open = false;
  for (GList* item = factories; item && !open; item = item->next) {
    GstElement* sink = gst_element_factory_create(GST_ELEMENT_FACTORY(item->data), nullptr);
    if (!sink) continue;
    // A sink reaches READY only once it holds its device or server connection.
    open = gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
  }
  gst_plugin_feature_list_free(factories);
  return open;
}

CommandResult audio_output_available() { return CommandResult::success(audio_output_open()); }

}  // namespace nuvra
