#pragma once

// `parse_manifest` is declared in manifest_parse.hpp.
#include "package_format/manifest_parse.hpp"
