// zel-frame run as a user runs it: its exit statuses, what it writes where, and the files it
// leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zel_check_testing/run_process.hpp"
#include "zel_driver/framing.hpp"
#include "zel_driver/version.hpp"

namespace {

namespace fs = std::filesystem;
using zel_check_testing::ProcessResult;
using Bytes = std::vector<std::uint8_t>;

ProcessResult zel_frame(std::vector<std::string> arguments,
                        const std::string& standard_input = "") {
  arguments.insert(arguments.begin(), ZEL_FRAME);
  zel_check_testing::ProcessOptions options;
  options.standard_input = standard_input.empty() ? "/dev/null" : standard_input;
  return zel_check_testing::run_process(arguments, options);
}

// A directory of its own for each test, removed with everything in it.
class ZelFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    directory_ = fs::temp_directory_path() / ("zel_frame_test-" + std::to_string(random()));
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  [[nodiscard]] std::string path(std::string_view name) const { return directory_ / name; }

  void write_file(std::string_view name, const Bytes& bytes) const {
    std::ofstream file(path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  [[nodiscard]] Bytes read_file(std::string_view name) const {
    std::ifstream file(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  // The names in the directory: nothing is left behind, no temporary file.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      found.push_back(entry.path().filename());
    }
    std::ranges::sort(found);
    return found;
  }

  fs::path directory_;
};

Bytes image_of(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) {
    image[i] = static_cast<std::uint8_t>((i * 7) + 1);
  }
  return image;
}

Bytes frames_of(const Bytes& image, std::uint32_t tile) {
  return zel_driver::frame_tile(tile, image).value_or(Bytes{});
}

TEST_F(ZelFrame, BadUsageSaysWhyAndHowExitingWithStatus2) {
  struct Row {
    std::vector<std::string> arguments;
    std::string error;  // the first line; the usage follows
    std::string usage;
  };
  const std::string pack = "usage: zel-frame pack --tile N [-o OUT] IMAGE";
  const std::string check =
      "usage: zel-frame check [--tile N] [--length BYTES] [--frames] [--format F] FILE";
  const std::string all = "usage: zel-frame pack --tile N [-o OUT] IMAGE";
  const std::vector<Row> rows = {
      {{}, "no command: expected pack, check, unpack or status", all},
      {{"frob"}, "unknown command 'frob': expected pack, check, unpack or status", all},
      {{"pack", "image"}, "pack needs --tile", pack},
      {{"pack", "--tile", "x17", "image"},
       "--tile: 'x17' is not a number: expected a decimal number, or a hexadecimal one after 0x",
       pack},
      {{"pack", "--tile=4294967296", "image"},
       "--tile: '4294967296' is too large: at most 4294967295",
       pack},
      {{"pack", "--tile", "-1", "image"},
       "--tile: '-1' is not a number: expected a decimal number, or a hexadecimal one after 0x",
       pack},
      {{"pack", "--tile", "1", "a", "b"}, "pack takes one IMAGE, not 2", pack},
      {{"pack", "--length", "3", "--tile", "1", "image"},
       "unknown option '--length' for pack",
       pack},
      {{"check"}, "check takes one FILE, not 0", check},
      {{"check", "a", "b"}, "check takes one FILE, not 2", check},
      {{"check", "--tile"}, "--tile needs a value", check},
      {{"check", "--length", "0", "f"}, "--length: a tile image has at least 1 byte", check},
      {{"check", "--format", "xml", "f"}, "--format: 'xml' is neither text nor json", check},
      {{"check", "--frames=yes", "f"}, "--frames takes no value", check},
      {{"status", "0x100000000"},
       "status word: '0x100000000' is too large: at most 4294967295",
       "usage: zel-frame status WORD"},
  };
  for (const Row& row : rows) {
    const ProcessResult run = zel_frame(row.arguments);
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("zel-frame: " + row.error + "\n" + row.usage + "\n"))
        << run.err;
    EXPECT_TRUE(run.err.ends_with("try 'zel-frame --help' for more\n")) << run.err;
  }
}

TEST_F(ZelFrame, HelpGoesToStandardOutputWithStatus0) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"check", "--help"}}) {
    const ProcessResult run = zel_frame(arguments);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("usage: zel-frame pack --tile N [-o OUT] IMAGE\n"));
    for (const std::string_view status : {"  0    ", "  1    ", "  2    "}) {
      EXPECT_NE(run.out.find(status), std::string::npos) << status;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80U) << line;
    }
  }
}

TEST_F(ZelFrame, VersionGoesToStandardOutputWithStatus0) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--version"}, {"check", "--version"}}) {
    const ProcessResult run = zel_frame(arguments);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "zel-frame (zel_driver) " ZEL_DRIVER_VERSION_STRING "\n");
  }
  EXPECT_NE(zel_frame({"--help"}).out.find("  --version "), std::string::npos);
}

// Standard output on a full device: every command names the system's reason, whether it
// writes text or frames, and exits with status 2.
TEST_F(ZelFrame, AFailedWriteToStandardOutputIsNamedWithTheSystemsReason) {
  write_file("image", image_of(4500));
  write_file("frames", frames_of(image_of(4500), 17));
  const std::vector<std::vector<std::string>> commands = {
      {"check", path("frames")},
      {"check", "--frames", "--format", "json", path("frames")},
      {"status", "0x80"},
      {"--help"},
      {"--version"},
      {"pack", "--tile", "17", path("image")},
      {"unpack", path("frames")},
  };
  for (const auto& arguments : commands) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::vector<std::string> through_shell = {"/bin/sh", "-c", R"(exec "$0" "$@" >/dev/full)",
                                              ZEL_FRAME};
    through_shell.insert(through_shell.end(), arguments.begin(), arguments.end());
    const ProcessResult run = zel_check_testing::run_process(through_shell);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "zel-frame: -: No space left on device\n");
  }
}

TEST_F(ZelFrame, AFileThatCannotBeReadIsNamedWithTheSystemsReason) {
  write_file("image", image_of(100));
  const std::string missing = path("missing");
  const std::vector<std::vector<std::string>> commands = {
      {"check", missing},
      {"unpack", "-o", path("out"), missing},
      {"pack", "--tile", "1", "-o", path("out"), missing},
  };
  for (const auto& arguments : commands) {
    SCOPED_TRACE(arguments.front());
    const ProcessResult run = zel_frame(arguments);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "zel-frame: " + missing + ": No such file or directory\n");
    EXPECT_EQ(run.out, "");
  }
  const ProcessResult directory = zel_frame({"check", directory_.string()});
  EXPECT_EQ(directory.exit_status, 2);
  EXPECT_EQ(directory.err, "zel-frame: " + directory_.string() + ": Is a directory\n");
  const ProcessResult nowhere =
      zel_frame({"pack", "--tile", "1", "-o", path("no/out"), path("image")});
  EXPECT_EQ(nowhere.exit_status, 2);
  EXPECT_EQ(nowhere.err, "zel-frame: " + path("no/out") + ": No such file or directory\n");
  EXPECT_EQ(names(), std::vector<std::string>{"image"});
}

TEST_F(ZelFrame, PackCheckAndUnpackRoundTripThroughFilesAndStandardStreams) {
  const Bytes image = image_of(4500);
  write_file("image", image);
  const ProcessResult packed =
      zel_frame({"pack", "--tile", "0x11", "-o", path("frames"), path("image")});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;
  EXPECT_EQ(packed.out + packed.err, "");
  EXPECT_EQ(read_file("frames"), frames_of(image, 17));

  const ProcessResult checked = zel_frame({"check", "--tile", "17", path("frames")});
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, path("frames") + ": 5 frames for physical tile 17, 4960 payload bytes\n");

  const ProcessResult unpacked =
      zel_frame({"unpack", "--length", "4500", "-o", path("back"), path("frames")});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  EXPECT_EQ(read_file("back"), image);

  // From standard input to standard output; without the length, the padding comes back too.
  const ProcessResult piped = zel_frame({"pack", "--tile", "17", "-"}, path("image"));
  EXPECT_EQ(piped.exit_status, 0);
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), frames_of(image, 17));
  const ProcessResult whole = zel_frame({"unpack", "-"}, path("frames"));
  EXPECT_EQ(whole.exit_status, 0);
  Bytes padded = image;
  padded.resize(5 * zel_driver::FRAME_PAYLOAD_SIZE);
  EXPECT_EQ(Bytes(whole.out.begin(), whole.out.end()), padded);
  EXPECT_EQ(names(), (std::vector<std::string>{"back", "frames", "image"}));
}

TEST_F(ZelFrame, CheckListsFramesAsTextOrJson) {
  write_file("frames", frames_of(image_of(993), 17));
  const ProcessResult text = zel_frame({"check", "--frames", "--length", "993", path("frames")});
  EXPECT_EQ(text.exit_status, 0);
  EXPECT_EQ(text.out,
            "frame 0 at byte 0: tile 17, flags 0x00000000, 992 payload bytes\n"
            "frame 1 at byte 1024: tile 17, flags 0x08000000 (final), 1 payload bytes\n" +
                path("frames") +
                ": 2 frames for physical tile 17, 1984 payload bytes holding an image of 993 "
                "bytes\n");
  const ProcessResult json = zel_frame({"check", "--format=json", "--frames", "-"}, path("frames"));
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(
      json.out,
      R"({"type":"frame","frame":0,"byte":0,"physical_tile":17,"flags":0,"payload_bytes":992})"
      "\n"
      R"({"type":"frame","frame":1,"byte":1024,"physical_tile":17,"flags":134217728,"payload_bytes":992})"
      "\n"
      R"({"type":"summary","file":"-","ok":true,"frames":2,"physical_tile":17,"payload_bytes":1984,"image_bytes":null})"
      "\n");
}

TEST_F(ZelFrame, AMalformedStreamExitsWithStatus1AndWritesNoFile) {
  const Bytes frames = frames_of(image_of(4500), 17);
  write_file("truncated", Bytes(frames.begin(), frames.begin() + 4096 + 100));
  write_file("frames", frames);
  write_file("out", {'o', 'l', 'd'});
  // A cut frame whose header already holds a wrong index; a last frame without the final flag;
  // a middle frame with it; a frame too many for the length.
  const auto changed = [&](std::size_t offset, std::uint8_t value, std::size_t size) {
    Bytes stream = frames;
    stream.resize(size);
    stream[offset] = value;
    return stream;
  };
  write_file("cut-index", changed(1024, 5, 1024 + 104));
  write_file("unflagged", changed((4 * 1024) + 11, 0, frames.size()));
  write_file("early-final", changed(1024 + 11, 0x08, frames.size()));
  write_file("longer", changed(0, 0, frames.size() + 1024));
  struct Row {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string truncated =
      path("truncated") +
      ": frame 4 at byte 4096: the stream ends after 100 of the frame's 1024 bytes";
  const std::string wrong_tile =
      path("frames") + ": frame 0 at byte 0: physical tile is 17, expected 18";
  const std::vector<Row> rows = {
      {{"check", path("truncated")}, truncated},
      {{"unpack", "-o", path("out"), path("truncated")}, truncated},
      {{"check", "--tile", "18", path("frames")}, wrong_tile},
      {{"unpack", "--tile", "18", "-o", path("out"), path("frames")}, wrong_tile},
      {{"check", "--length", "5000", path("frames")},
       path("frames") + ": frame 4 at byte 4096: flags are 0x08000000, expected 0x00000000"},
      {{"check", path("cut-index")},
       path("cut-index") + ": frame 1 at byte 1024: frame index is 5, expected 1"},
      {{"check", path("unflagged")},
       path("unflagged") +
           ": frame 4 at byte 4096: flags are 0x00000000, expected 0x08000000, as the stream "
           "ends after it"},
      {{"check", path("early-final")},
       path("early-final") +
           ": frame 1 at byte 1024: flags are 0x08000000, expected 0x00000000, as the stream "
           "goes on after it"},
      {{"check", "--length", "4500", path("longer")},
       path("longer") +
           ": frame 5 at byte 5120: the stream goes on, but an image of 4500 bytes has 5 frames"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const ProcessResult run = zel_frame(row.arguments);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "zel-frame: " + row.error + "\n");
    EXPECT_EQ(run.out, "");
  }
  // The output file keeps what it held, and no temporary file is left beside it.
  EXPECT_EQ(read_file("out"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(names(), (std::vector<std::string>{"cut-index", "early-final", "frames", "longer",
                                               "out", "truncated", "unflagged"}));

  const ProcessResult json = zel_frame({"check", "--format", "json", path("truncated")});
  EXPECT_EQ(json.exit_status, 1);
  EXPECT_EQ(
      json.out,
      R"({"type":"summary","file":")" + path("truncated") +
          R"(","ok":false,"error":"frame 4 at byte 4096: the stream ends after 100 of the frame's 1024 bytes"})"
          "\n");
  write_file("empty", {});
  const ProcessResult empty = zel_frame({"pack", "--tile", "1", "-o", path("out"), path("empty")});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_EQ(empty.err, "zel-frame: " + path("empty") + ": cannot frame empty tile image\n");
  EXPECT_EQ(read_file("out"), (Bytes{'o', 'l', 'd'}));
}

TEST_F(ZelFrame, AnOutputOfAnyLegalNameIsWritten) {
  write_file("image", image_of(100));
  const std::string longest(255, 'n');  // NAME_MAX
  for (const std::string& name : {std::string(250, 'n'), longest}) {
    const ProcessResult run = zel_frame({"pack", "--tile", "17", "-o", path(name), path("image")});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(name), frames_of(image_of(100), 17));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"image", std::string(250, 'n'), longest}));
}

// Replacing a file as cp does: its mode stays, and its owner where the user may give it; a hard
// link to it keeps the old contents, as the output is replaced by rename. A new file gets the
// mode the umask leaves.
TEST_F(ZelFrame, AReplacedOutputKeepsItsModeAndOwner) {
  write_file("image", image_of(100));
  write_file("out", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod(path("out").c_str(), 0640), 0);
  fs::create_hard_link(path("out"), path("link"));
  const bool root = ::geteuid() == 0;
  constexpr uid_t NOBODY = 65534;
  if (root) {
    ASSERT_EQ(::chown(path("out").c_str(), NOBODY, NOBODY), 0);
  }
  const ProcessResult run = zel_frame({"pack", "--tile", "17", "-o", path("out"), path("image")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file("out"), frames_of(image_of(100), 17));
  struct stat status {};
  ASSERT_EQ(::stat(path("out").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  if (root) {
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(status.st_gid, NOBODY);
  }
  EXPECT_EQ(read_file("link"), (Bytes{'o', 'l', 'd'}));

  const ProcessResult fresh = zel_frame({"pack", "--tile", "17", "-o", path("new"), path("image")});
  ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat(path("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666U & ~mask);
  EXPECT_EQ(names(), (std::vector<std::string>{"image", "link", "new", "out"}));
}

// A file the user may not write is refused, as the shell's `>` refuses it, in a directory where
// the user may make files. Root may write any file: it runs the tool as nobody.
TEST_F(ZelFrame, AnOutputTheUserMayNotWriteIsRefused) {
  write_file("image", image_of(100));
  write_file("out", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod(path("out").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(directory_.c_str(), 0777), 0);
  std::vector<std::string> arguments = {ZEL_FRAME, "pack",      "--tile",     "17",
                                        "-o",      path("out"), path("image")};
  if (::geteuid() == 0) {
    const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                "--regid=65534", "--clear-groups"};
    // The tool and its libraries may stand where nobody cannot reach them (a build under a
    // directory of root's own).
    std::vector<std::string> version = as_nobody;
    version.insert(version.end(), {ZEL_FRAME, "--version"});
    if (zel_check_testing::run_process(version).exit_status != 0) {
      GTEST_SKIP() << "the user nobody cannot run " << ZEL_FRAME;
    }
    arguments.insert(arguments.begin(), as_nobody.begin(), as_nobody.end());
  }
  const ProcessResult run = zel_check_testing::run_process(arguments);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "zel-frame: " + path("out") + ": Permission denied\n");
  EXPECT_EQ(read_file("out"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(names(), (std::vector<std::string>{"image", "out"}));
}

// SIGINT, SIGTERM or SIGHUP while a large image is packed into a file: the tool ends by the
// signal, the old output stays, and no temporary file is left. The image comes through a FIFO
// that the test writes: once 2.5 MiB went in (more than a pipe holds), the tool has read its
// first two blocks of 1 MiB and written the frames of the first, and waits for the rest.
TEST_F(ZelFrame, ASignalWhilePackingLeavesTheOldOutputAndNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    write_file("out", {'o', 'l', 'd'});
    ASSERT_EQ(::mkfifo(path("image").c_str(), 0600), 0);
    // Read and write: it opens at once, and the tool's read end opens without waiting.
    const int fifo = ::open(path("image").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const std::string marker =
        "ZEL_FRAME_SIGNAL_TEST=" + std::to_string(::getpid()) + "-" + std::to_string(signal);
    zel_check_testing::ProcessOptions options;
    options.standard_input = path("image");
    options.environment = {marker};
    ProcessResult run;
    std::thread packing([&] {
      run = zel_check_testing::run_process(
          {ZEL_FRAME, "pack", "--tile", "17", "-o", path("out"), "-"}, options);
    });
    const Bytes image = image_of(std::size_t{5} << 19);  // 2.5 MiB
    std::size_t written = 0;
    while (written < image.size()) {
      const ssize_t count = ::write(fifo, image.data() + written, image.size() - written);
      ASSERT_GT(count, 0);
      written += static_cast<std::size_t>(count);
    }
    const auto pids = zel_check_testing::living_processes_with(marker);
    ASSERT_EQ(pids.size(), 1U);
    ::kill(pids[0], signal);
    packing.join();
    ::close(fifo);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("out"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(names(), (std::vector<std::string>{"image", "out"}));
    fs::remove(path("image"));
  }
}

TEST_F(ZelFrame, StatusDecodesAStatusWord) {
  const ProcessResult run = zel_frame({"status", "0x80"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "status 0x80: InvalidMemoryAddress (TEXCPT_INVALID_ADDR), a fault\n");
  EXPECT_EQ(zel_frame({"status", "0"}).out, "status 0x0: None (TEXCPT_NONE), no exception\n");
}

// A file four times the 64 MiB bound, packed and checked: each run's peak resident size stays
// under the bound, so neither keeps the file, or a part that grows with it, in memory.
// Whether this test program runs under valgrind, which puts its own libraries in LD_PRELOAD.
bool under_valgrind() {
  const char* const preload = std::getenv("LD_PRELOAD");
  return preload != nullptr &&
         std::string_view(preload).find("/vgpreload_") != std::string_view::npos;
}

TEST_F(ZelFrame, PacksAndChecksAFileOf256MiBInConstantMemory) {
#ifdef ZEL_SANITIZED
  GTEST_SKIP() << "sanitizers change what memory a program takes";
#endif
  // valgrind starts a program as a copy of this one (it runs posix_spawn as fork and exec), and
  // the kernel counts the copy's pages in the peak it reports for the program.
  if (under_valgrind()) {
    GTEST_SKIP() << "under valgrind the peak reported for the tool holds this program's pages";
  }
  constexpr std::size_t MIB = std::size_t{1} << 20;
  constexpr long BOUND_KIB = 64L * 1024;
  {
    std::ofstream image(path("image"), std::ios::binary);
    Bytes block = image_of(MIB);
    for (std::size_t i = 0; i < 256; ++i) {
      block[0] = static_cast<std::uint8_t>(i);  // no two blocks alike
      image.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(MIB));
    }
  }
  const ProcessResult packed =
      zel_frame({"pack", "--tile", "17", "-o", path("frames"), path("image")});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;
  const auto frames =
      (256 * MIB + zel_driver::FRAME_PAYLOAD_SIZE - 1) / zel_driver::FRAME_PAYLOAD_SIZE;
  EXPECT_EQ(fs::file_size(path("frames")), frames * zel_driver::FRAME_SIZE);
  const ProcessResult checked =
      zel_frame({"check", "--tile", "17", "--length", std::to_string(256 * MIB), path("frames")});
  EXPECT_EQ(checked.exit_status, 0) << checked.err;
  std::cout << "256 MiB: pack peaked at " << packed.peak_resident_kib << " KiB, check at "
            << checked.peak_resident_kib << " KiB\n";
  EXPECT_LT(packed.peak_resident_kib, BOUND_KIB);
  EXPECT_LT(checked.peak_resident_kib, BOUND_KIB);
  EXPECT_GT(checked.peak_resident_kib, 0);
}

}  // namespace
