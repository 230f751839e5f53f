#include <gtest/gtest.h>

#include <cstdlib>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {
namespace {

// Without any display the program must be able to end with its own text and code, so creating
// the application reports an error instead of aborting inside GTK.
TEST(ApplicationStart, NoDisplayIsAnErrorNotAnAbort) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11,wayland", 1);
  auto app = Application::create();
  ASSERT_FALSE(app.has_value());
  EXPECT_NE(app.error().text.find("display"), std::string::npos) << app.error().text;
}

}  // namespace
}  // namespace korvenna::desktop
