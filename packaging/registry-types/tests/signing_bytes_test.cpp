/*
 * Pins the byte layout that index entries and whole index documents are signed over, and the
 * signing functions built on it. Each layout starts with a 12-byte magic. Every string is prefixed
 * by its byte length as a little-endian u32 through append_length_prefixed, integers are
 * little-endian, and zpak_hash is decoded from hex into 32 raw bytes. encode_index_signing_bytes
 * sorts the entries with compare_index_entries, then appends each entry's signing bytes followed
 * by its publisher fields and ticket. sign_index_entry and sign_index_document fill in the key and
 * signature fields and are checked with the external Ed25519 verifier.
 */
#include "registry_types/signing_bytes.hpp"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "independent_ed25519.hpp"
#include "package_format/model/identity.hpp"
#include "registry_types/index_signing.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

// Hex pieces joined, spaces dropped: the expected bytes written out field by field.
std::string hex_of(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    for (char c : piece) {
      if (c != ' ') out.push_back(c);
    }
  }
  return out;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The hash is 64 zero digits, so it decodes to 32 zero bytes; runtime, the publisher fields and
// ticket are left unset.
IndexEntry zero_entry() {
  IndexEntry e;
  e.app_id = "a";
  e.version = "1";
  e.package_id = "zpak:" + std::string(64, '0');
  e.zpak_hash = std::string(64, '0');
  e.size_bytes = 5;
  e.arch = Arch::X86_64;
  e.isa = "x86_64";
  return e;
}

// Worked size: 12 + 4 + 5 + 5 + (4 + 69) + 32 + 8 + 10 + 10 + 4 = 163 bytes, the length checked
// below.
const std::string kZeroEntryHex = hex_of({
    "56 53 4b 49 44 58 2d 45 4e 54 00 00",           // "VSKIDX-ENT" and two zero bytes
    "01 00 00 00",                                   // entry layout 1
    "01 00 00 00 61",                                // app_id "a"
    "01 00 00 00 31",                                // version "1"
    "45 00 00 00 7a 70 61 6b 3a", repeat("30", 64),  // package_id, 69 bytes
    repeat("00", 32),                                // zpak_hash, decoded
    "05 00 00 00 00 00 00 00",                       // size_bytes
    "06 00 00 00 78 38 36 5f 36 34",                 // arch "x86_64"
    "06 00 00 00 78 38 36 5f 36 34",                 // isa "x86_64"
    "00 00 00 00",                                   // no runtime
});

TEST(EntrySigningBytes, SmallEntryByteForByte) {
  auto bytes = encode_entry_signing_bytes(zero_entry());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 163u);
  EXPECT_EQ(encode_hex(*bytes), kZeroEntryHex);
}

// The hash mixes upper- and lowercase digits, and both are accepted. The size is written low byte
// first, so 0x0102030405060708 becomes 08 07 … 01. arch is written as its string name, aarch64,
// with length 7.
TEST(EntrySigningBytes, ArchRuntimeAndLittleEndianSize) {
  IndexEntry e = zero_entry();
  e.zpak_hash =
      "0102030405060708090a0b0c0d0e0f10111213141516171819"
      "1A1B1C1D1E1F20";
  e.size_bytes = 0x0102030405060708;
  e.arch = Arch::AArch64;
  e.isa = "aarch64-v8.4";
  e.runtime = "r/1";
  EXPECT_EQ(encode_hex(encode_entry_signing_bytes(e).value()),
            hex_of({
                "56 53 4b 49 44 58 2d 45 4e 54 00 00",
                "01 00 00 00",
                "01 00 00 00 61",
                "01 00 00 00 31",
                "45 00 00 00 7a 70 61 6b 3a",
                repeat("30", 64),
                "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
                "08 07 06 05 04 03 02 01",
                "07 00 00 00 61 61 72 63 68 36 34",
                "0c 00 00 00 61 61 72 63 68 36 34 2d 76 38 2e 34",
                "03 00 00 00 72 2f 31",
            }));
}

// Publisher fields and ticket are not in the entry bytes. An empty runtime is written as length
// zero, exactly like no runtime, so the bytes equal kZeroEntryHex.
TEST(EntrySigningBytes, PublisherFieldsTicketAndEmptyRuntimeAreNotCovered) {
  IndexEntry e = zero_entry();
  e.publisher_identity = "ed25519:x";
  e.publisher_signature = "sig";
  e.ticket = "ticket";
  e.runtime = "";
  EXPECT_EQ(encode_hex(encode_entry_signing_bytes(e).value()), kZeroEntryHex);
}

// Each string's own length prefix keeps these two entries apart, although their concatenated text
// is the same.
TEST(EntrySigningBytes, StringsCarryTheirOwnLength) {
  IndexEntry ab_c = zero_entry();
  ab_c.app_id = "ab";
  ab_c.version = "c";
  IndexEntry a_bc = zero_entry();
  a_bc.app_id = "a";
  a_bc.version = "bc";
  EXPECT_NE(encode_entry_signing_bytes(ab_c).value(), encode_entry_signing_bytes(a_bc).value());
}

// An odd length and a bad character are reported by the hex decoder, with the position of the bad
// character. Even-length text of the wrong size, including empty text, gets the 32-byte message.
// Every refusal is of Kind::Hex.
TEST(ZpakHash, Decoding) {
  const std::pair<std::string, std::string> refusals[] = {
      {std::string(63, '0'), "hex decode: Odd number of digits"},
      {"g" + std::string(63, '0'), "hex decode: Invalid character 'g' at position 0"},
      {"0" + std::string(1, '\n') + std::string(62, '0'),
       "hex decode: Invalid character '\\n' at position 1"},
      {std::string(62, '0'), "hex decode: zpak_hash is not 32 bytes"},
      {std::string(66, '0'), "hex decode: zpak_hash is not 32 bytes"},
      {"", "hex decode: zpak_hash is not 32 bytes"},
  };
  for (const auto& [text, message] : refusals) {
    auto hash = decode_zpak_hash(text);
    ASSERT_FALSE(hash) << text;
    EXPECT_EQ(hash.error().kind, RegistryError::Kind::Hex);
    EXPECT_EQ(hash.error().message(), message);
  }
  // Decoding ignores case, and re-encoding always gives lowercase.
  std::string lower = "00ff" + std::string(56, 'a') + "0102";
  std::string upper = "00FF" + std::string(56, 'A') + "0102";
  auto hash = decode_zpak_hash(upper);
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, decode_zpak_hash(lower).value());
  EXPECT_EQ(encode_hex(*hash), lower);
}

// The hash decoding error becomes the result of encode_entry_signing_bytes unchanged.
TEST(EntrySigningBytes, MalformedHashIsRefused) {
  IndexEntry e = zero_entry();
  e.zpak_hash = "zz";
  auto bytes = encode_entry_signing_bytes(e);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "hex decode: Invalid character 'z' at position 0");
}

TEST(LengthPrefix, TooLongIsRefusedBeforeAnythingIsWritten) {
  // 2^32 bytes of address space that is never touched: only the length is looked at.
  const std::size_t size = std::size_t{1} << 32;
  void* region =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  // out is filled in advance so the test can show that a refusal leaves it unchanged, with no
  // partial length written.
  Bytes out = {0xaa};
  auto r = append_length_prefixed(out, ByteView(static_cast<const std::uint8_t*>(region), size));
  ::munmap(region, size);
  ASSERT_FALSE(r);
  // The error carries the offending length.
  EXPECT_EQ(r.error(), (RegistryError{RegistryError::Kind::TooLong, {}, 4294967296}));
  EXPECT_EQ(r.error().message(),
            "value of length 4294967296 does not fit the wire format's u32 length field");
  EXPECT_EQ(out, Bytes{0xaa});
}

// The prefix is a four-byte little-endian byte count, so the two-byte string gets 02000000.
TEST(LengthPrefix, EmptyAndShortTexts) {
  Bytes out;
  ASSERT_TRUE(append_length_prefixed(out, as_bytes("")));
  ASSERT_TRUE(append_length_prefixed(out, as_bytes("\xc3\xa9")));
  EXPECT_EQ(encode_hex(out),
            "00000000"
            "02000000c3a9");
}

IndexEntry keyed(std::string app_id, std::string version, Arch arch, std::string isa) {
  IndexEntry e = zero_entry();
  e.app_id = std::move(app_id);
  e.version = std::move(version);
  e.arch = arch;
  e.isa = std::move(isa);
  return e;
}

// Entries compare bytewise on app_id, then version, then arch, then isa. "1.10.0" sorts before
// "1.9.0" because '1' < '9', a string sorts before its own extension, and uppercase sorts before
// lowercase.
TEST(EntryOrder, ComparesFourKeysBytewise) {
  struct Case {
    IndexEntry first, second;
  };
  const Arch x = Arch::X86_64;
  const Arch a = Arch::AArch64;
  const Case strictly_before[] = {
      {keyed("app", "1.10.0", x, "x86_64"), keyed("app", "1.9.0", x, "x86_64")},
      {keyed("app", "9", x, "x86_64"), keyed("app2", "1", x, "x86_64")},
      {keyed("app", "1", a, "x86_64"), keyed("app", "1", x, "aarch64")},  // arch decides
      {keyed("app", "1", x, "x86_64"), keyed("app", "1", x, "x86_64-v2")},
      {keyed("B", "1", x, ""), keyed("a", "1", x, "")},
      {keyed("z", "1", x, ""), keyed("\xc3\xa9", "1", x, "")},  // bytes above 0x7f sort last
  };
  for (const auto& c : strictly_before) {
    EXPECT_TRUE(compare_index_entries(c.first, c.second)) << c.first.app_id << c.first.version;
    EXPECT_FALSE(compare_index_entries(c.second, c.first)) << c.first.app_id << c.first.version;
  }
  // Entries with equal keys compare neither way; size_bytes and ticket are not looked at.
  IndexEntry same = keyed("app", "1", x, "x86_64");
  IndexEntry other_fields = same;
  other_fields.size_bytes = 99;
  other_fields.ticket = "t";
  EXPECT_FALSE(compare_index_entries(same, other_fields));
  EXPECT_FALSE(compare_index_entries(other_fields, same));
}

// 1700000000 is 0x6553F100, written low byte first.
const std::string kIndexHeaderHex = hex_of({
    "56 53 4b 49 44 58 2d 44 4f 43 00 00",  // "VSKIDX-DOC" and two zero bytes
    "02 00 00 00",                          // format 2
    "05 00 00 00 6c 6f 63 61 6c",           // registry_id "local"
    "00 f1 53 65 00 00 00 00",              // generated_unix 1700000000
});

// signer_identity and signature are filled in only to show that the document bytes do not cover
// them.
RegistryIndex empty_index() {
  RegistryIndex index;
  index.format = 2;
  index.registry_id = "local";
  index.generated_unix = 1700000000;
  index.signer_identity = "ed25519:ignored";
  index.signature = "ignored";
  return index;
}

// With no packages, the document bytes end at a zero u32 count.
TEST(IndexSigningBytes, EmptyIndexEndsAfterTheCount) {
  EXPECT_EQ(encode_hex(encode_index_signing_bytes(empty_index()).value()),
            kIndexHeaderHex + "00000000");
}

// The entries are stored as b then a, but the bytes list a first because they are sorted by key.
// Each entry's signing bytes are followed by its length-prefixed publisher_identity,
// publisher_signature and ticket. The document signature therefore covers these fields, although
// the entry signature does not.
TEST(IndexSigningBytes, EntriesInSigningOrderWithPublisherFieldsAndTicket) {
  RegistryIndex index = empty_index();
  IndexEntry second = zero_entry();
  second.app_id = "b";
  second.ticket = "t";
  IndexEntry first = zero_entry();
  first.publisher_identity = "k";
  first.publisher_signature = "s";
  index.packages = {second, first};  // stored out of order

  std::string second_hex = encode_hex(encode_entry_signing_bytes(second).value());
  EXPECT_EQ(encode_hex(encode_index_signing_bytes(index).value()),
            hex_of({
                kIndexHeaderHex,
                "02 00 00 00",  // two entries
                kZeroEntryHex,
                "01 00 00 00 6b",  // publisher_identity "k"
                "01 00 00 00 73",  // publisher_signature "s"
                "00 00 00 00",     // no ticket
                second_hex, "00 00 00 00", "00 00 00 00",
                "01 00 00 00 74",  // ticket "t"
            }));
}

// one and two have equal keys, so they keep their stored order, as a stable sort does. other, with
// the smaller key "0", moves to the front wherever it is stored.
TEST(IndexSigningBytes, EqualKeysKeepStoredOrder) {
  RegistryIndex index = empty_index();
  IndexEntry one = zero_entry();
  one.ticket = "1";
  IndexEntry two = zero_entry();
  two.ticket = "2";
  index.packages = {one, two};
  auto one_two = encode_index_signing_bytes(index).value();
  index.packages = {two, one};
  EXPECT_NE(encode_index_signing_bytes(index).value(), one_two);
  IndexEntry other = keyed("0", "1", Arch::X86_64, "x86_64");
  index.packages = {one, other, two};
  auto with_other = encode_index_signing_bytes(index).value();
  index.packages = {other, one, two};
  EXPECT_EQ(encode_index_signing_bytes(index).value(), with_other);
}

// The registry's own signature fields are not covered. A ticket changes the document bytes but not
// the entry bytes. A bad hash in any entry refuses the whole document.
TEST(IndexSigningBytes, CoverageOfFields) {
  RegistryIndex index = empty_index();
  index.packages = {zero_entry()};
  auto base = encode_index_signing_bytes(index).value();

  RegistryIndex resigned = index;
  resigned.signer_identity = "other";
  resigned.signature = "other";
  EXPECT_EQ(encode_index_signing_bytes(resigned).value(), base);

  RegistryIndex ticketed = index;
  ticketed.packages[0].ticket = "t";
  EXPECT_EQ(encode_entry_signing_bytes(ticketed.packages[0]).value(),
            encode_entry_signing_bytes(index.packages[0]).value());
  EXPECT_NE(encode_index_signing_bytes(ticketed).value(), base);

  RegistryIndex bad = index;
  bad.packages.push_back(zero_entry());
  bad.packages[1].zpak_hash = "0";
  auto refused = encode_index_signing_bytes(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "hex decode: Odd number of digits");
}

// Fill 7 gives the publisher key and fill 9 the registry key in the tests below.
SigningIdentity test_identity(std::uint8_t fill) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(fill);
  return SigningIdentity::from_secret(secret);
}

// The signature is 128 hex characters and verifies over the entry signing bytes; flipping one bit
// of the last byte makes the external check refuse it.
TEST(SignIndexEntry, SetsKeyAndAnIndependentlyValidSignature) {
  auto identity = test_identity(7);
  IndexEntry e = zero_entry();
  ASSERT_TRUE(sign_index_entry(e, identity));
  EXPECT_EQ(e.publisher_identity, "ed25519:" + encode_hex(identity.public_key()));
  EXPECT_EQ(e.publisher_signature.size(), 128u);
  auto bytes = encode_entry_signing_bytes(e).value();
  EXPECT_TRUE(
      test_support::independently_verifies(identity.public_key(), bytes, e.publisher_signature));
  bytes.back() ^= 1;
  EXPECT_FALSE(
      test_support::independently_verifies(identity.public_key(), bytes, e.publisher_signature));
}

// The ticket is outside the entry signing bytes and signing is deterministic. Re-signing after
// setting a ticket over a stale signature therefore gives the same values, while a covered field
// such as size_bytes changes the signature.
TEST(SignIndexEntry, SigningAgainAfterTheTicketIsSetGivesTheSameValues) {
  auto identity = test_identity(7);
  IndexEntry e = zero_entry();
  ASSERT_TRUE(sign_index_entry(e, identity));
  IndexEntry again = e;
  again.ticket = "ticket";
  again.publisher_signature = "stale";
  ASSERT_TRUE(sign_index_entry(again, identity));
  EXPECT_EQ(again.publisher_identity, e.publisher_identity);
  EXPECT_EQ(again.publisher_signature, e.publisher_signature);

  IndexEntry changed = e;
  changed.size_bytes = 6;
  ASSERT_TRUE(sign_index_entry(changed, identity));
  EXPECT_NE(changed.publisher_signature, e.publisher_signature);
}

// publisher_identity is set before the bytes are encoded. On a bad hash the new key is already in
// place while the old signature is left as it was.
TEST(SignIndexEntry, MalformedHashSetsTheKeyButNoSignature) {
  auto identity = test_identity(7);
  IndexEntry e = zero_entry();
  e.zpak_hash = std::string(62, '0');
  e.publisher_identity = "old";
  e.publisher_signature = "old";
  auto r = sign_index_entry(e, identity);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "hex decode: zpak_hash is not 32 bytes");
  EXPECT_EQ(e.publisher_identity, "ed25519:" + encode_hex(identity.public_key()));
  EXPECT_EQ(e.publisher_signature, "old");
}

// The publisher signs the entries first, because their publisher fields are part of the document
// bytes the registry key then signs. Setting a ticket afterwards changes those bytes, so
// re-signing gives a new document signature.
TEST(SignIndexDocument, SignsTheIndexBytesWithTheRegistryKey) {
  auto publisher = test_identity(7);
  auto registry = test_identity(9);
  RegistryIndex index = empty_index();
  index.packages = {zero_entry(), keyed("b", "2", Arch::AArch64, "aarch64")};
  for (auto& e : index.packages) ASSERT_TRUE(sign_index_entry(e, publisher));
  ASSERT_TRUE(sign_index_document(index, registry));
  EXPECT_EQ(index.signer_identity, "ed25519:" + encode_hex(registry.public_key()));
  EXPECT_TRUE(test_support::independently_verifies(
      registry.public_key(), encode_index_signing_bytes(index).value(), index.signature));

  auto before = index.signature;
  index.packages[1].ticket = "t";
  ASSERT_TRUE(sign_index_document(index, registry));
  EXPECT_NE(index.signature, before);
}

}  // namespace
}  // namespace vesk
