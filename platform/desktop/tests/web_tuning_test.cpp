#include "korvenna/desktop/web_tuning.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvenna::desktop {
namespace {

WebTuning all_on_but(bool cache, bool acceleration, bool page_cache, bool pressure) {
  return WebTuning{cache, acceleration, page_cache, pressure};
}

TEST(WebTuning, NamesTurnOffExactlyTheirSetting) {
  const struct {
    const char* names;
    WebTuning expected;
  } cases[] = {
      {"", all_on_but(true, true, true, true)},
      {"   ", all_on_but(true, true, true, true)},
      {"cache-model", all_on_but(false, true, true, true)},
      {"acceleration", all_on_but(true, false, true, true)},
      {"page-cache", all_on_but(true, true, false, true)},
      {"memory-pressure", all_on_but(true, true, true, false)},
      {" acceleration , page-cache ", all_on_but(true, false, false, true)},
      {"memory-pressure,cache-model,memory-pressure", all_on_but(false, true, true, false)},
      {"cache-model,acceleration,page-cache,memory-pressure", all_on_but(false, false, false, false)},
  };
  for (const auto& c : cases) {
    const auto got = web_tuning_without(c.names);
    ASSERT_TRUE(got.has_value()) << "'" << c.names << "': " << got.error();
    EXPECT_EQ(*got, c.expected) << "'" << c.names << "'";
  }
}

TEST(WebTuning, SettingsAlreadyOffStayOff) {
  const auto got = web_tuning_without("acceleration", all_on_but(false, true, true, true));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, all_on_but(false, false, true, true));
}

// A mistyped name must not pass for a measurement with that setting off.
TEST(WebTuning, AnUnknownOrEmptyNameRefusesTheList) {
  const struct {
    const char* names;
    const char* named;
  } cases[] = {
      {"acceleraton", "'acceleraton'"},
      {"cache-model,,page-cache", "''"},
      {"cache-model,", "''"},
      {"Cache-Model", "'Cache-Model'"},
      {"page-cache;memory-pressure", "'page-cache;memory-pressure'"},
  };
  for (const auto& c : cases) {
    const auto got = web_tuning_without(c.names);
    ASSERT_FALSE(got.has_value()) << "'" << c.names << "'";
    EXPECT_NE(got.error().find(c.named), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace korvenna::desktop
