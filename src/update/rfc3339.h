#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keldra {

// An RFC 3339 date-time, "2024-05-01T12:30:00Z" or with a fraction and a
// numeric offset ("2024-05-01t14:30:00.25+02:00"); gives whole seconds since
// 1970-01-01 UTC (the fraction dropped). The calendar is checked (month
// lengths, leap years); a leap second ":60" is accepted only at the end of a
// minute and counted as the next second.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace keldra
