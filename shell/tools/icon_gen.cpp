// Turns the page's logo (a PNG) into the raw RGBA pixels that the window and the tray use, as a
// C++ source with one array, so that the program carries the pixels without decoding at run time.
//
//   korvenna_icon_gen <logo.png> <out.cpp>
//
// The logo must be 256 x 256 and opaque enough to be seen on any tray (alpha at least 139
// everywhere); anything else fails the build with a line saying why.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int size = 256;
constexpr int least_alpha = 139;

int fail(const std::string& text) {
  std::fprintf(stderr, "korvenna_icon_gen: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: korvenna_icon_gen <logo.png> <out.cpp>");
  GError* error = nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!logo) {
    std::string text = std::string(argv[1]) + ": " + (error ? error->message : "cannot be read");
    g_clear_error(&error);
    return fail(text);
  }
  const int width = gdk_pixbuf_get_width(logo);
  const int height = gdk_pixbuf_get_height(logo);
  const int channels = gdk_pixbuf_get_n_channels(logo);
  if (width != size || height != size || gdk_pixbuf_get_bits_per_sample(logo) != 8 ||
      gdk_pixbuf_get_colorspace(logo) != GDK_COLORSPACE_RGB || (channels != 3 && channels != 4)) {
    g_object_unref(logo);
    return fail(std::string(argv[1]) + ": not a 256 x 256 picture with 8-bit RGB(A) samples");
  }
  const int stride = gdk_pixbuf_get_rowstride(logo);
  const guchar* pixels = gdk_pixbuf_read_pixels(logo);

  std::string out;
  out.reserve(size * size * 4 * 4 + 512);
  out += "// Made by korvenna_icon_gen from the page's logo; do not edit.\n";
  out += "#include \"korvenna/shell/app_icon.hpp\"\n\n";
  out += "namespace korvenna::shell {\n\nalignas(4) const std::uint8_t app_icon_pixels[app_icon_bytes] = {\n";
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      const int alpha = channels == 4 ? p[3] : 255;
      if (alpha < least_alpha) {
        g_object_unref(logo);
        return fail(std::string(argv[1]) + ": the pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                    ") is too transparent for a tray");
      }
      for (int v : {int(p[0]), int(p[1]), int(p[2]), alpha}) {
        out += std::to_string(v);
        out += ',';
      }
    }
    out += '\n';
  }
  out += "};\n\n}  // namespace korvenna::shell\n";
  g_object_unref(logo);

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) return fail(std::string(argv[2]) + ": cannot be written");
  return 0;
}
