// Runs the reader over the public TOML 1.0 conformance cases: every valid case must give
// the expected document (the suite's tagged JSON, compared by value), every invalid case
// must be refused.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/json/reader.hpp"
#include "support/toml/parser.hpp"

namespace vesk::toml {
namespace {

namespace fs = std::filesystem;

// The suite is read from the source tree, rooted at the VESK_SOURCE_DIR macro.
const fs::path kSuite = fs::path(VESK_SOURCE_DIR) / "packaging/support/toml/tests/data/toml-test";

std::string read_file(const fs::path& path) {
  // The file is read in binary mode so that CR bytes and other raw bytes reach the parser
  // unchanged. A file that cannot be opened yields empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The expected document: objects, arrays and tagged scalars.
struct Json {
  // Objects use members, arrays use items, and scalars use tag and value. A plain string member is
  // stored as a Scalar with an empty tag.
  enum class Type { Object, Array, Scalar } type = Type::Scalar;
  std::map<std::string, Json> members;
  std::vector<Json> items;
  std::string tag, value;  // scalars
};

// Walks the JSON recursively. An array reads elements until next_element reports the end. An
// object reads its members, and string members are read in place because the recursive call
// accepts only arrays and objects.
json::JsonResult<Json> read_json(json::Reader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  Json out;
  if (*kind == json::Kind::Array) {
    out.type = Json::Type::Array;
    if (auto s = r.begin_array(); !s) return std::unexpected(s.error());
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      auto item = read_json(r);
      if (!item) return item;
      out.items.push_back(std::move(*item));
    }
  }
  if (*kind != json::Kind::Object) return std::unexpected(r.error("expected object or array"));
  out.type = Json::Type::Object;
  if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    auto member = r.peek();
    if (!member) return std::unexpected(member.error());
    if (*member == json::Kind::String) {
      auto text = r.read_string();
      if (!text) return std::unexpected(text.error());
      Json s;
      s.value = *text;
      out.members[**key] = std::move(s);
      continue;
    }
    auto value = read_json(r);
    if (!value) return value;
    out.members[**key] = std::move(*value);
  }
  // {"type": "...", "value": "..."} with both texts is a scalar.
  auto type = out.members.find("type");
  auto value = out.members.find("value");
  // Only an object with exactly these two members, both of them strings, collapses into a tagged
  // scalar. Any other object stays an Object.
  if (out.members.size() == 2 && type != out.members.end() && value != out.members.end() &&
      type->second.type == Json::Type::Scalar && value->second.type == Json::Type::Scalar) {
    Json scalar;
    scalar.tag = type->second.value;
    scalar.value = value->second.value;
    return scalar;
  }
  return out;
}

std::optional<double> expected_float(std::string_view text) {
  // The suite spells these special values as words, and every NaN spelling is accepted whatever
  // its sign.
  if (text == "nan" || text == "+nan" || text == "-nan") return std::nan("");
  if (text == "inf" || text == "+inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  // The leading '+' is stripped because std::from_chars refuses a plus sign. The whole text must
  // then be consumed, so "1.5x" gives nullopt.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Maps each date-time kind to the tag name the suite uses in its expected JSON.
std::string_view datetime_tag(DateTime::Kind kind) {
  switch (kind) {
    case DateTime::Kind::OffsetDateTime:
      return "datetime";
    case DateTime::Kind::LocalDateTime:
      return "datetime-local";
    case DateTime::Kind::LocalDate:
      return "date-local";
    case DateTime::Kind::LocalTime:
      return "time-local";
  }
  return "";
}

// The first difference between the parsed value and the expected one, or empty.
std::string difference(const Value& got, const Json& want, const std::string& where);

std::string scalar_difference(const Value& got, const Json& want, const std::string& where) {
  auto mismatch = [&] { return where + ": expected " + want.tag + " " + want.value; };
  if (want.tag == "string") {
    auto s = got.as_string();
    return s && *s == want.value ? "" : mismatch();
  }
  if (want.tag == "integer") {
    auto i = got.as_integer();
    // Integers are compared as decimal text, so a document value of 0x10 matches the expected
    // "16".
    return i && std::to_string(*i) == want.value ? "" : mismatch();
  }
  if (want.tag == "bool") {
    auto b = got.as_boolean();
    return b && (*b ? "true" : "false") == want.value ? "" : mismatch();
  }
  if (want.tag == "float") {
    auto f = got.as_float();
    auto w = expected_float(want.value);
    if (!f || !w) return mismatch();
    // NaN never equals itself, so it is matched by isnan alone, and its sign is not compared.
    if (std::isnan(*w)) return std::isnan(*f) ? "" : mismatch();
    // With ==, -0.0 equals 0.0, so the sign of a zero is not checked here.
    return *f == *w ? "" : mismatch();
  }
  // Date-times: the expected text is RFC 3339, which the reader's own literal rules cover.
  auto d = got.as_datetime();
  if (!d || datetime_tag(d->kind) != want.tag) return mismatch();
  // The expected text is read back as the value of a one-key document. The comparison is then made
  // by DateTime equality, not by text, so an equal value written with different fraction digits
  // still matches.
  auto expected = parse("v = " + want.value);
  if (!expected) return where + ": unreadable expected date-time " + want.value;
  // This lookup cannot be null here, because the document just parsed has the key v.
  auto e = expected->as_table()->find("v")->value.as_datetime();
  return e && *e == *d ? "" : mismatch() + ", got " + d->text();
}

std::string difference(const Value& got, const Json& want, const std::string& where) {
  switch (want.type) {
    case Json::Type::Scalar:
      return scalar_difference(got, want, where);
    case Json::Type::Array: {
      auto a = got.as_array();
      if (!a || a->items.size() != want.items.size()) return where + ": array length";
      for (std::size_t i = 0; i < a->items.size(); ++i) {
        auto d = difference(a->items[i], want.items[i], where + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case Json::Type::Object: {
      auto t = got.as_table();
      // Equal sizes together with every expected key being found mean that the parsed table has no
      // extra keys either.
      if (!t || t->size() != want.members.size()) return where + ": table keys";
      for (const auto& [key, member] : want.members) {
        auto e = t->find(key);
        if (!e) return where + ": missing key " + key;
        auto d = difference(e->value, member, where + "." + key);
        if (!d.empty()) return d;
      }
      return "";
    }
  }
  return "";
}

std::vector<std::string> cases() {
  std::vector<std::string> out;
  std::istringstream list(read_file(kSuite / "files-toml-1.0.0"));
  for (std::string line; std::getline(list, line);)
    if (line.ends_with(".toml")) out.push_back(line);
  return out;
}

std::string group_of(const std::string& name) {
  // Returns the first two path segments: "valid/array/empty.toml" gives "valid/array".
  // "valid/x.toml" has no second slash and gives "valid".
  auto slash = name.find('/', name.find('/') + 1);
  return slash == std::string::npos ? name.substr(0, name.find('/')) : name.substr(0, slash);
}

TEST(TomlConformance, EveryCaseOfTheSuite) {
  auto names = cases();
  // An absent suite makes read_file return empty text and so produces zero cases. This bound turns
  // that into a clear failure instead of an empty pass.
  ASSERT_GT(names.size(), 700u) << "suite not found under " << kSuite;
  std::map<std::string, std::pair<int, int>> groups;  // passed, total
  int passed = 0;
  for (const auto& name : names) {
    std::string text = read_file(kSuite / name);
    auto doc = parse(text);
    bool valid = name.starts_with("valid/");
    bool ok = false;
    if (!valid) {
      // An invalid case passes on refusal alone, and its message is not checked.
      ok = !doc.has_value();
      EXPECT_TRUE(ok) << name << " was accepted";
    } else if (!doc) {
      ADD_FAILURE() << name << " was refused:\n" << doc.error().text();
    } else {
      fs::path json_path = kSuite / name;
      json_path.replace_extension(".json");
      std::string json_text = read_file(json_path);
      json::Reader reader(json_text);
      auto want = read_json(reader);
      // An unreadable expectation stops the whole test instead of being counted as a failed case.
      ASSERT_TRUE(want.has_value()) << json_path << ": " << want.error().text();
      std::string diff = difference(*doc, *want, "");
      ok = diff.empty();
      EXPECT_TRUE(ok) << name << diff;
    }
    auto& g = groups[group_of(name)];
    // The bool adds 0 or 1 to the group's passed count.
    g.first += ok;
    g.second += 1;
    passed += ok;
  }
  // Prints a table of per-group tallies plus a total, so that partial conformance stays visible in
  // the log.
  for (const auto& [group, counts] : groups)
    std::printf("%-24s %3d / %3d\n", group.c_str(), counts.first, counts.second);
  std::printf("toml-test: %d of %zu cases pass\n", passed, names.size());
}

}  // namespace
}  // namespace vesk::toml
