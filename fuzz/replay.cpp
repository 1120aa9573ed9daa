// Runs a fuzz target without the fuzzer: feeds every file of the given directories, in name
// order, to the target's LLVMFuzzerTestOneInput, which aborts when a property does not hold. Built
// with the tests by any compiler, so that the ordinary test run and its sanitizer builds check
// the properties on the committed corpus.
//
//   build/default/fuzz/replay_quoted_text fuzz/corpus/quoted_text
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The regular files in `directories`, sorted; an error names a directory that cannot be read.
std::vector<std::filesystem::path> inputs_in(std::span<char* const> directories,
                                             std::error_code& error) {
  std::vector<std::filesystem::path> inputs;
  for (const char* directory : directories) {
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (entry.is_regular_file()) {
        inputs.push_back(entry.path());
      }
    }
    if (error) {
      std::cerr << "error: cannot read " << directory << ": " << error.message() << '\n';
      return {};
    }
  }
  std::ranges::sort(inputs);
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> directories(argv + 1, static_cast<std::size_t>(argc - 1));
  if (directories.empty()) {
    std::cerr << "usage: " << argv[0] << " CORPUS_DIRECTORY...\n";
    return 2;
  }
  std::error_code error;
  const std::vector<std::filesystem::path> inputs = inputs_in(directories, error);
  if (error) {
    return 2;
  }
  if (inputs.empty()) {
    std::cerr << "error: no input to replay\n";  // a test that replays nothing must not pass
    return 1;
  }
  for (const std::filesystem::path& input : inputs) {
    // Named before it runs: a property that fails aborts the program, after this line.
    std::cout << input.string() << '\n' << std::flush;
    std::ifstream file(input, std::ios::binary);
    // Exactly as many bytes as the input holds, so that a read past its end is out of bounds.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(input)));
    if (!file.read(reinterpret_cast<char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()))) {
      std::cerr << "error: cannot read " << input.string() << '\n';
      return 2;
    }
    static_cast<void>(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
  }
  std::cout << inputs.size() << " inputs replayed\n";
  return 0;
}
