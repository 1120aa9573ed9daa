/*
 * Keeps each case's last measured duration in a file for the program, so a run knows how long its
 * cases took before. The CaseDurations constructor reads that file into one duration per table
 * row, matched by case name. of() hands those durations back for a selection, and recorder() gives
 * a Reporter that stores each new duration. save() writes every known row back through
 * replace_file, as a version line and then one line per case: the microseconds, a tab, and the
 * escaped name. durations_file picks the file: a path from the options, none, or a default under
 * the user's cache folder named after the program.
 */
#include "plan/durations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <ostream>

#include "os/fd.hpp"

namespace zel_check::detail {
namespace {

// Lowercase only: append_escaped writes these digits and hex_value accepts no others.
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// Bytes from 0x80 up count as printable, so a name in UTF-8 is kept as it is.
[[nodiscard]] constexpr bool is_control(unsigned char byte) noexcept {
  return byte < 0x20U || byte == 0x7fU;
}

// Each byte a reader could take for a separator or a line end gets a backslash form, so an entry
// stays on one line and the first tab on it is the one after the number; a byte 0x01 becomes
// "\x01", and a backslash becomes two.
void append_escaped(std::string& out, std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (is_control(byte)) {
          out += "\\x";
          // Always two digits, the high half of the byte first.
          out += HEX_DIGITS[byte >> 4U];
          out += HEX_DIGITS[byte & 0xfU];
        } else {
          out += c;
        }
    }
  }
}

// A digit's position in HEX_DIGITS is its value.
[[nodiscard]] std::optional<unsigned> hex_value(char c) noexcept {
  const std::size_t at = HEX_DIGITS.find(c);
  return at == std::string_view::npos ? std::nullopt : std::optional<unsigned>(at);
}

// The name that `text` escapes; none when it is not written as `append_escaped` writes it.
std::optional<std::string> unescaped(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // append_escaped never writes a raw control byte, so a line holding one is refused whole.
    if (is_control(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    if (c != '\\') {
      name += c;
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
      case '\\':
        name += '\\';
        break;
      case 't':
        name += '\t';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      case 'x': {
        const auto high = i + 1 < text.size() ? hex_value(text[i + 1]) : std::nullopt;
        const auto low = i + 2 < text.size() ? hex_value(text[i + 2]) : std::nullopt;
        if (!high || !low) {
          return std::nullopt;
        }
        // The two digits make one byte: "\x7f" gives 7 << 4 | 15 = 0x7f. Adding 2 here and the
        // loop's ++i step past both digits.
        name += static_cast<char>((*high << 4U) | *low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return name;
}

// A name that stands for `text` in a file name: its safe characters, at most this many.
constexpr std::size_t MAX_NAME_PART = 64;

// The text is cut to its first 64 bytes, then every byte other than a letter, digit, '.', '-' or
// '_' becomes '_': "my tests" gives "my_tests".
std::string file_name_part(std::string_view text) {
  std::string part(text.substr(0, MAX_NAME_PART));
  for (char& c : part) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!safe) {
      c = '_';
    }
  }
  return part;
}

// FNV-1a, 64 bits: stable across builds and platforms, which a file name needs.
constexpr std::uint64_t fnv1a(std::string_view text) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3U;
  }
  return hash;
}
// Ties the hash to fixed values, so any change to fnv1a, which would give each program a different
// default file, fails to compile.
static_assert(fnv1a("") == 0xcbf29ce484222325U && fnv1a("a") == 0xaf63dc4c8601ec8cU);

// This process's program, as the kernel names it; empty when it cannot say.
std::string own_program_path() {
  std::array<char, 4096> path{};
  // readlink stores no closing NUL and returns the bytes it stored. A result that fills the whole
  // buffer may be cut, so it counts as unknown.
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) == path.size()) {
    return {};
  }
  return {path.data(), static_cast<std::size_t>(length)};
}

std::string error_text(int error) { return std::strerror(error); }

// The whole of the file at `path`: none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A file that does not exist yet is not an error, only an empty optional.
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(error_text(errno));
  }
  // read_all's error is an error number, which strerror turns into text.
  auto text = read_all(fd);
  ::close(fd);
  if (!text) {
    return std::unexpected(error_text(text.error()));
  }
  return std::move(*text);
}

// Writes the pieces that `write_pieces` gives into a temporary file beside `path` (for its owner
// alone, as mkostemp makes it), which then replaces it; the reason when it could not.
std::expected<void, std::string> replace_file(
    const std::string& path,
    const std::function<bool(const std::function<bool(std::string_view)>&)>& write_pieces) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp replaces the six X's in place with a unique suffix and creates the file. Beside
  // `path`, the rename stays in one folder and replaces the file in one step.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(error_text(errno));
  }
  const bool written = write_pieces([fd](std::string_view piece) { return write_all(fd, piece); });
  // Saved at once, since close can change errno.
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // The reason given is the write's when writing failed, otherwise that of close or rename. The
    // temporary file is removed on each of these failures.
    const int error = !written ? write_error : errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error_text(error));
  }
  return {};
}

// A Reporter whose only effect is to pass each ended case's duration to `take_`.
class DurationRecorder final : public Reporter {
 public:
  using Take = std::function<void(const Case&, std::chrono::microseconds)>;
  explicit DurationRecorder(Take take) : take_(std::move(take)) {}

  void run_started(const RunStart& /*start*/) override {}
  void case_ended(const Case& row, const Outcome& outcome) override {
    // An ignored case did not run, so it keeps whatever duration was known for it.
    if (outcome.status != Status::Ignored) {
      // Rounded to the nearest microsecond, the unit the file holds.
      take_(row, std::chrono::round<std::chrono::microseconds>(outcome.duration));
    }
  }
  void run_stopped(const Stop& /*stop*/, std::span<const Case* const> /*stopped*/,
                   std::span<const Case* const> /*not_run*/) override {}
  void run_ended(const RunEnd& /*end*/) override {}

 private:
  Take take_;
};

}  // namespace

// 1500 µs for a name holding "a", a tab and "b" gives the line "1500", a tab, then "a\tb" with a
// real backslash, then a newline.
std::string duration_line(const DurationEntry& entry) {
  std::string line = std::to_string(entry.duration.count());
  line += '\t';
  append_escaped(line, entry.name);
  line += '\n';
  return line;
}

std::optional<DurationEntry> parse_duration_line(std::string_view line) {
  const std::size_t tab = line.find('\t');
  const std::string_view digits = line.substr(0, tab);
  // Only digits pass, so a sign, a space or an empty number refuses the line.
  if (tab == std::string_view::npos || digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t microseconds = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), microseconds).ec !=
      std::errc{}) {
    return std::nullopt;  // out of range
  }
  // Everything after the first tab is the name; it may be empty.
  auto name = unescaped(line.substr(tab + 1));
  if (!name) {
    return std::nullopt;
  }
  return DurationEntry{std::move(*name), std::chrono::microseconds(microseconds)};
}

std::expected<void, std::string> parse_durations(std::string_view text,
                                                 const std::function<void(DurationEntry&&)>& take) {
  // The first line must equal DURATIONS_VERSION_LINE exactly, or the whole file is refused.
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos || text.substr(0, first_end) != DURATIONS_VERSION_LINE) {
    return std::unexpected("not a durations file of this version");
  }
  text.remove_prefix(first_end + 1);
  // A line that does not parse is skipped, not an error. Text after the last newline is dropped,
  // since only whole lines are read.
  for (std::size_t end = 0; (end = text.find('\n')) != std::string_view::npos;) {
    if (auto entry = parse_duration_line(text.substr(0, end))) {
      take(std::move(*entry));
    }
    text.remove_prefix(end + 1);
  }
  return {};
}

std::optional<std::string> default_durations_path(std::string_view program_path,
                                                  std::optional<std::string_view> xdg_cache_home,
                                                  std::optional<std::string_view> home) {
  std::string folder;
  // Only an absolute path counts: a relative XDG_CACHE_HOME falls back to HOME's .cache folder.
  if (xdg_cache_home && xdg_cache_home->starts_with('/')) {
    folder = *xdg_cache_home;
  } else if (home && home->starts_with('/')) {
    folder = std::string(*home) + "/.cache";
  } else {
    return std::nullopt;
  }
  // The name uses the part after the last slash, and the hash covers the whole path. So
  // "/build/a/tests" and "/build/b/tests" both give "tests-" and 16 hex digits, but different
  // digits.
  const std::size_t slash = program_path.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  std::array<char, 16> hash{};
  std::uint64_t value = fnv1a(program_path);
  // Filled from the last character back, taking the lowest four bits each step, so the most
  // significant digit comes first.
  for (auto digit = hash.rbegin(); digit != hash.rend(); ++digit, value >>= 4U) {
    *digit = HEX_DIGITS[value & 0xfU];
  }
  return folder + "/zel_check/" + file_name_part(base) + '-' +
         std::string(hash.data(), hash.size());
}

DurationsFile durations_file(const Options& options, const Environment& environment) {
  if (options.durations) {
    // "none" turns reading and saving off. Any other value is a file the user chose, and problems
    // with it are reported.
    return *options.durations == "none" ? DurationsFile{}
                                        : DurationsFile{std::string(*options.durations), true};
  }
  const auto variable = [&](std::string_view name) {
    return environment ? environment(name) : std::nullopt;
  };
  // With no program path there is no default, and an empty path means no file.
  const std::string program = own_program_path();
  if (program.empty()) {
    return {};
  }
  return {default_durations_path(program, variable("XDG_CACHE_HOME"), variable("HOME"))
              .value_or(std::string()),
          false};
}

CaseDurations::CaseDurations(DurationsFile file, std::span<const Case> table, std::ostream& err)
    : file_(std::move(file)), table_(table) {
  // An empty path means nothing is read; by_row_ stays empty.
  if (file_.path.empty()) {
    return;
  }
  const auto text = read_file(file_.path);
  if (!text) {
    // Problems with the default file are not reported.
    if (file_.chosen) {
      err << "note: the durations file '" << file_.path << "' cannot be read (" << text.error()
          << "): the cases start in table order\n";
    }
    return;
  }
  const std::optional<std::string>& contents = *text;
  // No file yet: nothing is known, and save may create the file.
  if (!contents) {
    return;
  }
  // The rows by name, to find each line's case.
  std::vector<std::uint32_t> rows(table.size());
  // NOLINTNEXTLINE(modernize-use-ranges): g++ 12 has no ranges::iota
  std::iota(rows.begin(), rows.end(), std::uint32_t{0});
  const auto name_of = [&](std::uint32_t row) { return table[row].name; };
  // Row numbers are sorted by name so each line finds its row by binary search. When names repeat
  // in the table, only one of those rows takes the duration.
  std::ranges::sort(rows, {}, name_of);
  std::vector<std::chrono::microseconds> by_row(table.size(), UNKNOWN_DURATION);
  const auto parsed = parse_durations(*contents, [&](DurationEntry&& entry) {
    const auto found = std::ranges::lower_bound(rows, std::string_view(entry.name), {}, name_of);
    if (found != rows.end() && table[*found].name == entry.name) {
      // A later line for the same name overwrites an earlier one.
      by_row[*found] = entry.duration;
    }
  });
  // by_row is dropped whole, so nothing from a refused file is used.
  if (!parsed) {
    // A file of the runner's own folder is written over; one the user named is not theirs to
    // lose.
    if (file_.chosen) {
      err << "note: '" << file_.path << "' is " << parsed.error()
          << ": it is left as it is, and the cases start in table order\n";
      // This makes save do nothing, so a chosen file that was refused is not written over.
      left_as_is_ = true;
    }
    return;
  }
  by_row_ = std::move(by_row);
}

std::vector<std::chrono::microseconds> CaseDurations::of(
    std::span<const Case* const> selection) const {
  std::vector<std::chrono::microseconds> known;
  // Empty when nothing is known at all. Otherwise it holds one duration per selected case, in
  // selection order, and UNKNOWN_DURATION where no line named the case.
  if (by_row_.empty()) {
    return known;
  }
  known.reserve(selection.size());
  for (const Case* row : selection) {
    // The row is the pointer's offset from the table's start, so each pointer must point into
    // table_.
    known.push_back(by_row_[static_cast<std::size_t>(row - table_.data())]);
  }
  return known;
}

std::unique_ptr<Reporter> CaseDurations::recorder() {
  // The callback captures `this`, so this CaseDurations must outlive the reporter.
  return std::make_unique<DurationRecorder>(
      [this](const Case& row, std::chrono::microseconds duration) {
        if (by_row_.empty()) {
          // Made here when the file gave nothing, so every row starts unknown until its case ends.
          by_row_.assign(table_.size(), UNKNOWN_DURATION);
        }
        by_row_[static_cast<std::size_t>(&row - table_.data())] = duration;
        // A case that ran is what lets save write.
        any_ran_ = true;
      });
}

void CaseDurations::save(std::ostream& err) const {
  // Nothing is written when no case ran, or when a refused chosen file is being left alone.
  if (file_.path.empty() || !any_ran_ || left_as_is_) {
    return;
  }
  // Calls mkdir on each prefix that ends before a slash: "/h/.cache/zel_check/x" makes "/h",
  // "/h/.cache" and "/h/.cache/zel_check". Failures are ignored, such as a folder that already
  // exists, and replace_file reports what still fails.
  if (!file_.chosen) {
    // The default file's folders are made as needed.
    for (std::size_t slash = 1; (slash = file_.path.find('/', slash)) != std::string::npos;
         ++slash) {
      ::mkdir(file_.path.substr(0, slash).c_str(), 0777);
    }
  }
  const auto saved = replace_file(file_.path, [&](const auto& write) {
    std::string piece(DURATIONS_VERSION_LINE);
    piece += '\n';
    constexpr std::size_t PIECE_BYTES = 65536;
    // Rows loaded from the old file whose cases did not run now keep their old durations. Unknown
    // rows are left out.
    for (std::size_t row = 0; row < table_.size(); ++row) {
      if (by_row_[row] != UNKNOWN_DURATION) {
        piece += duration_line({std::string(table_[row].name), by_row_[row]});
      }
      // Written once about 64 KiB has gathered, and at the last row, so the file is not built
      // whole in memory.
      if (piece.size() >= PIECE_BYTES || row + 1 == table_.size()) {
        if (!write(piece)) {
          return false;
        }
        piece.clear();
      }
    }
    return true;
  });
  // As when reading, only a failure on a chosen file is reported.
  if (!saved && file_.chosen) {
    err << "note: the durations file '" << file_.path << "' cannot be written (" << saved.error()
        << ")\n";
  }
}

}  // namespace zel_check::detail
