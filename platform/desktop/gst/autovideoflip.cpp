// A GStreamer plugin with one element, "autovideoflip", for GStreamer releases before 1.24, which
// do not have it.
//
// WebKitGTK's video encoder (used by MediaRecorder for anything with a camera track) puts an
// "autovideoflip" in front of the encoder so that frames follow the camera's orientation, and on
// WebKitGTK 2.50 a missing element leaves the encoder unbuilt: the recording delivers no data at
// all. Debian 12 ships GStreamer 1.22, whose videofilter plugin has only "videoflip". This element
// is that "videoflip" in a bin under the other name, with the same "video-direction" property
// (WebKit sets it to "auto", which follows the stream's orientation tags, as the real element
// does for frames in system memory).
//
// The program puts the folder of this plugin on GST_PLUGIN_PATH before WebKit starts its web
// process (see application.cpp). On GStreamer 1.24 or later the plugin registers nothing and the
// real element is used.
#include <gst/gst.h>
#include <gst/video/video.h>

#ifndef PACKAGE
#define PACKAGE "korvenna"
#endif

namespace {

struct FlipBin {
  GstBin parent;
  GstElement* flip;  // owned by the bin
};

struct FlipBinClass {
  GstBinClass parent_class;
};

G_DEFINE_TYPE(FlipBin, flip_bin, GST_TYPE_BIN)

enum { PROP_0, PROP_VIDEO_DIRECTION };

void flip_bin_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<FlipBin*>(object);
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  if (self->flip) g_object_set_property(G_OBJECT(self->flip), "video-direction", value);
}

void flip_bin_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<FlipBin*>(object);
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  if (self->flip)
    g_object_get_property(G_OBJECT(self->flip), "video-direction", value);
  else
    g_value_set_enum(value, GST_VIDEO_ORIENTATION_IDENTITY);
}

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

void flip_bin_class_init(FlipBinClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = flip_bin_set_property;
  object_class->get_property = flip_bin_get_property;
  g_object_class_install_property(
      object_class, PROP_VIDEO_DIRECTION,
      g_param_spec_enum("video-direction", "Video direction", "How the frames are flipped or rotated",
                        GST_TYPE_VIDEO_ORIENTATION_METHOD, GST_VIDEO_ORIENTATION_IDENTITY,
                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Video flipper (videoflip in a bin)", "Filter/Effect/Video",
                                        "Flips and rotates video, following its orientation when asked to", "Korvenna");
}

void flip_bin_init(FlipBin* self) {
  // Without "videoflip" (gstreamer1.0-plugins-good) the bin has no pads, and linking it fails as
  // a missing element would.
  self->flip = gst_element_factory_make("videoflip", nullptr);
  if (!self->flip) return;
  gst_bin_add(GST_BIN(self), self->flip);
  GstPad* sink = gst_element_get_static_pad(self->flip, "sink");
  GstPad* src = gst_element_get_static_pad(self->flip, "src");
  gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("src", src));
  gst_object_unref(sink);
  gst_object_unref(src);
}

gboolean plugin_init(GstPlugin* plugin) {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  if (major > 1 || (major == 1 && minor >= 24)) return TRUE;
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, flip_bin_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvennavideoflip, "autovideoflip for GStreamer before 1.24",
                  plugin_init, "1.0", "Proprietary", "korvenna", "korvenna")
