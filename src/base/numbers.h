#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvane::base {

// The JSON number form: shortest digits that read back as the same double; plain decimal
// notation for magnitudes in [1e-6, 1e21) and for zero (-0 for negative zero); otherwise one
// digit before the point, "e", the exponent's sign and its digits without leading zeros
// (1e+21, 1.5e-07 is written 1.5e-7).
std::string FormatJSONNumber(double d);
// The same form appended to out, without a string of its own.
void AppendJSONNumber(std::string& out, double d);
// The YAML number form, appended to out: shortest digits; plain when the decimal exponent of the
// first significant digit lies in [-4, 5], else one digit before the point, "e", the sign and at
// least two exponent digits (1e+06, 1.5e+07, 1e-05, 1e+100).
void AppendShortG(std::string& out, double d);

// A decimal integer with an optional sign; nothing else (no blanks). Errors: `"x" is not an
// integer`, `"99999999999999999999" is out of range for an integer`.
Result<std::int64_t> ParseInt(std::string_view text);
// The standard boolean words 1 t T TRUE true True / 0 f F FALSE false False.
// Error: `"x" is not a boolean`.
Result<bool> ParseBool(std::string_view text);

}  // namespace tolvane::base
