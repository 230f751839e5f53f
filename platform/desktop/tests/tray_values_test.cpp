#include <gtest/gtest.h>

#include <vector>

#include "korvenna/desktop/tray.hpp"

namespace korvenna::desktop {
namespace {

TEST(TrayPixels, RgbaBecomesArgbInNetworkByteOrder) {
  // Two pixels of distinct bytes, so that any swap shows.
  const std::vector<std::uint8_t> rgba{0x11, 0x22, 0x33, 0x44, 0xa1, 0xb2, 0xc3, 0xd4};
  const auto argb = rgba_to_argb32_network(rgba, 2, 1);
  ASSERT_TRUE(argb.has_value()) << argb.error().text;
  EXPECT_EQ(*argb, (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xd4, 0xa1, 0xb2, 0xc3}));
}

TEST(TrayPixels, ALengthThatDoesNotFitTheSizeIsRefused) {
  const std::vector<std::uint8_t> four(4, 0xff);
  const std::vector<std::uint8_t> seven(7, 0xff);
  const struct {
    const std::vector<std::uint8_t>* pixels;
    int width;
    int height;
  } cases[] = {{&four, 2, 1}, {&seven, 2, 1}, {&four, 0, 1}, {&four, 1, 0}, {&four, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_FALSE(rgba_to_argb32_network(*c.pixels, c.width, c.height).has_value())
        << c.pixels->size() << " bytes, " << c.width << " x " << c.height;
  }
}

TEST(TrayCalls, EachHostCallIsACompletedClickOfItsButton) {
  using Kind = TrayIconEvent::Kind;
  EXPECT_EQ(tray_event_for_call("Activate", 3, 4),
            (TrayIconEvent{Kind::Click, MouseButton::Left, ButtonState::Up, 3, 4}));
  EXPECT_EQ(tray_event_for_call("SecondaryActivate", 0, 0),
            (TrayIconEvent{Kind::Click, MouseButton::Middle, ButtonState::Up, 0, 0}));
  EXPECT_EQ(tray_event_for_call("ContextMenu", -5, 9),
            (TrayIconEvent{Kind::Click, MouseButton::Right, ButtonState::Up, -5, 9}));
  for (const char* other : {"Scroll", "activate", "Activate ", "", "ProvideXdgActivationToken"}) {
    EXPECT_FALSE(tray_event_for_call(other, 1, 1).has_value()) << other;
  }
}

}  // namespace
}  // namespace korvenna::desktop
