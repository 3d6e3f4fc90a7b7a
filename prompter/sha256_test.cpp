// SHA-256 against the published test vectors, at the padding's edges too,
// and the keys derived from it.
#include "derivedkey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lowercase hex, high nibble first, two chars per byte, the form the expected digests are written
// in.
std::string Hex(const uint8_t *pb, size_t cb) {
  static const char achHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < cb; i++)
    s += {achHex[pb[i] >> 4], achHex[pb[i] & 15]};
  return s;
}

TEST(Sha256, KnownVectors) {
  struct {
    std::string text, digest;
  } acase[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", // 56 bytes: a second block
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  // Each text is hashed whole; 55 bytes pad into a single block, while 64 hash one full block and
  // then a tail of marker, zeros and length alone.
  for (const auto &c : acase) {
    uint8_t ab[CB_SHA256];
    Sha256(c.text.data(), c.text.size(), ab);
    // The size names the failing case, since some texts are too long to print usefully.
    EXPECT_EQ(Hex(ab, sizeof ab), c.digest) << c.text.size() << " bytes";
  }
}

// Fixed in size, apart by kind, and never a key one could type.
TEST(DerivedKey, FixedSizeAndApartByKind) {
  char szAskpass[CCH_DERIVED_KEY + 1], szUser[CCH_DERIVED_KEY + 1];
  // 300 bytes span several blocks, so a fixed key size cannot come from the text's length.
  std::string prompt(300, 'p');
  DeriveKey(KEY_ASKPASS, prompt.data(), prompt.size(), szAskpass);
  DeriveKey(KEY_USERNAME, prompt.data(), prompt.size(), szUser);
  EXPECT_EQ(std::string(szAskpass).size(), (size_t)CCH_DERIVED_KEY);
  // The first char tells the kind; for KEY_ASKPASS it is 0x01.
  EXPECT_EQ(szAskpass[0], '\x01');
  EXPECT_STRNE(szAskpass, szUser);
  uint8_t ab[CB_SHA256];
  Sha256(prompt.data(), prompt.size(), ab);
  // From offset 2 the key is the text's digest in hex, which with the size check makes
  // CCH_DERIVED_KEY 2 plus 64 characters.
  EXPECT_EQ(std::string(szAskpass + 2), Hex(ab, sizeof ab));
}

} // namespace
