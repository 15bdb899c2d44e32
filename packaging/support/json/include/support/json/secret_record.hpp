#pragma once

#include <string>
#include <string_view>

#include "support/json/reader.hpp"

namespace vesk::json {

// Reads a whole JSON document holding a record of one string member, `member`, written
// as an object (other members skipped, the member required once) or as a one-element
// array. `record` names the record in messages ("expected struct {record}"). The value is
// a secret: a value of the wrong kind is named by its kind, never quoted.
JsonResult<std::string> read_secret_record(std::string_view document, std::string_view member,
                                           std::string_view record);

}  // namespace vesk::json
