#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "korvenna/desktop/tray.hpp"

namespace korvenna::desktop {
namespace {

class TrayBuild : public ::testing::Test {
 protected:
  TraySettings valid() const {
    TraySettings s;
    s.id = "korvenna-tray";
    s.rgba = pixels;
    s.width = 2;
    s.height = 2;
    s.tooltip = "Корвенна";
    s.menu = {{"show", "Открыть Корвенну"}, {"quit", "Выход"}};
    return s;
  }
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(2 * 2 * 4, 0xff);
};

TEST_F(TrayBuild, RefusedSettingsAreErrors) {
  std::vector<TraySettings> cases;
  cases.push_back(valid());
  cases.back().id.clear();
  cases.push_back(valid());
  cases.back().menu.push_back({"show", "again"});
  cases.push_back(valid());
  cases.back().menu.push_back({"", "no identifier"});
  cases.push_back(valid());
  cases.back().width = 3;
  cases.push_back(valid());
  cases.back().menu[0].text = "\xff\xfe";
  cases.push_back(valid());
  cases.back().tooltip = std::string("a\0b", 3);
  for (auto& settings : cases) {
    auto built = TrayIcon::build(std::move(settings));
    EXPECT_FALSE(built.has_value());
    if (!built) {
      EXPECT_FALSE(built.error().text.empty());
    }
  }
}

// A desktop session without a reachable bus still starts: the icon is simply not shown, and the
// application then keeps its window where the user can reach it.
TEST_F(TrayBuild, NoSessionBusGivesAnIconThatIsNotShown) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvenna-test-bus", 1);
  auto built = TrayIcon::build(valid());
  ASSERT_TRUE(built.has_value()) << built.error().text;
  EXPECT_FALSE((*built)->shown());
  EXPECT_EQ((*built)->bus_name(), "");
}

}  // namespace
}  // namespace korvenna::desktop
