// What the machine allows a run: the CPU quota of a cgroup, read from its files' text.
#include "os/resources.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <string_view>

namespace zel_check::detail {
namespace {

// One input of a quota parser: the text of its file or files and the CPUs it should give. Expect
// none where the text sets no limit or cannot be understood.
struct QuotaRow {
  std::string_view quota;   ///< cpu.max whole, or cpu.cfs_quota_us
  std::string_view period;  ///< cpu.cfs_period_us; empty for a cpu.max row
  std::optional<std::size_t> cpus;
};

TEST(CpuQuota, CgroupV2CpuMax) {
  for (const QuotaRow& row : {
           // "max" is not a number, so there is no limit. Later rows show that any part of a
           // period rounds up (100001 over 100000 gives 2) and that the space around the text is
           // trimmed.
           QuotaRow{"max 100000\n", "", std::nullopt},
           QuotaRow{"200000 100000\n", "", 2},
           QuotaRow{"150000 100000\n", "", 2},  // a part of a CPU counts as one
           QuotaRow{"50000 100000", "", 1},
           QuotaRow{"100001 100000\n", "", 2},
           QuotaRow{"  400000 100000  \n", "", 4},
           QuotaRow{"0 100000\n", "", std::nullopt},
           QuotaRow{"100000 0\n", "", std::nullopt},
           QuotaRow{"-100000 100000\n", "", std::nullopt},
           QuotaRow{"100000\n", "", std::nullopt},
           QuotaRow{"100000 x\n", "", std::nullopt},
           QuotaRow{"12ab 100000\n", "", std::nullopt},
           QuotaRow{"", "", std::nullopt},
       }) {
    // All the rows share one test, so this names the failing row's text in the message.
    SCOPED_TRACE(row.quota);
    EXPECT_EQ(cpu_max_limit(row.quota), row.cpus);
  }
}

TEST(CpuQuota, CgroupV1CfsQuota) {
  for (const QuotaRow& row : {
           // -1, v1's value for no limit, is below zero and gives none. "1e5" fails because only
           // whole decimal text is read.
           QuotaRow{"-1\n", "100000\n", std::nullopt},
           QuotaRow{"300000\n", "100000\n", 3},
           QuotaRow{"250000\n", "100000\n", 3},
           QuotaRow{"10000\n", "100000\n", 1},
           QuotaRow{"100000\n", "0\n", std::nullopt},
           QuotaRow{"100000\n", "", std::nullopt},
           QuotaRow{"", "100000\n", std::nullopt},
           QuotaRow{"1e5\n", "100000\n", std::nullopt},
       }) {
    SCOPED_TRACE(std::string(row.quota) + " / " + std::string(row.period));
    EXPECT_EQ(cfs_quota_limit(row.quota, row.period), row.cpus);
  }
}

TEST(CpuQuota, AvailableCpusAreSomeOfTheMask) {
  cpu_set_t mask{};
  // The test stops here when the mask cannot be read, rather than comparing against an empty one.
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_GE(available_cpus(), 1U);
  EXPECT_LE(available_cpus(), static_cast<std::size_t>(CPU_COUNT(&mask)));
}

}  // namespace
}  // namespace zel_check::detail
