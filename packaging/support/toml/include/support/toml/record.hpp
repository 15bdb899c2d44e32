#pragma once

// Reading a TOML value into a record: a struct whose fields are listed once, in
// declaration order, with their keys, aliases, readers, defaults and required marks.
//
//   struct Net { Mode mode{}; std::vector<std::string> hosts; std::uint32_t ttl; };
//   constexpr Spelling<Mode> kModes[] = {{"off", Mode::Off}, {"dns-only", Mode::DnsOnly}};
//
//   ReadResult<Net> read_net(const Value& value) {
//     return Record<Net>("Net", {
//         field("mode", &Net::mode, enum_of(kModes)).required(),
//         field("hosts", &Net::hosts).alias("allow"),  // std::vector<std::string>: a string list
//         field("ttl", &Net::ttl).default_(60),        // std::uint32_t: "u32"
//     }).read(value);
//   }
//
//   struct Config { Net net; };
//   ReadResult<Config> read_config(const Value& root) {
//     return Record<Config>("Config", {field("net", &Config::net, read_net).required()})
//         .read(root);
//   }
//
//   // The whole text: parse, read the root, give every failure the text and a place.
//   auto config = read_document(text, read_config);
//   if (!config) print(config.error().text());  // "TOML parse error at line ..."
//
// A value is read by its kind:
// - a table (header, inline or made by dotted keys): the table form. Keys are visited in
//   document order and compared byte for byte with each field's key and aliases; unknown
//   keys are skipped without their values being looked at. A field met a second time
//   (through an alias) fails with "duplicate field `{main key}`". After the last key the
//   required fields are checked in declaration order ("missing field `{key}`"); the
//   others take their defaults.
// - an array (inline or of tables): the array form. Element i is field i; when the array
//   ends early, the fields beyond it take their defaults until one without a default,
//   which fails with "invalid length {position}, expected struct Name with {N} elements".
//   Elements beyond the last field are skipped.
// - a date-time: read as a table that holds none of the keys.
// - anything else: "invalid type: {describe}, expected struct Name".
// The key path and span of a failure follow the rules in read.hpp; a missing field,
// a field given twice and an array too short point at the table or array itself.
//
// Fields without a reader use the one for their member type: std::string (read_string),
// bool, std::int64_t, std::uint32_t, std::uint64_t, std::vector<std::string>
// (read_string_list). A member std::optional<X> takes a reader of X; a present key always
// makes it present. A field that is neither required nor given a default keeps the value
// of a default-constructed record.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/toml/parser.hpp"
#include "support/toml/read.hpp"

namespace vesk::toml {

// One field of record T, type-erased; made by `field(...)`.
template <class T>
struct Field {
  std::string key;
  std::vector<std::string> aliases;
  bool required = false;
  std::function<ReadResult<void>(T&, const Value&)> read;
  std::function<void(T&)> set_default;  // empty: keep the default-constructed value

  bool named(std::string_view k) const {
    if (k == key) return true;
    for (const auto& a : aliases)
      if (k == a) return true;
    return false;
  }
};

namespace detail {

template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

// The reader a member type gets when the field names none.
template <class M>
auto default_reader() {
  if constexpr (std::is_same_v<M, std::string>)
    return read_string;
  else if constexpr (std::is_same_v<M, bool>)
    return read_bool;
  else if constexpr (std::is_same_v<M, std::int64_t>)
    return read_i64;
  else if constexpr (std::is_same_v<M, std::uint32_t>)
    return read_u32;
  else if constexpr (std::is_same_v<M, std::uint64_t>)
    return read_u64;
  else if constexpr (std::is_same_v<M, std::vector<std::string>>)
    return read_string_list;
  else
    static_assert(sizeof(M) == 0, "this member type needs a reader");
}

}  // namespace detail

// A field while it is being described; converts to Field<T>.
template <class T, class M, class F>
class FieldSpec {
 public:
  FieldSpec(std::string key, M T::*member, F reader)
      : key_(std::move(key)), member_(member), reader_(std::move(reader)) {}

  FieldSpec required() && {
    required_ = true;
    return std::move(*this);
  }
  FieldSpec alias(std::string key) && {
    aliases_.push_back(std::move(key));
    return std::move(*this);
  }
  FieldSpec default_(M value) && {
    default_value_ = std::move(value);
    return std::move(*this);
  }

  operator Field<T>() const {
    Field<T> f{key_, aliases_, required_, {}, {}};
    f.read = [member = member_, reader = reader_](T& out, const Value& v) -> ReadResult<void> {
      auto r = reader(v);
      if (!r) return std::unexpected(std::move(r.error()));
      out.*member = std::move(*r);
      return {};
    };
    if (default_value_) {
      f.set_default = [member = member_, value = *default_value_](T& out) { out.*member = value; };
    }
    return f;
  }

 private:
  std::string key_;
  M T::*member_;
  F reader_;
  std::vector<std::string> aliases_;
  bool required_ = false;
  std::optional<M> default_value_;
};

template <class T, class M, class F>
FieldSpec<T, M, std::decay_t<F>> field(std::string key, M T::*member, F&& reader) {
  return {std::move(key), member, std::forward<F>(reader)};
}

template <class T, class M>
auto field(std::string key, M T::*member) {
  if constexpr (detail::is_optional<M>::value) {
    return field(std::move(key), member, detail::default_reader<typename M::value_type>());
  } else {
    return field(std::move(key), member, detail::default_reader<M>());
  }
}

// The reading of one record type; see the top of this file.
template <class T>
class Record {
 public:
  Record(std::string name, std::initializer_list<Field<T>> fields)
      : name_(std::move(name)), fields_(fields) {}

  // "struct Name": the expected text of the wrong-kind message.
  std::string expected() const { return "struct " + name_; }
  // "struct Name with N elements": the expected text of the length message.
  std::string length_text() const {
    return expected() + " with " + std::to_string(fields_.size()) + " elements";
  }

  ReadResult<T> read(const Value& value) const {
    if (const Table* table = value.as_table()) return read_table(*table, value);
    if (const Array* array = value.as_array()) return read_array(*array, value);
    if (value.is(Kind::DateTime)) return read_table(Table{}, value);
    return std::unexpected(invalid_type(value, expected()));
  }

 private:
  ReadResult<T> read_table(const Table& table, const Value& value) const {
    T out{};
    std::vector<bool> filled(fields_.size(), false);
    for (const Entry& entry : table.entries()) {
      std::size_t i = index_of(entry.key);
      if (i == fields_.size()) continue;
      if (filled[i])
        return std::unexpected(error_at(value, "duplicate field `" + fields_[i].key + "`"));
      if (auto r = fields_[i].read(out, entry.value); !r)
        return std::unexpected(passed_on(std::move(r.error()), entry));
      filled[i] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (filled[i]) continue;
      if (fields_[i].required)
        return std::unexpected(error_at(value, "missing field `" + fields_[i].key + "`"));
      if (fields_[i].set_default) fields_[i].set_default(out);
    }
    return out;
  }

  ReadResult<T> read_array(const Array& array, const Value& value) const {
    T out{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < array.items.size()) {
        if (auto r = fields_[i].read(out, array.items[i]); !r)
          return std::unexpected(passed_on(std::move(r.error()), value));
      } else if (fields_[i].required) {
        return std::unexpected(
            error_at(value, "invalid length " + std::to_string(i) + ", expected " + length_text()));
      } else if (fields_[i].set_default) {
        fields_[i].set_default(out);
      }
    }
    return out;
  }

  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].named(key)) return i;
    return fields_.size();
  }

  std::string name_;
  std::vector<Field<T>> fields_;
};

// Parses `text` and reads its root table with `read_root`. Every failure carries the whole
// text as `raw`; one that nothing placed points at the document root, (0, 0).
template <class F>
auto read_document(std::string_view text, F&& read_root) -> std::invoke_result_t<F, const Value&> {
  auto root = parse(text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto result = read_root(*root);
  if (!result) {
    result.error().raw = std::string(text);
    if (!result.error().span) result.error().span = std::pair<std::size_t, std::size_t>{0, 0};
  }
  return result;
}

}  // namespace vesk::toml
