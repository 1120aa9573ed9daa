#!/usr/bin/env python3
"""Writes the same test file for four frameworks: CASES cases of CHECKS_PER_CASE passing checks
each (integer and string equality, a condition, a `<` comparison, vector equality, two of each),
for the compile-cost benchmark (bench/compile_cost/run).

  generate.py DIRECTORY [--cases 100]

writes DIRECTORY/{zel_check,gtest,catch2,doctest}.cpp, the test files, and for each a
*_main.cpp that runs it, so that the benchmark can check that every check passes.
"""
import argparse
import pathlib

# Each kind of check in each framework's form, from (value, text, numbers, threshold) of a case.
FORMS = {
    "zel_check": {
        "integer": "ZEL_CHECK(value == {value});",
        "string": 'ZEL_CHECK(text == "{text}");',
        "condition": "ZEL_CHECK(!numbers.empty());",
        "less": "ZEL_CHECK(value < {threshold});",
        "vector": "ZEL_CHECK(numbers == std::vector<int>{{{numbers}}});",
    },
    "gtest": {
        "integer": "EXPECT_EQ(value, {value});",
        "string": 'EXPECT_EQ(text, "{text}");',
        "condition": "EXPECT_TRUE(!numbers.empty());",
        "less": "EXPECT_LT(value, {threshold});",
        "vector": "EXPECT_EQ(numbers, (std::vector<int>{{{numbers}}}));",
    },
    "catch2": {
        "integer": "CHECK(value == {value});",
        "string": 'CHECK(text == "{text}");',
        "condition": "CHECK(!numbers.empty());",
        "less": "CHECK(value < {threshold});",
        "vector": "CHECK(numbers == std::vector<int>{{{numbers}}});",
    },
}
FORMS["doctest"] = FORMS["catch2"]

HEADERS = {
    "zel_check": '#include "zel_check/case.hpp"\n#include "zel_check/check.hpp"',
    "gtest": "#include <gtest/gtest.h>",
    "catch2": "#include <catch2/catch.hpp>",
    "doctest": "#include <doctest/doctest.h>",
}

# How a zel_check test file hands its table to main's file: its first row and its count, which
# main makes the runner's view of.
HAND_OFF = """const zel_check::Case* generated_cases(std::size_t& count) {
  count = CASES.size();
  return CASES.data();
}
"""

MAINS = {
    "zel_check": """#include <cstddef>

#include "zel_check/case.hpp"
#include "zel_check/runner.hpp"

const zel_check::Case* generated_cases(std::size_t& count);

int main() {
  std::size_t count = 0;
  const zel_check::Case* first = generated_cases(count);
  zel_check::run_static({first, count});
}
""",
    "gtest": "// Linked with GTest::gtest_main.\n",
    "catch2": "#define CATCH_CONFIG_MAIN\n#include <catch2/catch.hpp>\n",
    "doctest": "#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN\n#include <doctest/doctest.h>\n",
}

# The values the cases compute, through functions the compiler cannot see through at -O0.
HELPERS = """
namespace {

int number(int value) { return value; }
std::string word(const char* text) { return text; }
std::vector<int> numbers_up_to(int last) {
  std::vector<int> numbers;
  for (int value = 1; value <= last; ++value) {
    numbers.push_back(value);
  }
  return numbers;
}

}  // namespace
"""


def case_body(framework, index):
    value = index * 7 + 1
    names = {
        "value": value,
        "text": f"word{index}",
        "threshold": value + 1,
        "numbers": ", ".join(str(n) for n in range(1, index % 5 + 2)),
    }
    lines = [
        f"  const int value = number({value});",
        f'  const std::string text = word("word{index}");',
        f"  const std::vector<int> numbers = numbers_up_to({index % 5 + 1});",
    ]
    for kind in ("integer", "string", "condition", "less", "vector"):
        lines += ["  " + FORMS[framework][kind].format(**names)] * 2
    return "\n".join(lines)


def test_file(framework, cases):
    parts = [HEADERS[framework], "", "#include <cstddef>" if framework == "zel_check" else "",
             "#include <string>", "#include <vector>", HELPERS]
    for index in range(cases):
        name = f"case_{index}"
        if framework == "zel_check":
            parts.append(f"namespace generated {{\nvoid {name}() {{\n{case_body(framework, index)}\n}}\n}}  // namespace generated\n")
        elif framework == "gtest":
            parts.append(f"TEST(Generated, Case{index}) {{\n{case_body(framework, index)}\n}}\n")
        else:
            parts.append(f'TEST_CASE("generated::{name}") {{\n{case_body(framework, index)}\n}}\n')
    if framework == "zel_check":
        rows = ",\n    ".join(f"zel_check::make_case<generated::case_{index}>()"
                              for index in range(cases))
        parts.append(f"constexpr auto CASES = zel_check::case_table(\n    {rows});\n")
        parts.append(HAND_OFF)
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", type=pathlib.Path)
    parser.add_argument("--cases", type=int, default=100)
    arguments = parser.parse_args()
    arguments.directory.mkdir(parents=True, exist_ok=True)
    for framework in FORMS:
        (arguments.directory / f"{framework}.cpp").write_text(test_file(framework, arguments.cases))
        (arguments.directory / f"{framework}_main.cpp").write_text(MAINS[framework])


if __name__ == "__main__":
    main()
