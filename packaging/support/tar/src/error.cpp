/*
 * Builds TarError values and turns them into text. Each factory starts from `of(kind)` and fills
 * only the fields that its kind's texts read. `message()` gives one readable sentence per kind,
 * and `debug()` gives a struct-like form with its strings quoted. `record_text` and `record_name`
 * turn the Record enum into words for those two renderings. `invalid_pax_number` reuses
 * `invalid_number` and then swaps the kind, so both kinds carry `field` and `text`.
 */
#include "support/tar/error.hpp"

#include <fmt/format.h>

#include "support/core/error.hpp"
#include "support/core/quote.hpp"

namespace vesk::tar {
namespace {

// Wording for a Record in `message()`, used only by the RecordTooLarge sentence.
const char* record_text(TarError::Record record) {
  switch (record) {
    case TarError::Record::LongName:
      return "GNU long-name record";
    case TarError::Record::LongLink:
      return "GNU long-link record";
    case TarError::Record::Pax:
      return "pax extended header";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// Spells each Record exactly as its enumerator, for `debug()`.
const char* record_name(TarError::Record record) {
  switch (record) {
    case TarError::Record::LongName:
      return "LongName";
    case TarError::Record::LongLink:
      return "LongLink";
    case TarError::Record::Pax:
      return "Pax";
  }
  return "";
}

}  // namespace

TarError TarError::invalid_number(std::string field, std::string text) {
  TarError e = of(Kind::InvalidNumber);
  e.field = std::move(field);
  e.text = std::move(text);
  return e;
}

TarError TarError::number_out_of_range(std::string field) {
  TarError e = of(Kind::NumberOutOfRange);
  e.field = std::move(field);
  return e;
}

TarError TarError::record_too_large(Record record, std::uint64_t size, std::uint64_t limit) {
  TarError e = of(Kind::RecordTooLarge);
  e.record = record;
  e.size = size;
  e.limit = limit;
  return e;
}

TarError TarError::malformed_pax_record(std::uint64_t offset) {
  TarError e = of(Kind::MalformedPaxRecord);
  e.offset = offset;
  return e;
}

TarError TarError::invalid_pax_number(std::string field, std::string text) {
  // Filling `field` and `text` through `invalid_number` keeps both kinds alike, and the later kind
  // change selects the pax wording in `message()`.
  TarError e = invalid_number(std::move(field), std::move(text));
  e.kind = Kind::InvalidPaxNumber;
  return e;
}

// The raw errno is stored, and `message()` turns it into text through `os_error_text` only when
// asked.
TarError TarError::io(int errnum) {
  TarError e = of(Kind::Io);
  e.errnum = errnum;
  return e;
}

TarError TarError::read_apart(std::string entry, std::string reason) {
  TarError e = of(Kind::ReadApart);
  e.entry = std::move(entry);
  e.reason = std::move(reason);
  return e;
}

// ChecksumMismatch, TruncatedHeader and TruncatedEntry carry no fields, so their sentences are
// fixed.
std::string TarError::message() const {
  switch (kind) {
    case Kind::ChecksumMismatch:
      return "archive header checksum mismatch";
    case Kind::TruncatedHeader:
      return "failed to read entire block";
    case Kind::TruncatedEntry:
      return "unexpected EOF during skip";
    case Kind::InvalidNumber:
      // Only the archive's text goes through `quote_text`, while the field name is inserted as it
      // is.
      return fmt::format("archive header field `{}` is not a number: {}", field, quote_text(text));
    case Kind::NumberOutOfRange:
      return fmt::format("archive header field `{}` is out of range", field);
    case Kind::RecordTooLarge:
      // For example, `record_too_large(Pax, 2000000, 1048576)` reads "pax extended header of
      // 2000000 bytes exceeds the limit of 1048576 bytes".
      return fmt::format("{} of {} bytes exceeds the limit of {} bytes", record_text(record), size,
                         limit);
    case Kind::MalformedPaxRecord:
      return fmt::format("malformed pax extended header record at byte {}", offset);
    case Kind::InvalidPaxNumber:
      return fmt::format("pax extended header field `{}` is not a number: {}", field,
                         quote_text(text));
    case Kind::ReadApart:
      return fmt::format("archive entry {} is read differently by tar readers: {}",
                         quote_text(entry), reason);
    case Kind::Io:
      return os_error_text(errnum);
  }
  return {};
}

// Doubled braces are fmt escapes for literal braces, so the output looks like `InvalidNumber {
// field: ..., text: ... }`.
std::string TarError::debug() const {
  switch (kind) {
    case Kind::ChecksumMismatch:
      return "ChecksumMismatch";
    case Kind::TruncatedHeader:
      return "TruncatedHeader";
    case Kind::TruncatedEntry:
      return "TruncatedEntry";
    case Kind::InvalidNumber:
      return fmt::format("InvalidNumber {{ field: {}, text: {} }}", quote_text(field),
                         quote_text(text));
    case Kind::NumberOutOfRange:
      return fmt::format("NumberOutOfRange {{ field: {} }}", quote_text(field));
    case Kind::RecordTooLarge:
      return fmt::format("RecordTooLarge {{ record: {}, size: {}, limit: {} }}",
                         record_name(record), size, limit);
    case Kind::MalformedPaxRecord:
      return fmt::format("MalformedPaxRecord {{ offset: {} }}", offset);
    case Kind::InvalidPaxNumber:
      return fmt::format("InvalidPaxNumber {{ field: {}, text: {} }}", quote_text(field),
                         quote_text(text));
    case Kind::ReadApart:
      // Here `reason` goes through `quote_text` with `kWholeText`, while `message()` inserts it
      // unquoted.
      return fmt::format("ReadApart {{ entry: {}, reason: {} }}", quote_text(entry),
                         quote_text(reason, kWholeText));
    case Kind::Io:
      return fmt::format("Io {{ errnum: {} }}", errnum);
  }
  return {};
}

}  // namespace vesk::tar
