/*
 * Checks that the static key is created once in a state folder, read back unchanged later, and
 * refused without being overwritten when its file is damaged. Each test works in its own temporary
 * folder, removed before and after it.
 */
#include "korvenna/peer/keystore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace korvenna::peer {
namespace {

class PeerKeystore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart.
    dir_ = std::filesystem::temp_directory_path() / ("peer-keystore-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(PeerKeystore, CreatesOnceThenKeeps) {
  auto first = load_or_create_static_key(dir_, gost::system_random());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / kPrivateKeyFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(dir_ / kPublicKeyFile), to_hex(first->key.pub) + "\n");
  // A 64-byte public key gives 128 hex digits, and the newline makes 129.
  EXPECT_EQ(read(dir_ / kPublicKeyFile).size(), 129u);
  EXPECT_EQ(gost::public_key(first->key.d).value(), first->key.pub);

  auto second = load_or_create_static_key(dir_, gost::system_random());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->key.d, first->key.d);
  EXPECT_EQ(second->key.pub, first->key.pub);
}

TEST_F(PeerKeystore, DamagedKeyFileIsAnErrorAndStaysAsItWas) {
  const std::string q = "ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893";
  // The last three well-formed or overlong texts matter most: zero and q, the group order, have
  // the right 64 digits but lie outside the scalar range of 1 to q - 1, and 5000 digits are far
  // too many.
  const std::string damaged[] = {"", "zz", std::string(63, '1'), std::string(64, '0'), q, std::string(5000, '1')};
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 20));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / kPrivateKeyFile) << text;
    auto r = load_or_create_static_key(dir_, gost::system_random());
    EXPECT_FALSE(r);
    EXPECT_EQ(read(dir_ / kPrivateKeyFile), text);
  }
}

// A plain file stands where the folder should be, so no key file can be made under it and the call
// must return an error.
TEST_F(PeerKeystore, StateFolderThatIsAFile) {
  std::ofstream(dir_) << "x";
  EXPECT_FALSE(load_or_create_static_key(dir_, gost::system_random()));
}

}  // namespace
}  // namespace korvenna::peer
