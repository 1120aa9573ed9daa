// The parts of the checks' showing of values that are the same for every type.
#include "zel_check/show.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace zel_check {
namespace {

// The prefix of a name that the compiler gives a namespace without a name: g++ and clang write
// it differently.
constexpr std::array<std::string_view, 2> ANONYMOUS_NAMESPACES{"{anonymous}::",
                                                               "(anonymous namespace)::"};

// The units that `std::format` gives durations of these periods, in seconds.
struct Unit {
  // The period as a ratio of seconds, numerator over denominator: 1/1000 for milliseconds, 60/1
  // for minutes.
  std::intmax_t numerator;
  std::intmax_t denominator;
  std::string_view suffix;
};
// Looked up by exact numerator and denominator, so order does not matter; a period not listed,
// such as 1/1024, falls through to the bracketed form in show_duration_unit.
constexpr std::array<Unit, 20> UNITS{{
    {1, 1'000'000'000'000'000'000, "as"},
    {1, 1'000'000'000'000'000, "fs"},
    {1, 1'000'000'000'000, "ps"},
    {1, 1'000'000'000, "ns"},
    {1, 1'000'000, "us"},
    {1, 1'000, "ms"},
    {1, 100, "cs"},
    {1, 10, "ds"},
    {1, 1, "s"},
    {10, 1, "das"},
    {100, 1, "hs"},
    {1'000, 1, "ks"},
    {1'000'000, 1, "Ms"},
    {1'000'000'000, 1, "Gs"},
    {1'000'000'000'000, 1, "Ts"},
    {1'000'000'000'000'000, 1, "Ps"},
    {1'000'000'000'000'000'000, 1, "Es"},
    {60, 1, "min"},
    {3'600, 1, "h"},
    {86'400, 1, "d"},
}};

// `value` in decimal, at least `width` digits, padded with zeros.
zel_debug::WriteResult write_padded(zel_debug::Sink& sink, std::intmax_t value, int width) {
  std::array<char, 48> text{};
  char* at = text.data();
  if (value < 0) {
    *at++ = '-';
  }
  // Negated as unsigned so that the most negative intmax_t, whose magnitude no signed type holds,
  // still yields its digits.
  const auto magnitude =
      value < 0 ? 0 - static_cast<std::uintmax_t>(value) : static_cast<std::uintmax_t>(value);
  std::array<char, 24> digits{};
  const char* const end =
      std::to_chars(digits.data(), digits.data() + digits.size(), magnitude).ptr;
  // Zeros go after the sign and before the digits: -5 at width 2 gives "-05", and a value already
  // `width` digits long gets none.
  for (auto length = end - digits.data(); length < width; ++length) {
    *at++ = '0';
  }
  for (const char* digit = digits.data(); digit != end; ++digit) {
    *at++ = *digit;
  }
  return sink.write(std::string_view(text.data(), at));
}

// The name of the type that `pretty_function` names: g++ writes "... type_function() [with T =
// ns::Color; std::string_view = ...]", clang "... type_function() [T = ns::Color]".
std::string_view type_name_in(std::string_view pretty_function) {
  constexpr std::string_view KEY = "T = ";
  // Example: g++'s "... [with T = ns::Color; std::string_view = ...]" yields "ns::Color", cut at
  // the first ';' or ']'.
  const std::string_view name = pretty_function.substr(pretty_function.find(KEY) + KEY.size());
  return name.substr(0, name.find_first_of(";]"));
}

}  // namespace

zel_debug::WriteResult show_address(zel_debug::Sink& sink, const volatile void* address) {
  if (address == nullptr) {
    return sink.write("nullptr");
  }
  // Sixteen hex digits hold a 64-bit address; to_chars writes them in lowercase with no leading
  // zeros.
  std::array<char, 2 + 16> text{'0', 'x'};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an address, as a number
  const auto number = reinterpret_cast<std::uintptr_t>(address);
  const char* const end = std::to_chars(text.data() + 2, text.data() + text.size(), number, 16).ptr;
  return sink.write(std::string_view(text.data(), end));
}

zel_debug::WriteResult show_byte(zel_debug::Sink& sink, unsigned char byte) {
  constexpr std::string_view HEX = "0123456789abcdef";
  // Always two digits, from the high and the low nibble: 5 gives "0x05" and 171 gives "0xab".
  const std::array<char, 4> text{'0', 'x', HEX[byte >> 4U], HEX[byte & 0xFU]};
  return sink.write(std::string_view(text.data(), text.size()));
}

zel_debug::WriteResult show_type_name(zel_debug::Sink& sink, std::string_view pretty_function) {
  std::string_view name = type_name_in(pretty_function);
  zel_debug::WriteResult written;
  // Each pass writes the text before the earliest anonymous-namespace prefix of either spelling
  // and drops that prefix: "a::{anonymous}::B" writes "a::" and then "B"; a failed write ends the
  // loop.
  while (written && !name.empty()) {
    std::size_t anonymous = std::string_view::npos;
    std::size_t length = 0;
    for (const std::string_view prefix : ANONYMOUS_NAMESPACES) {
      if (const std::size_t at = name.find(prefix); at < anonymous) {
        anonymous = at;
        length = prefix.size();
      }
    }
    written = sink.write(name.substr(0, anonymous));
    name =
        anonymous == std::string_view::npos ? std::string_view() : name.substr(anonymous + length);
  }
  return written ? sink.write("(") : written;
}

zel_debug::WriteResult show_skipped(zel_debug::Sink& sink, std::size_t skipped) {
  // E.g. 3 gives "... 3 more".
  std::array<char, 32> text{'.', '.', '.', ' '};
  char* end = std::to_chars(text.data() + 4, text.data() + text.size(), skipped).ptr;
  for (const char character : std::string_view(" more")) {
    *end++ = character;
  }
  return sink.write(std::string_view(text.data(), end));
}

zel_debug::WriteResult show_object_size(zel_debug::Sink& sink, std::size_t size) {
  // E.g. 8 gives "<8-byte object>".
  std::array<char, 32> text{'<'};
  char* end = std::to_chars(text.data() + 1, text.data() + text.size(), size).ptr;
  for (const char character : std::string_view("-byte object>")) {
    *end++ = character;
  }
  return sink.write(std::string_view(text.data(), end));
}

zel_debug::WriteResult show_duration_unit(zel_debug::Sink& sink, std::intmax_t numerator,
                                          std::intmax_t denominator) {
  for (const Unit& unit : UNITS) {
    if (unit.numerator == numerator && unit.denominator == denominator) {
      return sink.write(unit.suffix);
    }
  }
  // An unlisted period is written as its ratio in brackets followed by "s", e.g. "[1/1024]s"; a
  // denominator of 1 leaves out the slash and the denominator.
  zel_debug::WriteResult written = sink.write("[");
  written = written ? zel_debug::render_signed(sink, numerator) : written;
  if (written && denominator != 1) {
    written = sink.write("/");
    written = written ? zel_debug::render_signed(sink, denominator) : written;
  }
  return written ? sink.write("]s") : written;
}

zel_debug::WriteResult show_epoch_of(zel_debug::Sink& sink, std::string_view pretty_function) {
  // The clock's name without the library's inline namespaces (libstdc++'s `_V2`, libc++'s
  // `__1`), which no one writes.
  std::string_view name = type_name_in(pretty_function);
  zel_debug::WriteResult written = sink.write(" since ");
  for (std::size_t end = name.find("::"); written && end != std::string_view::npos;
       end = name.find("::")) {
    // Components starting with '_' are skipped: "std::chrono::_V2::system_clock" writes "std::"
    // and "chrono::", skips "_V2::", and the last component follows after the loop, giving " since
    // std::chrono::system_clock's epoch".
    if (!name.starts_with('_')) {
      written = sink.write(name.substr(0, end + 2));
    }
    name.remove_prefix(end + 2);
  }
  written = written ? sink.write(name) : written;
  return written ? sink.write("'s epoch") : written;
}

zel_debug::WriteResult show_system_time(zel_debug::Sink& sink, std::intmax_t count,
                                        std::intmax_t numerator, std::intmax_t denominator) {
  // Decimals enough for the period, when it is a decimal fraction of a second or whole seconds.
  int decimals = 0;
  std::intmax_t power = 1;
  // Counts the powers of ten up to the denominator, capped at 18: 1000 gives 3 decimals and 1
  // gives none; a denominator that is not a power of ten, or is above 10^18, leaves `power`
  // unequal to it.
  while (power < denominator && decimals < 18) {
    power *= 10;
    ++decimals;
  }
  std::intmax_t seconds = 0;
  std::intmax_t fraction = 0;
  // Falls back to the count and its unit when the period is neither 1/10^n nor n/1, or when
  // count*numerator overflows; for a whole-second period this condition itself stores
  // count*numerator in `seconds`, which is why the split below runs only for fractions of a
  // second.
  if (power != denominator || (denominator != 1 && numerator != 1) ||
      (denominator == 1 && __builtin_mul_overflow(count, numerator, &seconds))) {
    zel_debug::WriteResult written = zel_debug::render_signed(sink, count);
    written = written ? show_duration_unit(sink, numerator, denominator) : written;
    return written ? sink.write(" since std::chrono::system_clock's epoch") : written;
  }
  // Whole seconds and what is left of one, rounded down, so that a time before 1970 keeps a
  // fraction that counts forwards.
  if (denominator != 1) {
    // Floor division: a count of -1 ms gives seconds -1 and fraction 999, not 0 and -1.
    seconds = count / denominator;
    fraction = count % denominator;
    if (fraction < 0) {
      fraction += denominator;
      --seconds;
    }
  }
  constexpr std::intmax_t SECONDS_PER_DAY = 86'400;
  std::intmax_t days = seconds / SECONDS_PER_DAY;
  std::intmax_t second_of_day = seconds % SECONDS_PER_DAY;
  // The same flooring for days: -1 second gives day -1 and second 86399.
  if (second_of_day < 0) {
    second_of_day += SECONDS_PER_DAY;
    --days;
  }
  // The civil date of a count of days from 1970-01-01, in the proleptic Gregorian calendar: in
  // eras of 400 years (146,097 days) from 0000-03-01, so that a leap day ends its year.
  constexpr std::intmax_t DAYS_PER_ERA = 146'097;
  // Shifts the day count to start at 0000-03-01; `era` is floored so that negative counts fall
  // into the era before, not toward zero.
  const std::intmax_t from_0000_03_01 = days + 719'468;
  const std::intmax_t era =
      (from_0000_03_01 >= 0 ? from_0000_03_01 : from_0000_03_01 - (DAYS_PER_ERA - 1)) /
      DAYS_PER_ERA;
  const std::intmax_t day_of_era = from_0000_03_01 - (era * DAYS_PER_ERA);
  const std::intmax_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::intmax_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::intmax_t month_from_march = (5 * day_of_year + 2) / 153;
  const std::intmax_t day = day_of_year - ((153 * month_from_march + 2) / 5) + 1;
  // Months count from March, so 0 to 9 map to March to December, and 10 and 11 to January and
  // February, which belong to the next year (the +1 below).
  const std::intmax_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // Worked example for day -1: from_0000_03_01 719467, era 4, day_of_era 135079, year_of_era 369,
  // day_of_year 305, month_from_march 9, day 31, month 12, year 1969.
  const std::intmax_t year = year_of_era + (era * 400) + (month <= 2 ? 1 : 0);

  struct Part {
    std::intmax_t value;
    int width;
    std::string_view after;
  };
  // The year is padded to 4 digits and the rest to 2; the seconds end in "Z" when there are no
  // decimals, or in "." followed by the fraction.
  const std::array<Part, 6> parts{{{year, 4, "-"},
                                   {month, 2, "-"},
                                   {day, 2, "T"},
                                   {second_of_day / 3'600, 2, ":"},
                                   {second_of_day / 60 % 60, 2, ":"},
                                   {second_of_day % 60, 2, decimals == 0 ? "Z" : "."}}};
  zel_debug::WriteResult written;
  for (const Part& part : parts) {
    written = written ? write_padded(sink, part.value, part.width) : written;
    written = written ? sink.write(part.after) : written;
  }
  if (written && decimals != 0) {
    // The fraction is padded to `decimals` digits, so a count of -1 ms reads
    // "1969-12-31T23:59:59.999Z".
    written = write_padded(sink, fraction, decimals);
    written = written ? sink.write("Z") : written;
  }
  return written;
}

zel_debug::WriteResult show_error_condition(zel_debug::Sink& sink, std::string_view category,
                                            int code, std::string_view message) {
  return zel_debug::emit(sink, "Condition { category: ", category, ", code: ", code,
                         ", message: ", message, " }");
}

zel_debug::WriteResult show_source_location(zel_debug::Sink& sink, std::string_view file,
                                            std::uint_least32_t line, std::uint_least32_t column) {
  // Written as file:line:column, stopping after the file when that write fails.
  const zel_debug::WriteResult written = sink.write(file);
  return written ? zel_debug::emit(sink, ":", line, ":", column) : written;
}

}  // namespace zel_check
