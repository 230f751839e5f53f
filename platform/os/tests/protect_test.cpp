// Data protection against a real Secret Service: run by with_secret_service.sh (see CMakeLists).
#include "korvenna/os/protect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korvenna/os/testing/keyring.hpp"

namespace korvenna::os {
namespace {

using Kind = ProtectionError::Kind;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes as they are, so non-ASCII text is counted in bytes and not in characters.
Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// An empty needle is found in any non-empty haystack, so callers have to leave that case out.
bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Each test keeps its keys under its own application identifier, so no test sees another's key.
std::string app_for_this_test() {
  // There is a current test only while one runs. The fixture is built within that time, so its
  // member can call this and gets, for example,
  // "test.korvenna.ProtectTest.RoundTripKeepsEveryByte".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("test.korvenna.") + info->test_suite_name() + "." + info->name();
}

class ProtectTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so nothing touches a keyring that
  // the wrapper did not set up.
  void SetUp() override { ASSERT_TRUE(testing::secret_service_mode_is("keyring")); }
  const std::string app = app_for_this_test();
};

TEST_F(ProtectTest, RoundTripKeepsEveryByte) {
  Bytes random_bytes(64 * 1024);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 generator(7);
  std::generate(random_bytes.begin(), random_bytes.end(), [&] { return static_cast<std::uint8_t>(generator()); });
  struct Case {
    const char* name;
    Bytes plain;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", bytes_of("a")},
      {"non-ASCII JSON", bytes_of(R"({"login":"пётр@почта.рф","password":"пароль 🔑"})")},
      {"zero bytes inside", Bytes{0, 0, 'x', 0}},
      {"64 KiB of binary", random_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sealed = protect(c.plain, app);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().display();
    // The overhead is fixed: 5 bytes of header, 12 of nonce and 16 of tag make 33. The one-byte
    // case gives 34, and empty input still gives a full blob of 33.
    EXPECT_EQ(sealed->size(), c.plain.size() + 33);
    // Must hold before the next line, which reads five bytes from the start.
    ASSERT_GE(sealed->size(), 5u);
    EXPECT_EQ((Bytes(sealed->begin(), sealed->begin() + 5)), (Bytes{0xFF, 'K', 'D', 'P', 1}));
    EXPECT_TRUE(is_protected(*sealed));
    // Shorter texts are left out: an empty one would count as found, and a single byte may well
    // turn up in the blob by chance.
    if (c.plain.size() >= 4) {
      EXPECT_FALSE(contains(*sealed, c.plain));
    }
    const auto opened = unprotect(*sealed, app);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(*opened, c.plain);
  }
}

// Equal input must give different blobs, while the second call finds the key stored by the first
// and adds no other.
TEST_F(ProtectTest, EachSealHasItsOwnNonceUnderOneStoredKey) {
  const Bytes plain = bytes_of("the same text twice");
  const auto first = protect(plain, app);
  const auto second = protect(plain, app);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(testing::stored_key_count(app), 1);
  // A failed call turns into empty bytes, which differ from the text, so the comparison fails
  // without a separate check.
  EXPECT_EQ(unprotect(*first, app).value_or(Bytes{}), plain);
  EXPECT_EQ(unprotect(*second, app).value_or(Bytes{}), plain);
}

TEST_F(ProtectTest, AnotherApplicationsKeyCannotOpenTheBlob) {
  const std::string other = app + ".other";
  const auto sealed = protect(bytes_of("mine"), app);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().display();

  // No key yet for the other application: unprotect says so and does not make one.
  const auto without_key = unprotect(*sealed, other);
  ASSERT_FALSE(without_key.has_value());
  EXPECT_EQ(without_key.error().kind, Kind::KeyMissing);
  EXPECT_EQ(testing::stored_key_count(other), 0);

  // Sealing is what creates the other application's key. From then on the blob is tried with a
  // real but wrong key, which cannot be told from damage.
  ASSERT_TRUE(protect(bytes_of("theirs"), other).has_value());
  const auto wrong_key = unprotect(*sealed, other);
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(wrong_key.error().kind, Kind::Damaged);
}

TEST_F(ProtectTest, ChangedOrCutBlobsAreRefused) {
  const Bytes plain = bytes_of("a secret of some length");
  const auto made = protect(plain, app);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  const Bytes sealed = *made;
  // The text has 23 bytes, so the blob has 56 and this is 55, the last byte of the tag.
  const std::size_t last = sealed.size() - 1;

  struct Case {
    const char* name;
    Bytes blob;
    Kind kind;
  };
  // Changes one bit in a copy, so the cases do not affect each other. At index 4 the version 1
  // becomes 0.
  const auto flipped = [&](std::size_t at) {
    Bytes copy = sealed;
    copy[at] ^= 0x01;
    return copy;
  };
  // Keeps the first bytes only; the size must not exceed that of the blob. 32 is one less than the
  // 33 bytes an empty text needs.
  const auto cut = [&](std::size_t size) { return Bytes(sealed.begin(), sealed.begin() + size); };
  Bytes longer = sealed;
  longer.push_back(0);
  // The expected kinds show which reason wins: the four marker bytes, then the version, then the
  // length, and only then the cipher. So 4 bytes are truncated, not unprotected, and 33 bytes are
  // long enough but fail as damaged.
  const Case cases[] = {
      {"magic changed", flipped(0), Kind::NotProtected},
      {"magic letter changed", flipped(2), Kind::NotProtected},
      {"version changed", flipped(4), Kind::UnsupportedVersion},
      {"nonce changed", flipped(5), Kind::Damaged},
      {"ciphertext changed", flipped(17), Kind::Damaged},
      {"tag changed", flipped(last), Kind::Damaged},
      {"one byte added", longer, Kind::Damaged},
      {"magic only", cut(4), Kind::Truncated},
      {"header only", cut(5), Kind::Truncated},
      {"one byte short of nonce and tag", cut(32), Kind::Truncated},
      {"nonce and tag without the text", cut(33), Kind::Damaged},
      {"empty", Bytes{}, Kind::NotProtected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = unprotect(c.blob, app);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error().display();
  }
}

// Replacing an odd key would make every blob sealed with the former one unreadable, so both
// directions must fail and leave it alone.
TEST_F(ProtectTest, AStoredKeyOfTheWrongSizeIsReportedNotReplaced) {
  ASSERT_TRUE(testing::store_malformed_key(app));
  const auto sealed = protect(bytes_of("text"), app);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().kind, Kind::KeyMalformed);
  // Still one entry: no new key was put beside the malformed one.
  EXPECT_EQ(testing::stored_key_count(app), 1);
  // Marker, version 1 and 28 zero bytes make 33, just long enough not to be called truncated, so
  // the key is what gets reported.
  const Bytes blob{0xFF, 'K', 'D', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0,    0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto opened = unprotect(blob, app);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, Kind::KeyMalformed);
}

// The keyring is locked by the test itself; a prompt to unlock it must never be asked for, so
// both calls return at once with the locked keyring as their reason.
TEST(LockedKeyringTest, FailsWithoutPrompting) {
  ASSERT_TRUE(testing::secret_service_mode_is("keyring"));
  const std::string app = app_for_this_test();
  // Sealing before the lock makes sure that a key and a valid blob exist; later failures can then
  // only come from the lock. Nothing here unlocks the keyring afterwards, so steps that need it
  // open belong above it.
  const auto sealed = protect(bytes_of("before the lock"), app);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().display();
  ASSERT_TRUE(testing::lock_default_keyring());

  const auto again = protect(bytes_of("after the lock"), app);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, Kind::KeyringLocked);
  EXPECT_EQ(again.error().display(), "the default keyring is locked");

  const auto opened = unprotect(*sealed, app);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, Kind::KeyringLocked);
}

// Needs the run without a service, the opposite mode to the other tests here.
TEST(NoSecretServiceTest, ProtectFailsAndPlainBytesNeedNoService) {
  ASSERT_TRUE(testing::secret_service_mode_is("none"));
  const std::string app = "test.korvenna.none";
  const auto sealed = protect(bytes_of("text"), app);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().kind, Kind::ServiceUnreachable);
  // The wording of the detail comes from elsewhere and is not fixed here; it only has to be
  // present and follow the colon.
  EXPECT_FALSE(sealed.error().detail.empty());
  EXPECT_EQ(sealed.error().display(), "no Secret Service is reachable: " + sealed.error().detail);

  const Bytes blob(40, 0);
  Bytes looks_sealed{0xFF, 'K', 'D', 'P', 1};
  // 5 bytes of header and 40 more make 45, above the minimum of 33, so the blob passes the format
  // checks and the missing service is the reason given.
  looks_sealed.insert(looks_sealed.end(), blob.begin(), blob.end());
  const auto opened = unprotect(looks_sealed, app);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, Kind::ServiceUnreachable);

  // Plain bytes are told apart by their first bytes alone, so no service is asked.
  const auto plain = unprotect(bytes_of(R"({"login":"x"})"), app);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, Kind::NotProtected);
}

}  // namespace
}  // namespace korvenna::os
