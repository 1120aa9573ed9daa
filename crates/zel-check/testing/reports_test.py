#!/usr/bin/env python3
"""Reads the runner's JSON lines and JUnit XML reports with real parsers and checks them.

usage: reports_test.py FIXTURE CRASH_FIXTURE SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

FIXTURE = CRASH_FIXTURE = SOURCE_DIR = ""

# crash::fails_with_odd_bytes fails with these bytes (ODD_MESSAGE in crash_cases.hpp). For
# these particular ill-formed bytes, the runner's one U+FFFD per byte that does not start a
# well-formed sequence and Python's "replace" error handler agree.
ODD_MESSAGE = (b"\"quoted\" <tag a='1'> & \\ tab\there\r\nline two \x01\x1b[0m\x7f "
               b"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa0 bad: \xff \xc3 \xed\xa0\x80 \xc0\xaf end")
ODD_TEXT = ODD_MESSAGE.decode("utf-8", "replace")
# XML 1.0 cannot hold most control characters: the runner writes U+FFFD for them.
ODD_XML_TEXT = ODD_TEXT.replace("\x01", "\ufffd").replace("\x1b", "\ufffd")

CASE_KEYS = {"type", "name", "outcome", "message", "file", "line", "column", "duration", "output",
             "left_processes", "escaped_processes"}
CRASH_FILE = "crates/zel-check/testing/crash_cases.cpp"
# The failed cases that failed without a check of their own: their process ended or ran out of
# time. JUnit calls them errors, the others failures.
CRASH_ERRORS = {"crash::aborts", "crash::closes_descriptors", "crash::closes_descriptors_then_hangs",
                "crash::exits_early", "crash::hangs", "crash::hangs_as_expected",
                "crash::hangs_with_helper",
                "crash::quick_exits", "crash::segfaults", "crash::throws_through_noexcept",
                "crash::writes_over_64_kib_then_hangs"}
# Every case but crash::escapes_its_group, which leaves a process the runner cannot stop.
CRASH_OUTCOMES = {
    "crash::aborts": "failed",
    "crash::aborts_as_expected": "passed",
    "crash::closes_descriptors": "failed",
    "crash::closes_descriptors_then_hangs": "failed",
    "crash::exits_early": "failed",
    "crash::fails_long_beside_a_writer": "failed",
    "crash::fails_with_odd_bytes": "failed",
    "crash::floods_output": "failed",
    "crash::grandchild_returns": "passed",
    "crash::hangs": "failed",
    "crash::hangs_as_expected": "failed",
    "crash::hangs_with_helper": "failed",
    "crash::leaves_background_process": "passed",
    "crash::passes": "passed",
    "crash::quick_exits": "failed",
    "crash::reads_standard_input": "passed",
    "crash::replays_the_last_marker": "failed",
    "crash::segfaults": "failed",
    "crash::throws_through_noexcept": "failed",
    "crash::writes_64_kib_then_fails": "failed",
    "crash::writes_output_then_fails": "failed",
    "crash::writes_over_64_kib_then_hangs": "failed",
    "crash::writes_to_stale_descriptors": "passed",
}
LEFT_PROCESSES = {"crash::fails_long_beside_a_writer", "crash::leaves_background_process"}
PASSED = sum(outcome == "passed" for outcome in CRASH_OUTCOMES.values())
FAILED = len(CRASH_OUTCOMES) - PASSED


def run(*args, env=None):
    """Runs a program; `env` adds to this process's environment variables."""
    environment = None if env is None else {**os.environ, **env}
    return subprocess.run(list(args), capture_output=True, check=False, timeout=120,
                          env=environment)


def listed(executable):
    return run(executable, "--list").stdout.decode().splitlines()


def read_source():
    """The crash table's source file, line by line."""
    with open(os.path.join(SOURCE_DIR, CRASH_FILE), encoding="utf-8") as source:
        return source.read().splitlines()


def positions(executable):
    """Where each listed case stands, (line, column), as the table itself says."""
    return {case["name"]: (case["line"], case["column"])
            for case in json_lines(run(executable, "--list", "--format=json").stdout)}


def at(name):
    """The position of a failure raised by the case `name` itself, as the reports write it."""
    line, column = positions(CRASH_FIXTURE)[name]
    return f"{CRASH_FILE}:{line}:{column}"


def json_lines(stdout):
    """Every line of standard output, each parsed on its own."""
    return [json.loads(line) for line in stdout.decode("utf-8").splitlines()]


class CrashRun(unittest.TestCase):
    """The crash table, run once with both reports."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        junit = os.path.join(cls.directory.name, "report.xml")
        # A sanitizer symbolising a crash's stack can take longer than the hanging case's
        # time limit on a busy machine; the verdicts need no symbols.
        no_symbols = {name: os.environ.get(name, "") + ":symbolize=0"
                      for name in ("ASAN_OPTIONS", "TSAN_OPTIONS")}
        cls.result = run(CRASH_FIXTURE, "--format=json", "--timeout", "1", "--test-threads", "4",
                         "--junit", junit, "--skip", "crash::escapes_its_group", env=no_symbols)
        cls.lines = json_lines(cls.result.stdout)
        cls.cases = {line["name"]: line for line in cls.lines if line["type"] == "case"}
        cls.junit = ET.parse(junit).getroot()
        cls.testcases = {case.get("name"): case for case in cls.junit.iter("testcase")}

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_exit_status_and_nothing_on_standard_error(self):
        self.assertEqual(self.result.returncode, 1)
        self.assertEqual(self.result.stderr, b"")

    def test_json_run_line_then_one_line_per_case_then_summary(self):
        self.assertEqual(self.lines[0], {"type": "run", "version": 1,
                                         "cases": len(CRASH_OUTCOMES), "filtered_out": 1,
                                         "isolation": "worker", "shuffle_seed": None})
        self.assertEqual([line["type"] for line in self.lines[1:-1]],
                         ["case"] * len(CRASH_OUTCOMES))
        summary = self.lines[-1]
        self.assertEqual({key: value for key, value in summary.items() if key != "duration"},
                         {"type": "summary", "outcome": "failed", "passed": PASSED,
                          "failed": FAILED, "ignored": 0, "filtered_out": 1})
        self.assertGreaterEqual(summary["duration"], 1.0)  # the hanging case ran for 1 s

    def test_json_case_outcomes_and_fields(self):
        self.assertEqual(sorted(self.cases), sorted(CRASH_OUTCOMES))
        self.assertEqual({name: case["outcome"] for name, case in self.cases.items()},
                         CRASH_OUTCOMES)
        for case in self.cases.values():
            self.assertEqual(set(case), CASE_KEYS)
            self.assertEqual(case["file"], CRASH_FILE)
            self.assertIsInstance(case["line"], int)
            self.assertIsInstance(case["column"], int)
            self.assertGreaterEqual(case["duration"], 0)
        aborts = self.cases["crash::aborts"]
        self.assertEqual((aborts["message"], aborts["line"], aborts["column"]),
                         ("case process was ended by SIGABRT (Aborted)",
                          *positions(CRASH_FIXTURE)["crash::aborts"]))
        self.assertEqual(self.cases["crash::hangs"]["message"], "case timed out after 1 s")
        self.assertGreaterEqual(self.cases["crash::hangs"]["duration"], 1.0)
        self.assertRegex(self.cases["crash::segfaults"]["message"],
                         r"^case process (was ended by SIGSEGV \(Segmentation fault\)"
                         r"|exited with status [1-9][0-9]* before the case ended)$")
        self.assertEqual(self.cases["crash::writes_output_then_fails"]["output"],
                         "to standard output\nto standard error\n")
        self.assertEqual(self.cases["crash::passes"]["message"], "")
        # Only the cases that left a process running say so.
        self.assertEqual({name for name, case in self.cases.items() if case["left_processes"]},
                         LEFT_PROCESSES)

    def test_json_message_of_any_bytes(self):
        odd = self.cases["crash::fails_with_odd_bytes"]
        self.assertEqual(odd["message"], ODD_TEXT)
        # The line of the check that failed, in the case's function.
        source = read_source()
        self.assertIn("void fails_with_odd_bytes()", source[odd["line"] - 1])

    def test_junit_counts_cases_failures_and_positions(self):
        self.assertEqual(self.junit.tag, "testsuites")
        suite = self.junit.find("testsuite")
        self.assertEqual(suite.get("name"), os.path.basename(CRASH_FIXTURE))
        for element in (self.junit, suite):
            self.assertEqual({key: element.get(key) for key in
                              ("tests", "failures", "errors", "skipped")},
                             {"tests": str(len(CRASH_OUTCOMES)),
                              "failures": str(FAILED - len(CRASH_ERRORS)),
                              "errors": str(len(CRASH_ERRORS)), "skipped": "0"})
        self.assertEqual(sorted(self.testcases), sorted(CRASH_OUTCOMES))
        for name, testcase in self.testcases.items():
            self.assertEqual(testcase.get("classname"), "crash")
            self.assertEqual(testcase.get("file"), CRASH_FILE)
            self.assertEqual(int(testcase.get("line")), positions(CRASH_FIXTURE)[name][0])
            self.assertGreaterEqual(float(testcase.get("time")), 0)
            failed = CRASH_OUTCOMES[name] == "failed"
            self.assertEqual(testcase.find("error") is not None, name in CRASH_ERRORS, name)
            self.assertEqual(testcase.find("failure") is not None,
                             failed and name not in CRASH_ERRORS, name)

    def test_junit_failure_message_and_position(self):
        error = self.testcases["crash::aborts"].find("error")
        self.assertEqual(error.get("message"), "case process was ended by SIGABRT (Aborted)")
        self.assertEqual(error.text, "case process was ended by SIGABRT (Aborted)\n"
                                     f"  at {at('crash::aborts')}")
        failure = self.testcases["crash::writes_output_then_fails"].find("failure")
        self.assertEqual(failure.get("message"), "assertion failed: wrote")
        self.assertEqual(self.testcases["crash::writes_output_then_fails"].find("system-out").text,
                         "to standard output\nto standard error\n")

    def test_junit_notes_processes_left_running(self):
        for name, testcase in self.testcases.items():
            note = testcase.find("system-err")
            if name in LEFT_PROCESSES:
                self.assertEqual(note.text, "left processes running; the runner stopped them")
            else:
                self.assertIsNone(note, name)

    def test_junit_message_of_any_bytes(self):
        failure = self.testcases["crash::fails_with_odd_bytes"].find("failure")
        self.assertEqual(failure.get("message"), ODD_XML_TEXT)
        self.assertTrue(failure.text.startswith(ODD_XML_TEXT + f"\n  at {CRASH_FILE}:"))


class FixtureRun(unittest.TestCase):
    """The fixture table in this process's threads: ignored cases, expectations, shuffling."""

    def test_json_in_process_with_ignored_case_and_seed(self):
        with tempfile.TemporaryDirectory() as directory:
            junit = os.path.join(directory, "report.xml")
            result = run(FIXTURE, "--format", "json", "--isolation=none", "--shuffle-seed=7",
                         "--junit", junit, "fixture::")
            lines = json_lines(result.stdout)
            root = ET.parse(junit).getroot()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(lines[0]["isolation"], "none")
        self.assertEqual(lines[0]["shuffle_seed"], 7)
        cases = {line["name"]: line for line in lines[1:-1]}
        self.assertEqual(sorted(cases), listed(FIXTURE))
        self.assertEqual((cases["fixture::ignored"]["outcome"], cases["fixture::ignored"]["message"]),
                         ("ignored", "needs a device"))
        equality = cases["fixture::fails_equality"]
        self.assertEqual((equality["outcome"], equality["message"], equality["line"]),
                         ("failed", "assertion `left == right` failed\n  left: 0\n right: 134217728",
                          14))
        self.assertEqual({key: lines[-1][key] for key in ("passed", "failed", "ignored")},
                         {"passed": 3, "failed": 7, "ignored": 1})

        self.assertEqual(root.get("skipped"), "1")
        testcases = {case.get("name"): case for case in root.iter("testcase")}
        self.assertEqual(testcases["fixture::ignored"].find("skipped").get("message"),
                         "needs a device")
        self.assertEqual(testcases["fixture::fails_equality"].find("failure").get("message"),
                         equality["message"])

    def test_filtered_out_cases_are_counted(self):
        lines = json_lines(run(FIXTURE, "--format=json", "--exact", "fixture::passes").stdout)
        self.assertEqual((lines[0]["cases"], lines[0]["filtered_out"]), (1, 10))
        self.assertEqual((lines[-1]["outcome"], lines[-1]["filtered_out"]), ("ok", 10))

    def test_repeated_and_stopped_runs_parse(self):
        with tempfile.TemporaryDirectory() as directory:
            junit = os.path.join(directory, "report.xml")
            result = run(FIXTURE, "--format=json", "--repeat=2", "--fail-fast", "--test-threads=1",
                         "--junit", junit, "fixture::passes", "fixture::fails_equality",
                         "fixture::throws_std")
            lines = json_lines(result.stdout)
            root = ET.parse(junit).getroot()
        self.assertEqual(result.returncode, 1)
        # The first repetition stops at its failed case, and so the repeating.
        self.assertEqual([(line["type"], line.get("repetition")) for line in lines],
                         [("run", 1), ("case", 1), ("interrupted", 1), ("summary", 1),
                          ("repeated", None)])
        self.assertEqual((lines[0]["repetitions"], lines[-1]), (2, {"type": "repeated", "run": 1,
                                                                     "failed": [1]}))
        self.assertEqual((lines[2]["not_run"], lines[3]["outcome"]),
                         (["fixture::passes", "fixture::throws_std"], "failed"))
        self.assertEqual([suite.get("name") for suite in root.iter("testsuite")],
                         [os.path.basename(FIXTURE) + " (repetition 1)"])
        self.assertEqual([(case.get("name"), case[0].tag) for case in root.iter("testcase")],
                         [("fixture::fails_equality (repetition 1)", "failure"),
                          ("fixture::passes (repetition 1)", "skipped"),
                          ("fixture::throws_std (repetition 1)", "skipped")])


class ForTools(unittest.TestCase):
    """The listing for tools, and what the environment of a test driver asks."""

    def test_list_json_one_object_per_listed_case(self):
        result = run(CRASH_FIXTURE, "--list", "--format", "json")
        self.assertEqual(result.returncode, 0)
        cases = json_lines(result.stdout)
        self.assertEqual([case["name"] for case in cases], listed(CRASH_FIXTURE))
        # Each position is where the case's row stands in the source.
        source = read_source()
        for case in cases:
            self.assertEqual(set(case), {"name", "ignored", "file", "line", "column"})
            self.assertEqual((case["ignored"], case["file"]), (False, CRASH_FILE))
            row = source[case["line"] - 1]
            self.assertIn(f'>("{case["name"]}")', row)
            self.assertLessEqual(case["column"], len(row))
        fixture = json_lines(run(FIXTURE, "--list", "--format=json", "ignored").stdout)
        self.assertEqual([(case["name"], case["ignored"]) for case in fixture],
                         [("fixture::ignored", True)])

    def test_environment_shards_cover_the_list_and_mark_the_status_file(self):
        everything = listed(FIXTURE)
        with tempfile.TemporaryDirectory() as directory:
            status_file = os.path.join(directory, "status")
            shards = []
            for index in range(3):
                result = run(FIXTURE, "--list", env={"TEST_SHARD_INDEX": str(index),
                                                     "TEST_TOTAL_SHARDS": "3",
                                                     "TEST_SHARD_STATUS_FILE": status_file})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                shards.append(result.stdout.decode().splitlines())
            self.assertTrue(os.path.exists(status_file))
        self.assertEqual(sorted(sum(shards, [])), everything)
        self.assertEqual(shards[1], everything[1::3])
        gtest = run(FIXTURE, "--list", env={"GTEST_SHARD_INDEX": "1", "GTEST_TOTAL_SHARDS": "3"})
        self.assertEqual(gtest.stdout.decode().splitlines(), shards[1])

    def test_xml_output_file_gets_the_junit_report(self):
        with tempfile.TemporaryDirectory() as directory:
            report = os.path.join(directory, "report.xml")
            result = run(FIXTURE, "--exact", "fixture::passes", env={"XML_OUTPUT_FILE": report})
            root = ET.parse(report).getroot()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(root.get("tests"), "1")
        self.assertEqual([case.get("name") for case in root.iter("testcase")],
                         ["fixture::passes"])

    def test_empty_selection_warns_and_can_fail(self):
        result = run(FIXTURE, "no-such-case")
        self.assertEqual((result.returncode, result.stderr),
                         (0, b"warning: no case matches the filters (11 filtered out)\n"))
        self.assertEqual(run(FIXTURE, "--fail-if-no-cases", "no-such-case").returncode, 3)


if __name__ == "__main__":
    FIXTURE, CRASH_FIXTURE, SOURCE_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
