/*
 * Tests the collection encoding against bytes assembled by hand. entry and collection_of build the
 * layout directly, so the inputs do not depend on encode_collection. The tests cover the empty
 * encoding, path order, canonical re-encoding of unsorted input, agreement between the view and
 * the decoded collection, and each error kind, reached by cutting or altering an encoding.
 */
#include "package_format/model/collection.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The magic followed by a zero count: the whole 12-byte encoding of an empty collection.
const Bytes kEmpty = {'V', 'S', 'K', 'C', 'O', 'L', 0, 0, 0, 0, 0, 0};

// A 4-byte little-endian length, the path, then 32 copies of fill as the digest. For example,
// entry("abc") is 4 + 3 + 32 = 39 bytes.
Bytes entry(std::string_view path, std::uint8_t fill = 0x11) {
  Bytes b;
  auto n = static_cast<std::uint32_t>(path.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  b.insert(b.end(), path.begin(), path.end());
  b.insert(b.end(), 32, fill);
  return b;
}

// The count is taken separately from the entries, so counts that disagree with the entries can be
// built.
Bytes collection_of(std::uint32_t count, std::initializer_list<Bytes> entries) {
  Bytes b(kEmpty.begin(), kEmpty.begin() + 8);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}

// Removes drop bytes from the end.
Bytes cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

TEST(Collection, EmptyEncodesToTwelveBytes) {
  EXPECT_EQ(encode_collection({}), kEmpty);
  EXPECT_EQ(decode_collection(kEmpty), PayloadCollection{});
}

TEST(Collection, EncodesInBytewisePathOrder) {
  Digest d = hash_bytes(std::string_view("x"));
  PayloadCollection c{{"a/b", d}, {"B", d}, {"a", d}, {"", d}};
  Bytes b = encode_collection(c);
  // 12 + 4 × 36 plus path bytes 3 ("a/b"), 1 ("B"), 1 ("a") and 0 (""), giving 161.
  EXPECT_EQ(b.size(), 12u + 4 * 36 + 3 + 1 + 1);
  auto back = decode_collection(b);
  ASSERT_TRUE(back);
  std::vector<std::string> order;
  for (const auto& [path, digest] : *back) order.push_back(path);
  // Plain byte order: the empty path comes first, and 'B' (0x42) sorts before 'a' (0x61).
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "a/b"}));
}

TEST(Collection, AnyStoredOrderDecodesToCanonical) {
  Bytes descending = collection_of(2, {entry("z", 1), entry("a", 2)});
  auto c = decode_collection(descending);
  ASSERT_TRUE(c);
  // Re-encoding puts "a" with digest fill 2 first, so the decoded collection kept each digest with
  // its path.
  EXPECT_EQ(encode_collection(*c), collection_of(2, {entry("a", 2), entry("z", 1)}));
}

// Read in place, a collection lists the paths and digests of its decoding, in path order,
// whether the encoding kept that order or not.
TEST(Collection, ViewListsWhatTheDecodingHolds) {
  // The first encoding is already in order and never builds the set. The second is out of order
  // and goes through the sort.
  for (const Bytes& encoding :
       {collection_of(3, {entry("a", 1), entry("a/b", 2), entry("b", 3)}),
        collection_of(4, {entry("z", 1), entry("a", 2), entry("m", 3), entry("", 4)})}) {
    auto view = view_collection(encoding);
    auto decoded = decode_collection(encoding);
    ASSERT_TRUE(view && decoded);
    ASSERT_EQ(view->size(), decoded->size());
    std::size_t i = 0;
    for (const auto& [path, digest] : *decoded) {
      EXPECT_EQ((*view)[i].path, path);
      EXPECT_EQ((*view)[i].digest, digest);
      ++i;
    }
  }
}

TEST(Collection, Decodings) {
  using Kind = CollectionError::Kind;
  // With entry("abc") at 39 bytes: cutting 36 leaves 3 of the 4 length bytes, cutting 33 leaves
  // the length and 2 path bytes, and cutting 1 leaves the digest one byte short. entry("\xff") is
  // 37 bytes; cutting 5 leaves the path plus 27 digest bytes, and the path check fails first. For
  // "huge count", the second pass finds no length bytes.
  const struct {
    const char* name;
    Bytes input;
    Kind kind;
  } cases[] = {
      {"7 magic bytes", Bytes(kEmpty.begin(), kEmpty.begin() + 7), Kind::BadMagic},
      {"wrong zero byte",
       [] {
         Bytes b = kEmpty;
         // Changes only the last zero byte of the magic.
         b[7] = 1;
         return b;
       }(),
       Kind::BadMagic},
      {"magic alone", Bytes(kEmpty.begin(), kEmpty.begin() + 8), Kind::Truncated},
      {"11 bytes", Bytes(kEmpty.begin(), kEmpty.begin() + 11), Kind::Truncated},
      {"count 1, nothing else", collection_of(1, {}), Kind::Truncated},
      {"short path length", cut(collection_of(1, {entry("abc")}), 36), Kind::Truncated},
      {"path cut", cut(collection_of(1, {entry("abc")}), 33), Kind::Truncated},
      {"digest cut", cut(collection_of(1, {entry("abc")}), 1), Kind::Truncated},
      {"huge count", collection_of(0xffffffff, {entry("a")}), Kind::Truncated},
      {"bad UTF-8 before short digest", cut(collection_of(1, {entry("\xff")}), 5), Kind::BadPath},
      {"same path twice", collection_of(2, {entry("a", 1), entry("a", 2)}), Kind::DuplicatePath},
      {"same path, same digest", collection_of(2, {entry("a"), entry("a")}), Kind::DuplicatePath},
      {"a path again after a later one", collection_of(3, {entry("b"), entry("a"), entry("b")}),
       Kind::DuplicatePath},
      {"an earlier path again", collection_of(3, {entry("c"), entry("a"), entry("a")}),
       Kind::DuplicatePath},
      {"one byte extra",
       [] {
         Bytes b = kEmpty;
         // One byte after a complete empty collection.
         b.push_back(0);
         return b;
       }(),
       Kind::Trailing},
      {"entry beyond count", collection_of(1, {entry("a"), entry("b")}), Kind::Trailing},
  };
  for (const auto& c : cases) {
    auto r = decode_collection(c.input);
    // Streams the case name, so a failure shows which input failed.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
  }
}

TEST(Collection, Messages) {
  using Kind = CollectionError::Kind;
  EXPECT_EQ(CollectionError{Kind::BadMagic}.message(), "missing or wrong magic header");
  EXPECT_EQ(CollectionError{Kind::Truncated}.message(), "truncated collection encoding");
  EXPECT_EQ(CollectionError{Kind::BadPath}.message(), "non-UTF-8 path");
  EXPECT_EQ(CollectionError{Kind::DuplicatePath}.message(), "duplicate path");
  EXPECT_EQ(CollectionError{Kind::Trailing}.message(), "unexpected trailing bytes");
  EXPECT_EQ(CollectionError{Kind::Trailing}.debug(), "Trailing");
}

}  // namespace
}  // namespace vesk
