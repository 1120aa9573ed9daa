// The standard headers that the public types of zel_check/case.hpp and zel_check/check.hpp
// need, and nothing else: the floor under one_check.cpp's cost.
#include <array>            // case_table's rows
#include <cstddef>          // sizes
#include <cstdint>          // the enumerations' storage
#include <expected>         // a case's result, a write's result
#include <optional>         // Case::ignore_reason
#include <source_location>  // a check's and a row's position
#include <string>           // a failure's message
#include <string_view>      // names and texts of the reports
