#!/usr/bin/env python3
"""Checks that zel_discover_cases registers exactly the cases an executable lists.

usage: discovery_test.py project --cmake CMAKE --ctest CTEST --module MODULE
                                 --executable EXE --names-executable EXE --work-dir DIR
       discovery_test.py tree --ctest CTEST --build-dir DIR --executable EXE

`project` configures small projects that register the cases of EXE and of the executable with
odd case names, and runs them through ctest; `tree` reads the tests of an existing build tree
without running any. A test whose program is not built has no command in ctest's listing: it is
no test of EXE's.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

ARGS = None

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(discovery NONE)
enable_testing()
include([==[{module}]==])
add_executable(fixture IMPORTED)
set_target_properties(fixture PROPERTIES IMPORTED_LOCATION [==[{executable}]==])
zel_discover_cases(fixture PREFIX "fx/" LABELS one two EXTRA_ARGS {extra_args})
{more}"""

# An executable that is not built: one stand-in test, whose program does not exist.
UNBUILT = """add_executable(unbuilt IMPORTED)
set_target_properties(unbuilt PROPERTIES IMPORTED_LOCATION [==[{work_dir}/unbuilt]==])
zel_discover_cases(unbuilt PREFIX "fx/")
"""


def configure(work_dir, executable, extra_args, more=""):
    """A project in work_dir/source that registers the cases of `executable`; its build dir."""
    source = os.path.join(work_dir, "source")
    build = os.path.join(work_dir, "build")
    shutil.rmtree(work_dir, ignore_errors=True)
    os.makedirs(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as project:
        project.write(PROJECT.format(module=ARGS.module, executable=executable,
                                     extra_args=extra_args, more=more))
    result = run(ARGS.cmake, "-S", source, "-B", build, "-G", "Ninja")
    assert result.returncode == 0, result.stdout + result.stderr
    return build


def ctest_junit(build_dir, junit):
    """Runs every test of build_dir: ctest's exit status, and for each test's name, ctest's status
    and the test's output."""
    result = run(ARGS.ctest, "--test-dir", build_dir, "--output-junit", junit)
    return result.returncode, {testcase.get("name"): (testcase.get("status"), testcase.findtext("system-out") or "")
            for testcase in ET.parse(junit).getroot().iter("testcase")}


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, check=False, timeout=300,
                          **kwargs)


def listed(executable):
    result = run(executable, "--list")
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def registered(build_dir, *ctest_args):
    """The tests ctest would run in build_dir, as ctest describes them in JSON."""
    result = run(ARGS.ctest, "--test-dir", build_dir, "--show-only=json-v1", *ctest_args)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)["tests"]


def tests_of(executable, build_dir):
    """The registered tests that run `executable`."""
    return [test for test in registered(build_dir)
            if test.get("command", [None])[0] == executable]


def properties(test):
    return {entry["name"]: entry["value"] for entry in test.get("properties", [])}


class Project(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work_dir = os.path.join(ARGS.work_dir, "fixture")
        cls.build = configure(work_dir, ARGS.executable, "--isolation=none --color=never",
                              UNBUILT.format(work_dir=work_dir))

    def test_registers_exactly_the_listed_cases_in_order(self):
        tests = tests_of(ARGS.executable, self.build)
        names = listed(ARGS.executable)
        self.assertEqual([test["name"] for test in tests], ["fx/" + name for name in names])
        for test, name in zip(tests, names):
            self.assertEqual(test["command"], [ARGS.executable, "--isolation=none",
                                               "--color=never", "--exact", "--", name])
            self.assertEqual(properties(test)["LABELS"], ["one", "two"])

    def test_a_filter_selects_single_cases(self):
        self.assertEqual([test["name"] for test in registered(self.build, "-R", "fails_eq")],
                         ["fx/fixture::fails_equality"])

    def test_an_executable_not_built_is_one_test_with_no_command(self):
        unbuilt = [test for test in registered(self.build) if "unbuilt" in test["name"]]
        self.assertEqual([test["name"] for test in unbuilt], ["fx/unbuilt_NOT_BUILT"])
        self.assertNotIn("command", unbuilt[0])

    def test_each_registered_test_has_its_case_outcome(self):
        """ctest's verdict on each test matches the runner's own outcome of that case."""
        status, results = ctest_junit(self.build, os.path.join(ARGS.work_dir, "ctest.xml"))
        self.assertNotEqual(status, 0)  # the fixture has failing cases
        verdicts = {name: status for name, (status, _) in results.items()}
        self.assertEqual(verdicts.pop("fx/unbuilt_NOT_BUILT"), "notrun")
        own = run(ARGS.executable, "--isolation=none", "--format=json").stdout.splitlines()
        expected = {}
        for line in map(json.loads, own):
            if line["type"] == "case":
                expected["fx/" + line["name"]] = {"passed": "run", "failed": "fail",
                                                  "ignored": "notrun"}[line["outcome"]]
        self.assertEqual(verdicts, expected)


class OddNames(unittest.TestCase):
    """Names with ";", "[", "]", "$", spaces, quotes and backslashes: one test each, which runs
    exactly that case."""

    @classmethod
    def setUpClass(cls):
        cls.build = configure(os.path.join(ARGS.work_dir, "odd-names"), ARGS.names_executable,
                              "--color=never")
        cls.names = listed(ARGS.names_executable)

    def test_each_name_is_one_test_running_that_case(self):
        self.assertGreaterEqual(len(self.names), 9)
        tests = registered(self.build)
        self.assertEqual([test["name"] for test in tests], ["fx/" + name for name in self.names])
        for test, name in zip(tests, self.names):
            self.assertEqual(test["command"], [ARGS.names_executable, "--color=never", "--exact",
                                               "--", name])

    def test_each_test_has_the_outcome_and_output_of_its_case(self):
        _, results = ctest_junit(self.build, os.path.join(ARGS.work_dir, "odd-names.xml"))
        self.assertEqual(sorted(results), sorted("fx/" + name for name in self.names))
        for name in self.names:
            status, output = results["fx/" + name]
            self.assertEqual(status, "run" if name.endswith("passes") else "fail", name)
            self.assertIn("1 passed" if name.endswith("passes") else "1 failed", output, name)
            self.assertIn(name, output)


class Tree(unittest.TestCase):
    def test_registers_the_whole_run_and_each_listed_case(self):
        names = listed(ARGS.executable)
        tests = tests_of(ARGS.executable, ARGS.build_dir)
        self.assertIn({"name": "selfcheck", "command": [ARGS.executable]},
                      [{"name": test["name"], "command": test["command"]} for test in tests])
        cases = [test for test in tests if "--exact" in test["command"]]
        self.assertEqual([test["name"] for test in cases], names)
        for test, name in zip(cases, names):
            self.assertEqual(test["command"], [ARGS.executable, "--exact", "--", name])

    def test_the_last_part_of_a_case_name_selects_that_case(self):
        for name in listed(ARGS.executable):
            selected = registered(ARGS.build_dir, "-R", name.rsplit("::", 1)[-1])
            self.assertEqual([test["name"] for test in selected], [name])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["project", "tree"])
    parser.add_argument("--cmake")
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--module")
    parser.add_argument("--executable", required=True)
    parser.add_argument("--names-executable")
    parser.add_argument("--work-dir")
    parser.add_argument("--build-dir")
    ARGS = parser.parse_args()
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(Project),
                                loader.loadTestsFromTestCase(OddNames)]
                               if ARGS.mode == "project" else [loader.loadTestsFromTestCase(Tree)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
