/*
 * Pins the error texts and the check that recognises a sealed blob. Both work on values built in
 * the tests, so no key is made and no Secret Service mode is asked for. The first table builds
 * each error from a kind and a detail and compares the whole text; the second passes byte strings
 * to the recogniser.
 */
#include <gtest/gtest.h>

#include "korvenna/os/protect.hpp"

namespace korvenna::os {
namespace {

using Kind = ProtectionError::Kind;

// These texts reach the user after "не записать сохранёнку: ", so they are pinned here; a
// library's own message is kept after a colon where there is one.
TEST(ProtectionErrorTest, DisplayNamesTheReasonAndKeepsTheLibraryMessage) {
  struct Case {
    ProtectionError error;
    const char* display;
  };
  // An empty detail leaves out the colon as well, as the two ServiceUnreachable rows show. A new
  // kind needs a row here.
  const Case cases[] = {
      {{Kind::ServiceUnreachable, "Could not connect: No such file or directory"},
       "no Secret Service is reachable: Could not connect: No such file or directory"},
      {{Kind::ServiceUnreachable, ""}, "no Secret Service is reachable"},
      {{Kind::NoDefaultKeyring, ""}, "the Secret Service has no default keyring"},
      {{Kind::KeyringLocked, ""}, "the default keyring is locked"},
      {{Kind::PromptRefused, ""}, "the Secret Service asked for a prompt, which is never shown"},
      {{Kind::KeyMissing, ""}, "there is no data protection key in the keyring"},
      {{Kind::KeyMalformed, ""}, "the data protection key in the keyring is malformed"},
      {{Kind::ServiceFailure, "No such interface"}, "the Secret Service failed: No such interface"},
      {{Kind::CryptoFailure, "no random bytes for the key"},
       "the protection cipher failed: no random bytes for the key"},
      {{Kind::NotProtected, ""}, "the data is not protected"},
      {{Kind::UnsupportedVersion, "version 2"}, "the protected data has an unsupported format version: version 2"},
      {{Kind::Truncated, ""}, "the protected data is truncated"},
      {{Kind::Damaged, ""}, "the protected data is damaged or was protected with another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

// The four marker bytes decide and the version is not looked at, so a cut blob is later reported
// as truncated and not taken for plain data.
TEST(ProtectionErrorTest, OnlySealedBlobsLookProtected) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool sealed;
  };
  // Three marker bytes are not enough, a wrong first byte rules the data out, and empty input must
  // be handled too.
  const Case cases[] = {
      {{0xFF, 'K', 'D', 'P', 1, 0, 0}, true},
      {{0xFF, 'K', 'D', 'P'}, true},  // too short to open, but meant as a blob
      {{0xFF, 'K', 'D'}, false},
      {{'{', '}'}, false},
      {{}, false},
      {{0xFE, 'K', 'D', 'P', 1}, false},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the size is printed to tell which one failed.
    EXPECT_EQ(is_protected(c.bytes), c.sealed) << c.bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace korvenna::os
