/*
 * Tests reading and writing the JSON identity file that holds an Ed25519 secret key as hex.
 * parse_identity_file decodes the text and checks the key length, and load_signing_identity adds
 * reading the file. write_identity_file creates missing parent directories and writes a single
 * line with mode 0600. Errors are BundleError values of kind IdentityFormat or IdentityRead; their
 * messages carry the decoder's position but never the key material. Comparing against the known
 * public key proves that the right 32 secret bytes were decoded.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "runtime_bundle/keys/identity_file.hpp"
#include "test_support.hpp"
#include "testing/umask.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// RFC 8032, test 1.
const std::string kSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
// The public key that kSecret must give; matching it shows the secret was decoded byte for byte.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// ASCII-only uppercase, used to show that hex digits are accepted in either case.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(IdentityFile, AcceptedLayouts) {
  // Surrounding whitespace, pretty printing, upper-case hex and unknown fields of any type are all
  // accepted. So is the array form that holds the key as its only element.
  const std::string accepted[] = {
      "{\"secret_key_hex\":\"" + kSecret + "\"}\n",
      "{\n  \"secret_key_hex\": \"" + kSecret + "\"\n}",
      " \t\r\n{\"secret_key_hex\":\"" + upper(kSecret) + "\"} \n",
      "{\"a\":{\"b\":[1,2,{}]},\"secret_key_hex\":\"" + kSecret + "\",\"c\":null,\"d\":true}",
      "[\"" + kSecret + "\"]",
  };
  for (const auto& text : accepted) {
    auto key = parse_identity_file(text);
    ASSERT_TRUE(key.has_value()) << text << ": " << key.error().message();
    EXPECT_EQ(key->public_hex(), kPublic);
  }
}

TEST(IdentityFile, FixedRefusals) {
  // Length is counted in decoded bytes: 62 digits give 31 and 66 give 33. Hex errors come before
  // the length check, reporting an odd digit count or the first bad digit at its zero-based
  // position.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"secret_key_hex\":\"\"}",
       "identity file: secret_key_hex must decode to 32 bytes (got 0)"},
      {"{\"secret_key_hex\":\"" + kSecret.substr(0, 62) + "\"}",
       "identity file: secret_key_hex must decode to 32 bytes (got 31)"},
      {"{\"secret_key_hex\":\"" + kSecret + "00\"}",
       "identity file: secret_key_hex must decode to 32 bytes (got 33)"},
      {"{\"secret_key_hex\":\"" + kSecret.substr(0, 63) + "\"}",
       "identity file: secret_key_hex: Odd number of digits"},
      {"{\"secret_key_hex\":\"9d61g" + kSecret.substr(5) + "\"}",
       "identity file: secret_key_hex: Invalid character 'g' at position 4"},
  };
  for (const auto& [text, message] : cases) {
    auto key = parse_identity_file(text);
    ASSERT_FALSE(key.has_value()) << text;
    EXPECT_EQ(key.error().kind, BundleError::Kind::IdentityFormat);
    EXPECT_EQ(key.error().message(), message);
  }
}

TEST(IdentityFile, JsonRefusalsCarryThePosition) {
  // Structural errors come from the JSON decoder: missing or repeated fields, wrong value types, a
  // wrong array length, and text after the value. For example, "[]" is refused because it has 0
  // elements where 1 is needed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value"},
      {"{}", "missing field `secret_key_hex`"},
      {"{\"other\":1}", "missing field `secret_key_hex`"},
      {"{\"secret_key_hex\":\"" + kSecret + "\",\"secret_key_hex\":\"" + kSecret + "\"}",
       "duplicate field `secret_key_hex`"},
      {"{\"secret_key_hex\":5}", "invalid type: integer, expected a string"},
      {"{\"secret_key_hex\":null}", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct File with 1 element"},
      {"[5]", "invalid type: integer, expected a string"},
      {"[\"" + kSecret + "\",\"x\"]", "trailing characters"},
      {"[\"" + kSecret + "\",]", "trailing comma"},
      {"\"abc\"", "invalid type: string, expected struct File"},
      {"true", "invalid type: boolean `true`, expected struct File"},
      {"{\"secret_key_hex\":\"" + kSecret + "\"} x", "trailing characters"},
      {"{\"secret_key_hex\":\"" + kSecret + "\"", "EOF while parsing an object"},
  };
  for (const auto& [text, message] : cases) {
    auto key = parse_identity_file(text);
    ASSERT_FALSE(key.has_value()) << text;
    EXPECT_EQ(key.error().kind, BundleError::Kind::IdentityFormat);
    // Only the message stem is fixed; line and column depend on the input, so they are matched by
    // pattern.
    EXPECT_THAT(key.error().message(), ::testing::MatchesRegex("identity file: " + message +
                                                               " at line [0-9]+ column [0-9]+"))
        << text;
  }
}

TEST(IdentityFile, MessagesNeverShowTheSecret) {
  // Each text puts the key, or a 64-digit number, where a decoder error might quote the offending
  // value: too long, duplicated, a bare string, inside an array, or as a number.
  const std::string texts[] = {
      "{\"secret_key_hex\":\"" + kSecret + "0\"}",
      "{\"secret_key_hex\":\"" + kSecret + "00\"}",
      "{\"secret_key_hex\":\"" + kSecret + "\",\"secret_key_hex\":\"" + kSecret + "\"}",
      "[\"" + kSecret + "\",\"" + kSecret + "\"]",
      "\"" + kSecret + "\"",
      "{\"secret_key_hex\":[\"" + kSecret + "\"]}",
      "{\"secret_key_hex\":" + std::string(64, '7') + "}",
  };
  for (const auto& text : texts) {
    auto key = parse_identity_file(text);
    ASSERT_FALSE(key.has_value());
    // A 16-digit prefix is enough to catch the secret echoed into the message.
    EXPECT_EQ(key.error().message().find(kSecret.substr(0, 16)), std::string::npos)
        << key.error().message();
    EXPECT_EQ(key.error().message().find("7777777777"), std::string::npos) << key.error().message();
  }
}

TEST(IdentityFile, UnreadableFileIsAReadError) {
  ScratchDir tmp;
  // Read errors keep the system text and errno: a missing file gives os error 2, and a directory
  // gives os error 21.
  auto missing = load_signing_identity(tmp / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, BundleError::Kind::IdentityRead);
  EXPECT_EQ(missing.error().message(), "identity file: No such file or directory (os error 2)");
  auto directory = load_signing_identity(tmp.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "identity file: Is a directory (os error 21)");
}

TEST(IdentityFile, WrittenAsOneLineOf86BytesAndReadBack) {
  ScratchDir tmp;
  auto key = generate_signing_key();
  ASSERT_TRUE(write_identity_file(tmp / "keys/new/id.json", key).has_value());
  std::string text = slurp(tmp / "keys/new/id.json");
  // 86 bytes is the 19-byte prefix up to the opening quote, 64 hex digits, then the closing quote,
  // brace and newline.
  EXPECT_EQ(text.size(), 86u);
  EXPECT_EQ(text, "{\"secret_key_hex\":\"" + key.secret_hex() + "\"}\n");
  auto loaded = load_signing_identity(tmp / "keys/new/id.json");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->public_hex(), key.public_hex());
  // A second generated key differs, so generation is not fixed.
  EXPECT_NE(generate_signing_key().public_hex(), key.public_hex());
}

TEST(IdentityFile, FileIsPrivateWhateverTheUmask) {
  ScratchDir tmp;
  // Clearing the umask shows that the 0600 mode comes from the writer, not from the process mask.
  Umask no_mask(0);
  auto key = generate_signing_key();
  ASSERT_TRUE(write_identity_file(tmp / "new.json", key).has_value());
  EXPECT_EQ(file_mode(tmp / "new.json"), 0600u);

  // An existing file that others could read is made private and replaced.
  write_file(tmp / "old.json", std::string(200, 'x'), 0666);
  ASSERT_TRUE(write_identity_file(tmp / "old.json", key).has_value());
  EXPECT_EQ(file_mode(tmp / "old.json"), 0600u);
  EXPECT_EQ(slurp(tmp / "old.json"), "{\"secret_key_hex\":\"" + key.secret_hex() + "\"}\n");
}

TEST(IdentityFile, AFifoIsNeitherReadNorWritten) {
  // Either would wait for the other end, and a secret written would go to its reader.
  ScratchDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "id.json").c_str(), 0644), 0);
  // The write runs on another thread so that a block on the FIFO is caught by the timeout below.
  auto written = std::async(std::launch::async, [&] {
    return write_identity_file(tmp / "id.json", generate_signing_key());
  });
  if (written.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the FIFO";
    std::fflush(stdout);
    // _Exit ends the process at once, because the std::async future's destructor would wait for
    // the stuck thread.
    std::_Exit(1);
  }
  auto r = written.get();
  ASSERT_FALSE(r.has_value());
  // The writer's error has no "identity file:" prefix, while the loader's does.
  EXPECT_EQ(r.error().message(), "not a regular file");
  auto loaded = load_signing_identity(tmp / "id.json");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "identity file: not a regular file");
}

TEST(IdentityFile, WritingOverADirectoryFailsWithTheSystemText) {
  ScratchDir tmp;
  make_dirs(tmp / "dir");
  // The target is a directory, so the write fails with os error 21 instead of replacing it.
  auto r = write_identity_file(tmp / "dir", generate_signing_key());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk
