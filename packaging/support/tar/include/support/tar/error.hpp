#pragma once

#include <cstdint>
#include <string>

namespace vesk::tar {

// Why an archive cannot be walked. Each kind has one message; truncation is told
// apart by where the input ended (inside a header block or inside an entry).
struct TarError {
  enum class Kind {
    ChecksumMismatch,    // header checksum field does not match the block
    TruncatedHeader,     // input ended inside a header block
    TruncatedEntry,      // input ended inside an entry's body, padding or record
    InvalidNumber,       // a numeric header field is neither octal nor base-256
    NumberOutOfRange,    // a base-256 field is negative or does not fit 64 bits
    RecordTooLarge,      // a long-name, long-link or pax record declares more than its limit
    MalformedPaxRecord,  // a pax extended header is not a sequence of "LEN KEY=VALUE\n"
    InvalidPaxNumber,    // a pax numeric value is not a decimal number that fits 64 bits
    ReadApart,           // an entry that standard tar readers read in different ways
    Io,                  // the source failed
  };
  enum class Record { LongName, LongLink, Pax };

  Kind kind = Kind::ChecksumMismatch;
  std::string field{};          // InvalidNumber, NumberOutOfRange, InvalidPaxNumber: field name
  std::string text{};           // InvalidNumber, InvalidPaxNumber: the value as written
  Record record = Record::Pax;  // RecordTooLarge
  std::uint64_t size = 0;       // RecordTooLarge: declared size
  std::uint64_t limit = 0;      // RecordTooLarge
  std::uint64_t offset = 0;     // MalformedPaxRecord: where the bad record starts in the header
  std::string entry{};          // ReadApart: the entry's name, as its header gives it
  std::string reason{};         // ReadApart: what the readers read apart
  int errnum = 0;               // Io

  static TarError of(Kind kind) { return TarError{kind}; }
  static TarError invalid_number(std::string field, std::string text);
  static TarError number_out_of_range(std::string field);
  static TarError record_too_large(Record record, std::uint64_t size, std::uint64_t limit);
  static TarError malformed_pax_record(std::uint64_t offset);
  static TarError invalid_pax_number(std::string field, std::string text);
  static TarError io(int errnum);
  static TarError read_apart(std::string entry, std::string reason);

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const TarError&, const TarError&) = default;
};

}  // namespace vesk::tar
