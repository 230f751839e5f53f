// Runs a test once on each implementation of the hash and the counter mode. The vector run is
// skipped, and says so, on a processor without the instructions it needs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "gost_path.hpp"

namespace korvenna::crypto::test {

inline detail::GostPath default_path() {
  return detail::vector_path_supported() ? detail::GostPath::Vector : detail::GostPath::Scalar;
}

inline const char* path_name(detail::GostPath path) {
  return path == detail::GostPath::Vector ? "Vector" : "Scalar";
}

// Forces `path` while alive; `active()` is false where the processor cannot run it.
class ForcedPath {
 public:
  explicit ForcedPath(detail::GostPath path) : active_(detail::force_gost_path(path)) {}
  ~ForcedPath() { (void)detail::force_gost_path(default_path()); }  // the default is always accepted
  ForcedPath(const ForcedPath&) = delete;
  ForcedPath& operator=(const ForcedPath&) = delete;
  [[nodiscard]] bool active() const { return active_; }

 private:
  bool active_;
};

// f() computed with `path` forced.
template <class F>
auto on_path(detail::GostPath path, F&& f) {
  const ForcedPath forced(path);
  EXPECT_TRUE(forced.active()) << path_name(path);
  return std::forward<F>(f)();
}

class OnEachPath : public testing::TestWithParam<detail::GostPath> {
 protected:
  void SetUp() override {
    forced_.emplace(GetParam());
    if (!forced_->active()) GTEST_SKIP() << "this processor lacks AVX-512 BW, VBMI or GFNI";
  }
  void TearDown() override { forced_.reset(); }

 private:
  std::optional<ForcedPath> forced_;
};

inline std::string param_name(const testing::TestParamInfo<detail::GostPath>& info) {
  return path_name(info.param);
}

}  // namespace korvenna::crypto::test

// Declares a fixture `name` whose TEST_P cases run on both paths.
#define KORVENNA_ON_EACH_PATH(name)                                                                                  \
  class name : public ::korvenna::crypto::test::OnEachPath {};                                                       \
  INSTANTIATE_TEST_SUITE_P(                                                                                          \
      Paths, name,                                                                                                   \
      ::testing::Values(::korvenna::crypto::detail::GostPath::Scalar, ::korvenna::crypto::detail::GostPath::Vector), \
      ::korvenna::crypto::test::param_name)
